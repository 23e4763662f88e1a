#pragma once
// Named mutexes and events shared between processes, kept as lock files:
// a handle holds a read lock on byte 0 for its lifetime, a mutex is owned
// while its owner holds a write lock on byte 1, and an event is set while its
// setter holds a read lock on byte 1.  The kernel drops every lock of a
// process that ends, so a dead owner never keeps a mutex.
//
// Names that start "Global\" live in a folder shared by every user (in the
// user's own folder when no shared one can be used); all others in the
// user's own folder: its runtime folder, else /tmp/lumaroo-objects-<uid>.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <memory>

class XpNamedObject
{
public:
    enum class Kind { Mutex,
                      Event };

    // Opens the object, making it when no handle to it exists; null when it
    // cannot be had (folder unusable, access denied).  `alreadyExisted`
    // (optional) tells whether another handle was open.
    static std::unique_ptr<XpNamedObject> Create(Kind kind, const XpString& name,
                                                 bool* alreadyExisted);
    ~XpNamedObject();

    XpNamedObject(const XpNamedObject&) = delete;
    XpNamedObject& operator=(const XpNamedObject&) = delete;

    Kind GetKind() const { return m_kind; }

    // 0 when owned now (also when a dead process owned it before), 0x8201
    // when another handle owns it and `wait` is false.
    [[nodiscard]] XpResult AcquireMutex(bool wait);
    void ReleaseMutex();

    void SetEvent();
    void ResetEvent();
    bool IsEventSet() const;

    // The folder that holds a name's file ("" when there is none usable) and
    // the file's name within it.
    static XpStringA FolderFor(const XpString& name);
    static XpStringA FileNameFor(const XpString& name);

private:
    XpNamedObject(Kind kind, int fd) : m_kind(kind), m_fd(fd) {}

    Kind m_kind;
    int m_fd;
    bool m_eventSetHere = false;
};
