#pragma once
// Where the two hives live and how processes share them.
//
// HKEY_LOCAL_MACHINE is <suite>/etc/machine.reg (the suite folder is the one
// above the program's folder), written by the build and the install and only
// read here; it is ignored unless it and every folder above it are safe from
// other users.  HKEY_CURRENT_USER is
// $XDG_CONFIG_HOME/Vexa Corporation/Lumaroo/user.reg.  LUMAROO_REGISTRY_DIR,
// when set, holds both files.
//
// Readers take no lock: hives are only ever replaced whole by a rename.
// Writers hold an open-file-description lock on <hive>.lock (never replaced,
// so every writer locks the same file) while they re-read the hive, change
// it and replace it, so concurrent writers never lose each other's changes.

#include "platform/base/XpResult.h"
#include "platform/registry/XpRegistryHive.h"

#include <functional>
#include <memory>
#include <string>

enum class XpRegistryRoot { LocalMachine,
                            CurrentUser };

class XpRegistryStore
{
public:
    // What a change did to the hive: nothing to write, a change to write, or
    // a failure that leaves the file alone.
    enum class Change { None,
                        Changed,
                        Failed };

    // The path of a hive file; empty when it cannot be determined.
    static std::string HivePath(XpRegistryRoot root);

    // The hive as it is now; an empty hive when the file is missing,
    // unreadable, does not parse or is not trusted.  Never null.
    static std::shared_ptr<const XpRegistryHive> Read(XpRegistryRoot root);

    // Applies `change` to the current contents under the writers' lock and
    // replaces the file when it reports a change.  XP_E_FAIL when the hive is
    // read-only (HKEY_LOCAL_MACHINE), cannot be read or parsed, the change
    // fails, the result would be larger than a read accepts, or the file
    // cannot be replaced; the file is then unchanged.
    [[nodiscard]] static XpResult Update(XpRegistryRoot root,
                           const std::function<Change(XpRegistryHive&)>& change);
};
