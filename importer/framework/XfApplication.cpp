/*
 * Keeps the one installed application in an atomic pointer and gives the rest of the program its
 * services through free functions. Those functions load the pointer on each call, so an
 * application must be installed before they can find a notification manager or a registry path.
 * Notifications the manager delivers to the application end in OnNotify. The list of strings
 * managers is swapped and copied under a lock. Keys returned by the free functions belong to the
 * caller.
 */
#include "importer/framework/XfApplication.h"

#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"
#include "platform/system/XpSystem.h"
#include "platform/volumes/XpFilePathConverter.h"

#include <atomic>

namespace {

std::atomic<XfApplication*> g_application{nullptr};

// XpRegistry::Create takes root and access as neighbouring ints, and 1 is the machine root in one
// set and read access in the other, so swapped arguments still compile.
constexpr int kRootCurrentUser = 0;
constexpr int kRootLocalMachine = 1;
constexpr int kAccessRead = 1;
constexpr int kAccessReadWrite = 3;

} // namespace

XfApplication::XfApplication()
    : m_pathConverter(new XpFilePathConverter(L"<MYDOCUMENTS>", L"<%08X%08X>"))
{
    m_notificationManager.AddObserver(this);
    // Gives GetMainStringsManager something to return before the first LoadStrings.
    m_stringsManagers.push_back(XpSharedPtr<XfStringsManager>(new XfStringsManager()));
}

XfApplication::~XfApplication()
{
    // On a mismatch the exchange writes the current pointer into its first argument, hence the
    // local copy of `this`. An application installed since then stays installed.
    XfApplication* self = this;
    g_application.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    XpRegistry::Destroy(m_registryKey);
    m_registryKey = nullptr;
    m_notificationManager.RemoveObserver(this);
    m_pathConverter.Reset();
}

void XfApplication::OnNotify(XpSharedPtr<XfNotification> notification)
{
    if (notification->IsCancelled())
        return;
    // Kinds outside 0 to 6 skip the plug but are still marked handled below.
    const int kind = notification->GetKind();
    if (kind == 0 || kind == 6)
        Notify(notification);
    else if (kind >= 1 && kind <= 5 && !notification->IsHandled())
        Notify(notification);
    // Marking a notification cannot fail.
    XpIgnoreResult(notification->SetHandled(true));
}

XpResult XfApplication::Reserved1(void*)
{
    return XP_E_FAIL;
}

XpResult XfApplication::Reserved2(void*)
{
    return XP_E_FAIL;
}

// The new list is built aside and swapped in whole, so a reader gets the old list or the new one,
// never a mixture. If the second of three files fails, the first manager is dropped and the third
// file is not tried. Empty `paths` succeed and leave no manager, and GetMainStringsManager then
// returns null.
XpResult XfApplication::LoadStrings(const std::vector<XpString>& paths)
{
    std::vector<XpSharedPtr<XfStringsManager>> loaded;
    XpResult result = XP_OK;
    for (const XpString& path : paths) {
        XpSharedPtr<XfStringsManager> manager(new XfStringsManager());
        result = manager->Load(path.GetString());
        if (result != XP_OK) {
            loaded.clear();
            loaded.push_back(XpSharedPtr<XfStringsManager>(new XfStringsManager()));
            break;
        }
        loaded.push_back(manager);
    }
    // Declared after `loaded`, the lock is released first, so the old managers swapped into
    // `loaded` are let go outside it.
    XpSingleLock lock(&m_stringsLock);
    m_stringsManagers.swap(loaded);
    return result;
}

XpResult XfApplication::SetRegistryKey(const XpString& basePath, const XpString& keyName)
{
    m_registryBasePath = basePath;
    m_applicationKeyName = keyName;
    // A pointer kept from GetRegistryKey dies here. If the new key does not open, the member is
    // null but the new base path remains for XfOpenSuiteKey.
    XpRegistry::Destroy(m_registryKey);
    m_registryKey = XpRegistry::Create(JoinPath(basePath, keyName), kRootCurrentUser, kAccessReadWrite);
    return m_registryKey ? XP_OK : XP_E_FAIL;
}

std::vector<XpSharedPtr<XfStringsManager>> XfApplication::GetStringsManagers() const
{
    XpSingleLock lock(&m_stringsLock);
    return m_stringsManagers;
}

XpSharedPtr<XfStringsManager> XfApplication::GetMainStringsManager() const
{
    XpSingleLock lock(&m_stringsLock);
    return m_stringsManagers.empty() ? XpSharedPtr<XfStringsManager>() : m_stringsManagers.front();
}

XfApplication* XfGetApplication()
{
    return g_application.load(std::memory_order_acquire);
}

