#pragma once
// One registry hive in memory, read from and written to the text form of
// registry exports ("Windows Registry Editor Version 5.00"): UTF-8, one
// [key] section per key with the full root name, `"name"="text"` strings,
// `dword:` values, and `hex:` / `hex(N):` for every other type or size, so
// that a value keeps its exact type and bytes through a rewrite.
//
// Key and value names compare with ASCII case folding and keep the case they
// were first stored with.  Subkeys are kept in folded order, values in the
// order they were added.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Value types, numbered as in the registry.
enum : uint32_t {
    XP_REG_NONE = 0,
    XP_REG_SZ = 1,
    XP_REG_EXPAND_SZ = 2,
    XP_REG_BINARY = 3,
    XP_REG_DWORD = 4,
    XP_REG_DWORD_BIG_ENDIAN = 5,
    XP_REG_MULTI_SZ = 7,
    XP_REG_QWORD = 11,
};

// Limits of the registry itself: key name length, value name length, depth.
inline constexpr size_t kXpRegMaxKeyNameChars = 255;
inline constexpr size_t kXpRegMaxValueNameChars = 16383;
inline constexpr size_t kXpRegMaxDepth = 512;

// ASCII-folded comparison of registry names: <0, 0, >0.
int XpRegistryCompareNames(std::wstring_view a, std::wstring_view b);

// A key path in the registry's form: components separated by backslashes;
// empty components (leading, trailing or doubled backslashes) are dropped.
std::vector<std::wstring> XpRegistrySplitKeyPath(std::wstring_view path);

// The bytes of a REG_SZ value: UTF-16LE with its terminating zero.
std::vector<uint8_t> XpRegistryStringBytes(std::wstring_view text);

struct XpRegistryValue
{
    std::wstring name;
    uint32_t type = XP_REG_NONE;
    std::vector<uint8_t> data;
};

class XpRegistryKeyNode
{
public:
    explicit XpRegistryKeyNode(std::wstring name) : m_name(std::move(name)) {}

    const std::wstring& GetName() const { return m_name; }
    const std::vector<XpRegistryValue>& GetValues() const { return m_values; }
    const std::vector<std::unique_ptr<XpRegistryKeyNode>>& GetSubKeys() const { return m_subKeys; }

    const XpRegistryValue* FindValue(std::wstring_view name) const;
    // Replaces the type and data of a value of that name (keeping its name
    // and place) or appends a new one.  False when the name cannot be stored.
    bool SetValue(std::wstring_view name, uint32_t type, std::vector<uint8_t> data);
    bool DeleteValue(std::wstring_view name);

    XpRegistryKeyNode* FindSubKey(std::wstring_view name);
    const XpRegistryKeyNode* FindSubKey(std::wstring_view name) const;
    // The subkey of that name, added when missing; null when the name cannot
    // be stored.
    XpRegistryKeyNode* AddSubKey(std::wstring_view name);
    bool DeleteSubKey(std::wstring_view name);

private:
    std::wstring m_name;
    std::vector<XpRegistryValue> m_values;
    std::vector<std::unique_ptr<XpRegistryKeyNode>> m_subKeys;
};

class XpRegistryHive
{
public:
    // `rootName` is the name of the hive's root in section lines, such as
    // "HKEY_CURRENT_USER".
    explicit XpRegistryHive(std::wstring rootName);

    // Replaces the contents with those of `text`.  False, leaving the hive
    // empty, when the text is not an export of this root.
    bool Parse(std::string_view text);
    std::string Serialize() const;

    const std::wstring& GetRootName() const { return m_root.GetName(); }
    XpRegistryKeyNode& GetRoot() { return m_root; }
    const XpRegistryKeyNode& GetRoot() const { return m_root; }

    // The key at `path` (components below the root; empty for the root).
    XpRegistryKeyNode* FindKey(const std::vector<std::wstring>& path);
    const XpRegistryKeyNode* FindKey(const std::vector<std::wstring>& path) const;
    // The key at `path` with every missing level added; null when a name
    // cannot be stored or the path is too deep.
    XpRegistryKeyNode* CreateKey(const std::vector<std::wstring>& path);
    // Removes the key at `path` with everything below it; the root itself
    // cannot be removed.
    bool DeleteKey(const std::vector<std::wstring>& path);

private:
    void Clear();

    XpRegistryKeyNode m_root;
};
