/*
 * Turns calls on an open registry key into work on the hives of the store. An open key remembers
 * only its hive and levels, so readers find the key afresh through LookUpKey in the hive that the
 * store's Read hands out, while writers pass Update a callback that finds it again in the hive to
 * be changed. The callback answers whether the hive changed, stayed alike or could not be changed.
 * Open has to succeed before reads give anything but defaults or writes are accepted.
 */
#include "platform/registry/XpRegistry.h"

#include "platform/registry/XpRegistryStore.h"
#include "platform/text/XpUtf.h"

#include <algorithm>
#include <cstring>

// What the key handle holds: the hive and the key's levels.  The key is
// looked up again on every call, so a key removed by another process reads
// as empty and refuses writes.
struct XpRegistryKey
{
    XpRegistryRoot root;
    std::vector<std::wstring> levels;
};

// `key` points into the tree owned by `hive`, so a Found must stay in a local variable for as long
// as the key or its values are in use.
struct XpRegistry::Found
{
    std::shared_ptr<const XpRegistryHive> hive;
    const XpRegistryKeyNode* key = nullptr;
};

namespace {

constexpr int kAccessRead = 1;
constexpr int kAccessWrite = 2;
// The registry's enumeration buffer holds 256 characters with the terminator.
constexpr size_t kEnumNameChars = 255;
// A damaged count must not make a list of billions of texts; real lists
// (registered folders, files to delete) stay far below.
constexpr uint32_t kMaxListEntries = 65536;

using Change = XpRegistryStore::Change;

XpRegistryRoot RootOf(int root)
{
    return root == 1 ? XpRegistryRoot::LocalMachine : XpRegistryRoot::CurrentUser;
}

std::wstring Normalized(const XpString& text)
{
    std::wstring s(text.View());
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return s;
}

const XpRegistryValue* ValueOf(const XpRegistryKeyNode* key, std::wstring_view name)
{
    return key ? key->FindValue(name) : nullptr;
}

// A DWORD of 1 to 4 bytes, zero-extended; anything else has no value.
bool DwordOf(const XpRegistryValue* value, uint32_t& out)
{
    // The size check comes before `out` is touched, so a refused value leaves the caller's number
    // as it was.
    if (!value || value->type != XP_REG_DWORD || value->data.empty() || value->data.size() > 4)
        return false;
    out = 0;
    // The lowest byte comes first: the two bytes 05 01 give 0x0105, which is 261.
    for (size_t i = 0; i < value->data.size(); ++i)
        out |= static_cast<uint32_t>(value->data[i]) << (8 * i);
    return true;
}

// The text of a REG_SZ value up to its first zero unit; the data is read as
// if followed by four zero bytes, so a value without its terminator (or with
// an odd byte count) still ends.
bool StringOf(const XpRegistryValue* value, XpString& out)
{
    if (!value || value->type != XP_REG_SZ)
        return false;
    std::vector<uint8_t> data(value->data);
    // With four zeros added, the bytes 41 00 42 become 41 00 42 00 00 00 00 and read as "AB", the
    // third unit being the zero that ends the loop.
    data.resize(data.size() + 4, 0);
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (u == 0)
            break;
        units += u;
    }
    out = XpString(std::wstring_view(XpUtf16ToWide(units)));
    return true;
}

template <typename Named>
std::vector<XpString> NamesOf(const std::vector<Named>& items, const auto& nameOf)
{
    std::vector<XpString> names;
    for (const auto& item : items) {
        const std::wstring& name = nameOf(item);
        // The list stops here instead of skipping the name: lengths 3, 256 and 4 give just the
        // first name.
        if (name.size() > kEnumNameChars)
            break;
        names.emplace_back(std::wstring_view(name));
    }
    return names;
}

// Sets one value in the change of a writer; records whether anything changed.
bool Put(XpRegistryKeyNode& key, std::wstring_view name, uint32_t type, std::vector<uint8_t> data,
         bool& changed)
{
    // An equal value leaves `changed` alone and a differing one sets it. It is not reset here, so
    // one flag can gather the outcome of several calls.
    const XpRegistryValue* old = key.FindValue(name);
    if (old && old->type == type && old->data == data)
        return true;
    changed = true;
    return key.SetValue(name, type, std::move(data));
}

// Lowest byte first, as DwordOf reads it: 0x01020304 is stored as 04 03 02 01.
std::vector<uint8_t> DwordBytes(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

} // namespace

// The constructor and destructor are defined here because the header only declares XpRegistryKey,
// and the unique_ptr needs the complete type to delete it.
XpRegistry::XpRegistry() = default;
XpRegistry::~XpRegistry() = default;

XpRegistry* XpRegistry::Create(const XpString& path, int root, int access)
{
    // The unique_ptr frees the object when Open fails; on success release hands it to the caller.
    auto key = std::make_unique<XpRegistry>();
    if (key->Open(path, root, access) != XP_OK)
        return nullptr;
    return key.release();
}

