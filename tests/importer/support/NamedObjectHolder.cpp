#include "importer/support/NamedObjectHolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

NamedObjectHolder::NamedObjectHolder(XpNamedObject::Kind kind, const XpString& name, bool own)
{
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(release[1]);
        auto object = XpNamedObject::Create(kind, name, nullptr);
        const char ok = object && (!own || object->AcquireMutex(false) == XP_OK) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        // Holds on until the test closes its end.
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    m_ready = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    m_release = release[1];
}

NamedObjectHolder::~NamedObjectHolder()
{
    if (m_release >= 0)
        ::close(m_release);
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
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
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return IsolateSharedObjectFolder();
}
