#include "platform/registry/XpRegistryStore.h"

#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpScopedFd.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/modules/XpModule.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"
#include "platform/text/XpUtf.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real hive; a larger file is damage, not settings.
constexpr size_t kMaxHiveBytes = 16 * 1024 * 1024;

const wchar_t* RootName(XpRegistryRoot root)
{
    return root == XpRegistryRoot::LocalMachine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

// <suite> is the folder above the program's own folder (<suite>/Importer).
std::string SuiteFolder()
{
    std::string folder = XpWideToUtf8(XpGetRunningProgramFolder().View());
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? std::string() : XpNativeFolderOf(folder);
}

std::shared_ptr<const XpRegistryHive> EmptyHive(XpRegistryRoot root)
{
    static const auto machine =
        std::make_shared<const XpRegistryHive>(RootName(XpRegistryRoot::LocalMachine));
    static const auto user =
        std::make_shared<const XpRegistryHive>(RootName(XpRegistryRoot::CurrentUser));
    return root == XpRegistryRoot::LocalMachine ? machine : user;
}

// The last parse of each hive file, by its exact text: comparing the text is
// the only test that a rewrite within one clock tick cannot fool, and reading
// a hive costs far less than parsing it.
struct CachedHive
{
    std::string text;
    std::shared_ptr<const XpRegistryHive> hive;
};

std::mutex g_cacheLock;
std::map<std::string, CachedHive>& Cache()
{
    static std::map<std::string, CachedHive> cache;
    return cache;
}

std::shared_ptr<const XpRegistryHive> ParseCached(XpRegistryRoot root, const std::string& path,
                                                  std::string text)
{
    {
        std::lock_guard<std::mutex> guard(g_cacheLock);
        const auto it = Cache().find(path);
        if (it != Cache().end() && it->second.text == text &&
            it->second.hive->GetRootName() == RootName(root))
            return it->second.hive;
    }
    auto hive = std::make_shared<XpRegistryHive>(RootName(root));
    std::shared_ptr<const XpRegistryHive> result = hive;
    if (!hive->Parse(text))
        result = EmptyHive(root);
    std::lock_guard<std::mutex> guard(g_cacheLock);
    Cache()[path] = CachedHive{std::move(text), result};
    return result;
}

bool MakeFolders(const std::string& folder)
{
    struct stat st = {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (folder == "/" || folder == ".")
        return false;
    if (!MakeFolders(XpNativeFolderOf(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Held for the whole read-change-replace of one writer.
class WriterLock
{
public:
    explicit WriterLock(const std::string& hivePath)
        : m_fd(
              ::open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd.Get() < 0)
            return;
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int rc;
        do
            rc = ::fcntl(m_fd.Get(), F_OFD_SETLKW, &fl);
        while (rc != 0 && errno == EINTR);
        m_locked = rc == 0;
    }
    bool IsLocked() const { return m_locked; }

private:
    XpScopedFd m_fd;
    bool m_locked = false;
};

} // namespace

std::string XpRegistryStore::HivePath(XpRegistryRoot root)
{
    const bool machine = root == XpRegistryRoot::LocalMachine;
    const std::optional<std::string> dir = XpEnvironment::Get("LUMAROO_REGISTRY_DIR");
    if (dir && !dir->empty())
        return *dir + (machine ? "/machine.reg" : "/user.reg");
    if (machine) {
        const std::string suite = SuiteFolder();
        return suite.empty() ? std::string() : suite + "/etc/machine.reg";
    }
    const std::string config = XpUserConfigFolder();
    return config.empty() ? std::string() : config + "/Vexa Corporation/Lumaroo/user.reg";
}

std::shared_ptr<const XpRegistryHive> XpRegistryStore::Read(XpRegistryRoot root)
{
    const std::string path = HivePath(root);
    if (path.empty())
        return EmptyHive(root);
    // The machine hive names the programs that get started.
    if (root == XpRegistryRoot::LocalMachine && !XpIsTrustedPath(XpString(XpUtf8ToWide(path))))
        return EmptyHive(root);
    std::string text;
    if (XpReadSmallFile(path, kMaxHiveBytes, &text) != XP_OK)
        return EmptyHive(root);
    return ParseCached(root, path, std::move(text));
}

XpResult XpRegistryStore::Update(XpRegistryRoot root,
                                 const std::function<Change(XpRegistryHive&)>& change)
{
    if (root == XpRegistryRoot::LocalMachine)
        return XP_E_FAIL;
    const std::string path = HivePath(root);
    if (path.empty() || !MakeFolders(XpNativeFolderOf(path)))
        return XP_E_FAIL;
    const WriterLock lock(path);
    if (!lock.IsLocked())
        return XP_E_FAIL;

    // A hive that does not parse is kept as it is: writing our empty view of
    // it would throw away everything it holds.
    XpRegistryHive hive(RootName(root));
    std::string text;
    const XpResult read = XpReadSmallFile(path, kMaxHiveBytes, &text);
    if ((read != XP_OK && read != XP_E_NOT_FOUND) || (read == XP_OK && !hive.Parse(text)))
        return XP_E_FAIL;

    switch (change(hive)) {
    case Change::None:
        return XP_OK;
    case Change::Failed:
        return XP_E_FAIL;
    case Change::Changed:
        break;
    }
    const std::string out = hive.Serialize();
    // A hive that reads refuse would turn every setting back to its default.
    if (out.size() > kMaxHiveBytes)
        return XP_E_FAIL;
    return XpReplaceFileContents(path, out.data(), out.size()) == XP_OK ? XP_OK : XP_E_FAIL;
}