XpRegistry* XpRegistry::CreateSubKey(const XpRegistry* parent, const XpString& name, int access)
{
    if (!parent || !parent->IsOpen())
        return nullptr;
    // An access of 0 or 4 has neither bit and takes over the parent's access.
    if ((access & (kAccessRead | kAccessWrite)) == 0)
        access = parent->m_access;
    // Open turns the "/" into a backslash and the split drops empty levels, so an empty `name`
    // opens the parent's own key a second time.
    return Create(parent->m_path + L"/" + name, parent->m_root, access);
}

void XpRegistry::Destroy(XpRegistry* key)
{
    if (!key)
        return;
    // Closing a key has nothing left to report.
    XpIgnoreResult(key->Close());
    delete key;
}

XpResult XpRegistry::Open(const XpString& path, int root, int access)
{
    // The old key goes first, so a failed Open leaves the object closed. Path, root and access are
    // assigned only on success and until then keep their former values.
    m_key.reset();
    if ((access & (kAccessRead | kAccessWrite)) == 0)
        return XP_E_FAIL;
    auto key = std::make_unique<XpRegistryKey>(
        XpRegistryKey{RootOf(root), XpRegistrySplitKeyPath(Normalized(path))});

    if (access & kAccessWrite) {
        const auto& levels = key->levels;
        const XpResult r = XpRegistryStore::Update(key->root, [&](XpRegistryHive& hive) {
            // Looking before creating lets the open of an existing key report no change. An empty
            // path has no levels and finds the hive's root.
            if (hive.FindKey(levels))
                return Change::None;
            return hive.CreateKey(levels) ? Change::Changed : Change::Failed;
        });
        if (r != XP_OK)
            return XP_E_FAIL;
    } else if (!XpRegistryStore::Read(key->root)->FindKey(key->levels)) {
        // Without the write bit a missing key is an error and is not created.
        return XP_E_FAIL;
    }
    m_key = std::move(key);
    m_path = path;
    m_root = root;
    m_access = access;
    return XP_OK;
}

XpResult XpRegistry::Close()
{
    if (!m_key)
        return XP_E_FAIL;
    // Only the key goes; path, root and access can still be asked for. A second Close fails.
    m_key.reset();
    return XP_OK;
}

XpResult XpRegistry::DeleteKey(const XpString& path, int root)
{
    // Only real keys go: an empty path would name the whole hive.
    const auto levels = XpRegistrySplitKeyPath(path.View());
    if (levels.empty())
        return XP_E_FAIL;
    return XpRegistryStore::Update(RootOf(root), [&](XpRegistryHive& hive) {
        return hive.DeleteKey(levels) ? Change::Changed : Change::Failed;
    });
}

XpResult XpRegistry::DeleteValue(const XpString& path, int root)
{
    // "Software\App\Size" splits into the key Software\App and the value Size. Without a backslash
    // the whole text names a value of the hive's root, and a trailing backslash leaves an empty
    // name, which is the key's unnamed value.
    const std::wstring_view text = path.View();
    const size_t slash = text.rfind(L'\\');
    const std::wstring_view keyPath =
        slash == std::wstring_view::npos ? std::wstring_view() : text.substr(0, slash);
    const std::wstring_view name = slash == std::wstring_view::npos ? text : text.substr(slash + 1);
    const auto levels = XpRegistrySplitKeyPath(keyPath);
    return XpRegistryStore::Update(RootOf(root), [&](XpRegistryHive& hive) {
        XpRegistryKeyNode* key = hive.FindKey(levels);
        return key && key->DeleteValue(name) ? Change::Changed : Change::Failed;
    });
}

XpString XpRegistry::NormalizePath(const XpString& path)
{
    return XpString(std::wstring_view(Normalized(path)));
}

XpRegistry::Found XpRegistry::LookUpKey() const
{
    Found found;
    // A key opened for writing only is treated like a closed one, so its reads give the defaults.
    if (!m_key || (m_access & kAccessRead) == 0)
        return found;
    found.hive = XpRegistryStore::Read(m_key->root);
    found.key = found.hive->FindKey(m_key->levels);
    return found;
}

bool XpRegistry::HasValue(const XpString& name) const
{
    const Found found = LookUpKey();
    // The normalized name is a temporary that lives to the end of this statement; the value found
    // lies in the hive, which `found` keeps alive.
    const XpRegistryValue* value = ValueOf(found.key, Normalized(name));
    return value && !value->data.empty();
}

bool XpRegistry::ReadBool(const XpString& name, bool defaultValue) const
{
    const Found found = LookUpKey();
    uint32_t v = 0;
    // Any number but zero is true. A DWORD with no bytes or more than four counts as missing and
    // gives the default.
    return DwordOf(ValueOf(found.key, Normalized(name)), v) ? v != 0 : defaultValue;
}

uint32_t XpRegistry::ReadDword(const XpString& name, uint32_t defaultValue) const
{
    const Found found = LookUpKey();
    uint32_t v = 0;
    return DwordOf(ValueOf(found.key, Normalized(name)), v) ? v : defaultValue;
}

XpString XpRegistry::ReadString(const XpString& name, const XpString& defaultValue) const
{
    const Found found = LookUpKey();
    XpString text;
    // A stored empty text is a value too and comes back empty, not as the default.
    return StringOf(ValueOf(found.key, Normalized(name)), text) ? text : defaultValue;
}