XfApplication* XfSetApplication(XfApplication* application)
{
    // The release half pairs with the acquire load in XfGetApplication, so a thread that sees the
    // pointer also sees the finished object. Ownership does not move.
    return g_application.exchange(application, std::memory_order_acq_rel);
}

bool XfIsSystemSupported()
{
    int platform = 0;
    int major = 0;
    int minor = 0;
    if (GetOSVersion(&platform, &major, &minor) != XP_OK)
        return false;
    // Windows NT 5.0 or later, as the system reports itself.
    return platform == 2 && major >= 5;
}

XfNotificationManager* XfGetNotificationManager()
{
    XfApplication* application = XfGetApplication();
    return application ? &application->GetNotificationManager() : nullptr;
}

void XfPostNotification(XpSharedPtr<XfNotification> notification)
{
    if (XfNotificationManager* manager = XfGetNotificationManager()) {
        manager->Post(notification);
        return;
    }
    // A prompt that already has a reply keeps it.
    if (notification && notification->IsPrompt() && !notification->IsReplied())
        // Replying to a notification cannot fail.
        XpIgnoreResult(notification->SetReply(XfNotificationManager::kUnansweredReply));
}

namespace {

XpRegistry* OpenAppSubKey(const XpString& name, int access)
{
    const XfApplication* application = XfGetApplication();
    if (!application || !application->GetRegistryKey())
        return nullptr;
    return XpRegistry::CreateSubKey(application->GetRegistryKey(), name, access);
}

} // namespace

XpRegistry* XfOpenAppSubKeyForRead(const XpString& name)
{
    return OpenAppSubKey(name, kAccessRead);
}

XpRegistry* XfOpenAppSubKeyForWrite(const XpString& name)
{
    return OpenAppSubKey(name, kAccessReadWrite);
}

XpRegistry* XfOpenSuiteKey(const XpString& subKey, bool useCurrentVersion, int root, int access)
{
    const XfApplication* application = XfGetApplication();
    XpString path = application ? application->GetRegistryBasePath() : XpString();
    if (!subKey.IsEmpty())
        path = JoinPath(path, subKey);
    // The version comes from the machine root even when the final key is under the current user.
    // With base A, subkey B and a stored value of 7, the key opened is 7 below B below A; without
    // the value it is B.
    if (useCurrentVersion) {
        if (XpRegistry* machine = XpRegistry::Create(path, kRootLocalMachine, kAccessRead)) {
            if (machine->HasValue(L"CurrentVersion"))
                path = JoinPath(path, machine->ReadString(L"CurrentVersion", XpString()));
            XpRegistry::Destroy(machine);
        }
    }
    return XpRegistry::Create(path, root, access);
}

XpRegistry* XfOpenUserKeyForWrite(const XpString& subKey, bool useCurrentVersion)
{
    return XfOpenSuiteKey(subKey, useCurrentVersion, kRootCurrentUser, kAccessReadWrite);
}

XpRegistry* XfOpenUserKeyForRead(const XpString& subKey, bool useCurrentVersion)
{
    return XfOpenSuiteKey(subKey, useCurrentVersion, kRootCurrentUser, kAccessRead);
}

XpRegistry* XfOpenMachineKeyForRead(const XpString& subKey, bool useCurrentVersion)
{
    return XfOpenSuiteKey(subKey, useCurrentVersion, kRootLocalMachine, kAccessRead);
}

// Testing HasValue first tells a missing value from a stored 0. On false `*value` is untouched, so
// a caller can preset its default; the four readers below work alike.
bool XfReadRegistryDword(XpRegistry* key, const XpString& name, uint32_t* value)
{
    if (!key || !key->HasValue(name))
        return false;
    *value = key->ReadDword(name, 0);
    return true;
}

bool XfReadRegistryUnsigned(XpRegistry* key, const XpString& name, unsigned* value)
{
    if (!key || !key->HasValue(name))
        return false;
    *value = key->ReadDword(name, 0);
    return true;
}

bool XfReadRegistryBool(XpRegistry* key, const XpString& name, bool* value)
{
    if (!key || !key->HasValue(name))
        return false;
    *value = key->ReadBool(name, false);
    return true;
}

bool XfReadRegistryString(XpRegistry* key, const XpString& name, XpString* value)
{
    if (!key || !key->HasValue(name))
        return false;
    *value = key->ReadString(name, XpString());
    return true;
}

bool XfReadRegistryStringList(XpRegistry* key, const XpString& name, std::vector<XpString>* value)
{
    if (!key || !key->HasValue(name))
        return false;
    *value = key->ReadStringList(name, {});
    return true;
}
