#pragma once
// The importer's one application object: the framework's services (the
// notification manager with its dispatchers, string files), the import task
// manager, and the single-instance mutex named after the program's path.

#include "importer/engine/VfDCFImportTaskManager.h"
#include "importer/framework/XfApplication.h"
#include "platform/system/XpSystem.h"

#include <vector>

class NkiApplication : public XfApplication
{
public:
    NkiApplication();
    // The instance mutex goes first, then the task manager (which joins the
    // import thread), then the framework (which stops its dispatchers).
    ~NkiApplication() override;

    // Makes the application, installs it and loads the browser's string
    // files; a missing string file only leaves texts empty.
    static NkiApplication* CreateApplication();
    static NkiApplication* GetApplication();
    static void DestroyApplication();

    virtual bool IsFirstInstance() const;
    VfDCFImportTaskManager& GetTaskManager() { return m_taskManager; }

private:
    // Destroyed in reverse: the instance mutex first, then the task manager
    // (joining the import thread while the dispatchers it posts to still run).
    VfDCFImportTaskManager m_taskManager;
    SingleInstanceMutex m_instanceMutex;
};

// "Strings.xml" and "CommonStrings.xml" in the browser's program folder;
// none when the browser's folder is not known.
std::vector<XpString> BuildStringsFileList();