bool XpRegistry::ReadBinary(const XpString& name, void* buffer, uint32_t* size) const
{
    if (!size)
        return false;
    const Found found = LookUpKey();
    const XpRegistryValue* value = ValueOf(found.key, Normalized(name));
    // A value that is too long fails without telling the length needed, as `*size` is written only
    // after all checks have passed.
    if (!value || value->type != XP_REG_BINARY || value->data.size() > *size)
        return false;
    // An empty value succeeds even with a null buffer, since there is nothing to copy.
    if (!value->data.empty()) {
        if (!buffer)
            return false;
        std::memcpy(buffer, value->data.data(), value->data.size());
    }
    *size = static_cast<uint32_t>(value->data.size());
    return true;
}

XpResult XpRegistry::SetValue(const XpString& name, uint32_t type, std::vector<uint8_t> data)
{
    if (!m_key || (m_access & kAccessWrite) == 0)
        return XP_E_FAIL;
    const std::wstring valueName = Normalized(name);
    return XpRegistryStore::Update(m_key->root, [&](XpRegistryHive& hive) {
        // The key is looked up in the hive handed to the callback, the one being changed. If it is
        // gone the write fails; only Open creates keys.
        XpRegistryKeyNode* key = hive.FindKey(m_key->levels);
        bool changed = false;
        if (!key || !Put(*key, valueName, type, std::move(data), changed))
            return Change::Failed;
        return changed ? Change::Changed : Change::None;
    });
}

XpResult XpRegistry::WriteBool(const XpString& name, bool value)
{
    return SetValue(name, XP_REG_DWORD, DwordBytes(value ? 1 : 0));
}

XpResult XpRegistry::WriteDword(const XpString& name, uint32_t value)
{
    return SetValue(name, XP_REG_DWORD, DwordBytes(value));
}

XpResult XpRegistry::WriteString(const XpString& name, const XpString& text)
{
    return SetValue(name, XP_REG_SZ, XpRegistryStringBytes(text.View()));
}

XpResult XpRegistry::WriteStringList(const XpString& name, const std::vector<XpString>& list)
{
    if (!m_key || (m_access & kAccessWrite) == 0)
        return XP_E_FAIL;
    // The list "Dir" with two texts becomes DirCount = 2, Dir0 and Dir1. A shorter list leaves the
    // higher entries of a longer one in the key, where ReadStringList ignores them because it
    // stops at the count.
    const std::wstring base = Normalized(name);
    // One change for the count and every entry, so that no reader ever sees
    // a count without its entries.
    return XpRegistryStore::Update(m_key->root, [&](XpRegistryHive& hive) {
        XpRegistryKeyNode* key = hive.FindKey(m_key->levels);
        // Shared by the count and all entries, so a single differing entry makes the whole write a
        // change.
        bool changed = false;
        if (!key || !Put(*key, base + L"Count", XP_REG_DWORD,
                         DwordBytes(static_cast<uint32_t>(list.size())), changed))
            return Change::Failed;
        for (size_t i = 0; i < list.size(); ++i) {
            if (!Put(*key, base + std::to_wstring(i), XP_REG_SZ,
                     XpRegistryStringBytes(list[i].View()), changed))
                return Change::Failed;
        }
        return changed ? Change::Changed : Change::None;
    });
}

std::vector<XpString> XpRegistry::ReadStringList(const XpString& name,
                                                 const std::vector<XpString>& defaults) const
{
    // One look at the hive for the whole list, so that a writer's change
    // shows either entirely or not at all.
    const Found found = LookUpKey();
    const std::wstring base = Normalized(name);
    const XpRegistryValue* count = ValueOf(found.key, base + L"Count");
    // The defaults replace the whole list only when the count is missing or has no data.
    if (!count || count->data.empty())
        return defaults;
    uint32_t n = 0;
    // A count that is not a usable DWORD leaves `n` at 0, and the result is an empty list.
    DwordOf(count, n);
    n = std::min(n, kMaxListEntries);
    std::vector<XpString> list;
    for (uint32_t i = 0; i < n; ++i) {
        // A missing entry takes the default of its own index, so positions stay put. With a count
        // of 3, one default "x" and no entries stored, the list is "x" and two empty texts.
        const XpString fallback = i < defaults.size() ? defaults[i] : XpString();
        XpString text;
        list.push_back(StringOf(ValueOf(found.key, base + std::to_wstring(i)), text) ? text
                                                                                     : fallback);
    }
    return list;
}

std::vector<XpString> XpRegistry::EnumSubKeys() const
{
    const Found found = LookUpKey();
    if (!found.key)
        return {};
    // The names come in the hive's sorted order of subkeys, while EnumValueNames gives values in
    // the order they were first set.
    return NamesOf(found.key->GetSubKeys(),
                   [](const auto& key) -> const std::wstring& { return key->GetName(); });
}

std::vector<XpString> XpRegistry::EnumValueNames() const
{
    const Found found = LookUpKey();
    if (!found.key)
        return {};
    return NamesOf(found.key->GetValues(),
                   [](const auto& value) -> const std::wstring& { return value.name; });
}
