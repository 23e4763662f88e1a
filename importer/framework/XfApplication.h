#pragma once
// The application object: the one place that owns the services every part of
// the program reaches without passing them around (the notification manager,
// transactions, thread groups, string files, the per-user registry key, the
// path converter).  It is itself the last notification receiver.
//
// Exactly one is installed per process at a time: the program installs its
// application object right after making it (XfSetApplication), tests install
// their own.  The free functions reach the services through it.

#include "importer/framework/XfNotificationManager.h"
#include "importer/framework/XfPriorityThreadGroup.h"
#include "importer/framework/XfStringsManager.h"
#include "importer/framework/XfTransaction.h"
#include "importer/framework/XfUIPlug.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpCriticalSection.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <vector>

class XpFilePathConverter;
class XpRegistry;

class XfApplication : public IXfNotificationObserver, public XfUIPlug
{
public:
    // Starts the notification dispatchers and registers itself as a receiver;
    // it holds one empty strings manager until strings are loaded.
    XfApplication();
    // Uninstalls itself when it is still the installed application.
    ~XfApplication() override;

    // Cancelled notifications are left alone.  Kinds 0 and 6 go to the plug
    // always, kinds 1 to 5 only when not yet handled; every other notification
    // is then marked handled, so a plain notification ends here.
    void OnNotify(XpSharedPtr<XfNotification> notification) override;
    [[nodiscard]] virtual XpResult Reserved1(void* argument);
    [[nodiscard]] virtual XpResult Reserved2(void* argument);
    // One manager per file, in order.  At the first file that does not load,
    // every manager is dropped for one empty manager and the code returned.
    [[nodiscard]] virtual XpResult LoadStrings(const std::vector<XpString>& paths);
    // Opens basePath/keyName under the current user for reading and writing;
    // 0x8000 when it cannot be opened.
    [[nodiscard]] XpResult SetRegistryKey(const XpString& basePath, const XpString& keyName);

    const XpString& GetRegistryBasePath() const { return m_registryBasePath; }
    const XpString& GetApplicationKeyName() const { return m_applicationKeyName; }
    XfNotificationManager& GetNotificationManager() { return m_notificationManager; }
    XfTransactionManager& GetTransactionManager() { return m_transactionManager; }
    // A copy, so that a lookup in progress keeps its managers.
    std::vector<XpSharedPtr<XfStringsManager>> GetStringsManagers() const;
    // Null when there is none.
    XpSharedPtr<XfStringsManager> GetMainStringsManager() const;
    XfStringsManager& GetSpareStringsManager() { return m_spareStringsManager; }
    XpRegistry* GetRegistryKey() const { return m_registryKey; }
    XfPriorityThreadGroupManager& GetThreadGroupManager() { return m_threadGroupManager; }
    XpSharedPtr<XpFilePathConverter> GetPathConverter() const { return m_pathConverter; }

private:
    // Destroyed in reverse: the notification manager, whose dispatchers may
    // still deliver to the other members' users, goes last.
    XpString m_registryBasePath;
    XpString m_applicationKeyName;
    XfNotificationManager m_notificationManager;
    XfTransactionManager m_transactionManager;
    mutable XpCriticalSection m_stringsLock;
    std::vector<XpSharedPtr<XfStringsManager>> m_stringsManagers;
    XfStringsManager m_spareStringsManager;
    XpRegistry* m_registryKey = nullptr;
    XfPriorityThreadGroupManager m_threadGroupManager;
    XpSharedPtr<XpFilePathConverter> m_pathConverter;
};

// The installed application, null when none is.
XfApplication* XfGetApplication();
// Installs `application` (null uninstalls) and returns the one installed
// before.
XfApplication* XfSetApplication(XfApplication* application);

// Installs an application for the lifetime of a scope and puts the previous
// one back afterwards.
class XfScopedApplication
{
public:
    explicit XfScopedApplication(XfApplication* application) : m_previous(XfSetApplication(application)) {}
    ~XfScopedApplication() { XfSetApplication(m_previous); }
    XfScopedApplication(const XfScopedApplication&) = delete;
    XfScopedApplication& operator=(const XfScopedApplication&) = delete;

private:
    XfApplication* m_previous;
};

// True on every system this program runs on.
bool XfIsSystemSupported();
// Null when no application is installed.
XfNotificationManager* XfGetNotificationManager();
// Posts through the application's manager.  Without an application the
// notification is dropped, and a prompt is answered 2 so its poster goes on.
void XfPostNotification(XpSharedPtr<XfNotification> notification);

// Subkeys of the application's registry key; null without one.  The caller
// releases the key with XpRegistry::Destroy.
XpRegistry* XfOpenAppSubKeyForRead(const XpString& name);
XpRegistry* XfOpenAppSubKeyForWrite(const XpString& name);
// The application's registry base path joined with `subKey`, and with the
// machine key's "CurrentVersion" when asked and present; null on failure.
XpRegistry* XfOpenSuiteKey(const XpString& subKey, bool useCurrentVersion, int root, int access);
XpRegistry* XfOpenUserKeyForWrite(const XpString& subKey, bool useCurrentVersion);
XpRegistry* XfOpenUserKeyForRead(const XpString& subKey, bool useCurrentVersion);
XpRegistry* XfOpenMachineKeyForRead(const XpString& subKey, bool useCurrentVersion);

// False when the key is null or lacks the value; else the value is read.
bool XfReadRegistryDword(XpRegistry* key, const XpString& name, uint32_t* value);
bool XfReadRegistryUnsigned(XpRegistry* key, const XpString& name, unsigned* value);
bool XfReadRegistryBool(XpRegistry* key, const XpString& name, bool* value);
bool XfReadRegistryString(XpRegistry* key, const XpString& name, XpString* value);
bool XfReadRegistryStringList(XpRegistry* key, const XpString& name, std::vector<XpString>* value);
