/*
 * Has a child process hold a named object for a test, and mounts an empty folder over the one
 * where shared objects live.
 */
#include "importer/support/NamedObjectHolder.h"

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

NamedObjectHolder::NamedObjectHolder(XpNamedObject::Kind kind, const XpString& name, bool own)
    : m_child([&] {
          // Never destroyed: the handle is held until the child ends.
          XpNamedObject* object = XpNamedObject::Create(kind, name, nullptr).release();
          // A failed create or acquire says "0", which leaves Ready() false.
          return std::string(object && (!own || object->AcquireMutex(false) == XP_OK) ? "1" : "0");
      })
{
}

bool IsolateSharedObjectFolder()
{
    const char folder[] = "/run/lumaroo-objects";
    if (::mkdir(folder, 01777) != 0 && errno != EEXIST)
        return false;
    return ::mount("none", folder, "tmpfs", 0, "mode=1777") == 0;
}

bool EnterPrivateObjectNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // A new mount namespace can inherit shared propagation; without this step the tmpfs below
    // could appear outside it too.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return IsolateSharedObjectFolder();
}
