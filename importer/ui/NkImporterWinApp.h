#pragma once
// Start-up of the importer: the command line, the refusal to run beside the
// suite's viewer, the application object, the single instance, the settings,
// and one mode run to its end (settings dialog, volume rating, destination
// dialog or import).  No main event loop runs: each mode runs its own modal
// loops and the program ends when the mode does.

#include "importer/framework/VfAppMutexChecker.h"
#include "importer/ui/NkiCommandLineInfo.h"
#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <memory>

class QApplication;
class QWidget;
class VfDCFImportConfig;
class VfDCFImportTaskManager;

// What the result message of a completed run depends on.
struct NkiImportOutcome
{
    XpResult result = XP_OK;
    bool differential = false;
    bool removeSources = false;
    bool protectedFiles = false;
    XpString volumeId;   // as recorded when the run was prepared
    XpString sourceRoot; // likewise
    XpString destinationFolder;
    // Whether the dated folder was a folder as the run last saw it (before
    // its own rollback removed it): only a destination that was not one is
    // blamed.
    bool destinationWasFolder = true;
};

// The string of the run's result message, 0 when the run needs none; the
// text is the string, or string 145 filled in with the destination.
uint32_t ImportResultMessage(const NkiImportOutcome& outcome, XpString* text);

class NkImporterWinApp
{
public:
    NkImporterWinApp(int argc, char** argv);
    virtual ~NkImporterWinApp();
    NkImporterWinApp(const NkImporterWinApp&) = delete;
    NkImporterWinApp& operator=(const NkImporterWinApp&) = delete;

    // Runs start-up and the mode; answers the process exit code.
    int Run();

    static bool IsMutexFree(const wchar_t* name, std::unique_ptr<XpNamedObject>* handle);


protected:
    virtual bool InitInstance();
    virtual int ExitInstance();

    int RunConfigMode(const _NkiCommandLineInfo& commandLine, VfDCFImportConfig& config);
    int RunDestDirMode(const _NkiCommandLineInfo& commandLine, VfDCFImportConfig& config);
    int RunImportMode(const _NkiCommandLineInfo& commandLine, VfDCFImportConfig& config);
    int ShowImportResult(VfDCFImportConfig& config);
    void RunInteractiveImport(VfDCFImportConfig& config, VfDCFImportTaskManager& tasks);
    void RunAutomaticImport(VfDCFImportConfig& config, VfDCFImportTaskManager& tasks);

private:
    // The QApplication, made on first need: only modes that show a window or
    // a message have one, so a rating runs without a display.
    QApplication& Ui();
    // Makes `dialog` a transient of the command line's owner window.
    void AttachToParentWindow(QWidget* dialog) const;

    int m_argc;
    char** m_argv;
    _NkiCommandLineInfo m_commandLine;
    std::unique_ptr<QApplication> m_ui;
    std::unique_ptr<XpNamedObject> m_viewerMutex;
    std::unique_ptr<XpNamedObject> m_viewerApplicationMutex;
    int m_exitCodeOverride = -1;
};
