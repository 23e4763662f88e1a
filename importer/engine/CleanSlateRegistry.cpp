#include "importer/engine/CleanSlateRegistry.h"

#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

const wchar_t kRoot[] = L"Vexa Corporation";
const int kCurrentUser = 0;
const int kRead = 1;
const int kReadWrite = 3;

struct RegistryCloser
{
    void operator()(XpRegistry* key) const { XpRegistry::Destroy(key); }
};
using KeyHolder = std::unique_ptr<XpRegistry, RegistryCloser>;

XpString Joined(const XpString& keyPath, const XpString& name)
{
    return keyPath + L"\\" + name;
}

// Registry paths end in a backslash before they are compared, so that a
// prefix counts only at a whole name.
XpString WithTrailingBackslash(const XpString& path)
{
    if (!path.IsEmpty() && path[path.GetLength() - 1] == L'\\')
        return path;
    return path + L"\\";
}

wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The listed files are this user's absolute paths; anything else would be
// taken from the reset tool's working folder.
bool IsAbsolute(const XpString& path)
{
    return !path.IsEmpty() && path[0] == L'/';
}

} // namespace

bool IsPathCovered(const std::vector<XpString>& list, const XpString& path)
{
    const XpString p = WithTrailingBackslash(path);
    for (const XpString& entry : list) {
        const XpString e = WithTrailingBackslash(entry);
        const int32_t n = std::min(e.GetLength(), p.GetLength());
        bool same = true;
        for (int32_t i = 0; i < n && same; ++i)
            same = FoldAscii(e[i]) == FoldAscii(p[i]);
        if (same)
            return true;
    }
    return false;
}

void InsertNumberBeforeExtension(XpString& path, int n)
{
    XpString number;
    number.Format(L"_%d", n);
    const int32_t slash = path.ReverseFind(L'/');
    const int32_t dot = path.ReverseFind(L'.');
    // A dot that starts the name marks a hidden file, not an extension.
    if (dot <= slash + 1) {
        path += number;
        return;
    }
    path = path.Left(dot) + number + path.Mid(dot);
}

int ParseNumberBeforeExtension(const XpString& path)
{
    const int32_t dot = path.ReverseFind(L'.');
    if (dot < 0)
        return 0;
    int32_t i = dot - 1;
    while (i > 0 && IsAsciiDigit(path[i]))
        --i;
    if (i <= 0)
        return 0;
    int64_t value = 0;
    for (int32_t k = i + 1; k < dot; ++k)
        value = std::min<int64_t>(value * 10 + (path[k] - L'0'), INT_MAX);
    return static_cast<int>(value);
}

CleanSlateRegistry::CleanSlateRegistry(const XpString& product) : m_product(product)
{
}

CleanSlateRegistry::~CleanSlateRegistry() = default;

XpString CleanSlateRegistry::GetProductKeyPath() const
{
    XpString path;
    path.Format(L"Software\\%s\\%s", kRoot, m_product);
    return path;
}

XpString CleanSlateRegistry::GetResetKeyPath() const
{
    return Joined(Joined(GetProductKeyPath(), L"CleanSlate"), L"1.0");
}

XpRegistry* CleanSlateRegistry::OpenComponentKey(const XpString& component) const
{
    return XpRegistry::Create(Joined(GetResetKeyPath(), component), kCurrentUser, kReadWrite);
}

XpResult CleanSlateRegistry::AddToList(const XpString& component, const XpString& listName,
                                       const XpString& path)
{
    KeyHolder key{OpenComponentKey(component)};
    if (!key)
        return XP_E_FAIL;
    std::vector<XpString> list = key->ReadStringList(listName, {});
    for (const XpString& entry : list) {
        if (entry == path)
            return XP_OK;
    }
    list.push_back(path);
    // A list that cannot be written only leaves the file to a reset by hand;
    // the registration answers 0 either way.
    XpIgnoreResult(key->WriteStringList(listName, list));
    return XP_OK;
}

XpResult CleanSlateRegistry::GetList(std::vector<XpString>* list, const XpString& component,
                                     const XpString& listName) const
{
    // Read-only: looking at a list must not make an empty component key.
    KeyHolder key{XpRegistry::Create(Joined(GetResetKeyPath(), component), kCurrentUser, kRead)};
    if (key && list)
        *list = key->ReadStringList(listName, {});
    return XP_OK;
}

XpResult CleanSlateRegistry::ApplyComponent(const XpString& component)
{
    if (KeyHolder key{OpenComponentKey(component)}) {
        // Last to first, each numbered by its place, so that a later entry
        // never takes the name an earlier one is about to get.
        const std::vector<XpString> renames = key->ReadStringList(L"Rename", {});
        for (size_t n = renames.size(); n >= 1; --n) {
            const XpString& entry = renames[n - 1];
            if (!IsAbsolute(entry))
                continue;
            XpString target = entry;
            InsertNumberBeforeExtension(target, static_cast<int>(n));
            if (XpFailed(XpFileOperation::MoveFile(entry, target, false, nullptr))) {
                // Best effort: the entry moves back under its own name either way below.
                XpIgnoreResult(XpFileOperation::Delete(target, false));
                // Restoring what can be restored: the reset goes on with the next entry.
                XpIgnoreResult(XpFileOperation::MoveFile(entry, target, false, nullptr));
            }
        }
        const std::vector<XpString> deletes = key->ReadStringList(L"Delete", {});
        for (auto it = deletes.rbegin(); it != deletes.rend(); ++it) {
            if (IsAbsolute(*it))
                // A file already gone, or one that stays, must not stop the rest of the reset.
                XpIgnoreResult(XpFileOperation::Delete(*it, false));
        }
    }
    return XpRegistry::DeleteKey(Joined(GetResetKeyPath(), component), kCurrentUser);
}

XpResult CleanSlateRegistry::ResetProductSettings(bool includeFolders)
{
    const XpString product = GetProductKeyPath();
    std::vector<XpString> kept = {
        Joined(product, L"CleanSlate"),
        Joined(product, L"SongShuttle"),
        Joined(product, L"T5Accessor"),
    };
    if (!includeFolders) {
        kept.push_back(Joined(Joined(Joined(product, L"Browser"), L"1.0"), L"RegisteredFolders"));
        kept.push_back(Joined(Joined(Joined(Joined(product, L"Importer"), L"DCF"), L"1.0"), L"DestDir"));
    }
    DeleteKeyTree(product, kept);
    return XP_OK;
}

void CleanSlateRegistry::DeleteKeyTree(const XpString& keyPath, const std::vector<XpString>& kept)
{
    KeyHolder key{XpRegistry::Create(keyPath, kCurrentUser, kRead)};
    if (!key)
        return;
    std::vector<XpString> doomed;
    for (const XpString& name : key->EnumSubKeys()) {
        const XpString full = Joined(keyPath, name);
        if (IsPathCovered(kept, full))
            DeleteKeyTree(full, kept);
        else
            doomed.push_back(full);
    }
    for (const XpString& full : doomed)
        // A key that cannot go must not stop the reset of the others.
        XpIgnoreResult(XpRegistry::DeleteKey(full, kCurrentUser));
    doomed.clear();
    for (const XpString& name : key->EnumValueNames()) {
        const XpString full = Joined(keyPath, name);
        if (!IsPathCovered(kept, full))
            doomed.push_back(full);
    }
    for (const XpString& full : doomed)
        // A value that cannot go must not stop the reset of the others.
        XpIgnoreResult(XpRegistry::DeleteValue(full, kCurrentUser));
}
