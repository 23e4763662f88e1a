#pragma once
// One open key of HKEY_LOCAL_MACHINE (root 1) or HKEY_CURRENT_USER (any other
// root), over the hives of XpRegistryStore.  Reads never fail: a closed key,
// a missing value or a value of another type gives the caller's default.
// Writes and key operations answer XP_E_FAIL (0x8000) on any failure.
//
// Key paths and value names may use "/" for the registry's backslash; only
// DeleteKey and DeleteValue take their paths as they are.
//
// Access bits: 1 read, 2 write (a missing key is created).  As in the
// registry, reads need bit 1 and writes bit 2.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <memory>
#include <vector>

struct XpRegistryKey;

class XpRegistry
{
public:
    XpRegistry();
    virtual ~XpRegistry();
    XpRegistry(const XpRegistry&) = delete;
    XpRegistry& operator=(const XpRegistry&) = delete;

    // A new key opened with Open, or null when the open fails.  The caller
    // releases it with Destroy.
    static XpRegistry* Create(const XpString& path, int root, int access);
    // The parent's path followed by "/" and `name`, under the parent's root,
    // with `access` or, when it has neither bit, the parent's access.
    static XpRegistry* CreateSubKey(const XpRegistry* parent, const XpString& name, int access);
    static void Destroy(XpRegistry* key);

    [[nodiscard]] XpResult Open(const XpString& path, int root, int access);
    [[nodiscard]] XpResult Close();
    bool IsOpen() const { return m_key != nullptr; }
    const XpString& GetPath() const { return m_path; }
    int GetRoot() const { return m_root; }
    int GetAccess() const { return m_access; }

    // Removes the key at a backslash path with all its subkeys.
    [[nodiscard]] static XpResult DeleteKey(const XpString& path, int root);
    // Removes the value named after the last backslash of `path` from the key
    // before it.
    [[nodiscard]] static XpResult DeleteValue(const XpString& path, int root);
    // `path` with every "/" turned into a backslash.
    static XpString NormalizePath(const XpString& path);

    // A value of any type with at least one byte of data.
    bool HasValue(const XpString& name) const;
    bool ReadBool(const XpString& name, bool defaultValue) const;
    uint32_t ReadDword(const XpString& name, uint32_t defaultValue) const;
    XpString ReadString(const XpString& name, const XpString& defaultValue) const;
    // A REG_BINARY value that fits `*size` bytes is copied to `buffer` and
    // `*size` set to its length; otherwise false and nothing changes.
    bool ReadBinary(const XpString& name, void* buffer, uint32_t* size) const;

    [[nodiscard]] XpResult WriteBool(const XpString& name, bool value);
    [[nodiscard]] XpResult WriteDword(const XpString& name, uint32_t value);
    [[nodiscard]] XpResult WriteString(const XpString& name, const XpString& text);

    // A list N is the DWORD "NCount" and the strings "N0", "N1", ...
    [[nodiscard]] XpResult WriteStringList(const XpString& name, const std::vector<XpString>& list);
    std::vector<XpString> ReadStringList(const XpString& name,
                                         const std::vector<XpString>& defaults) const;

    // Names longer than 255 characters end the list, as they would not fit
    // the registry's enumeration buffer.
    std::vector<XpString> EnumSubKeys() const;
    std::vector<XpString> EnumValueNames() const;

private:
    struct Found;
    Found LookUpKey() const;
    [[nodiscard]] XpResult SetValue(const XpString& name, uint32_t type, std::vector<uint8_t> data);

    std::unique_ptr<XpRegistryKey> m_key;
    XpString m_path;
    int m_root = 0;
    int m_access = 1;
};
