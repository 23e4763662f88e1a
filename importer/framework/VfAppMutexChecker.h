#pragma once
// The named objects through which the suite's programs keep out of each
// other's way: the viewer's mutexes, the drive-access mutex, the
// single-instance mutex, and the event that tells the browser an import is
// running.  A handle that cannot be had is simply absent: these checks never
// keep a program from starting on their own failure.

#include "platform/sync/XpNamedObject.h"
#include "platform/system/XpSystem.h"

#include <cstdint>
#include <memory>

// An X11 window id where one exists; the importer only passes it along.
using VfWindowHandle = uintptr_t;

// The event "Global\VexaTavrelContentAnalyzingEvent", set for the lifetime
// of the object.  It is not reset on destruction: it stops existing when the
// last handle goes.
class VfContentAnalyzingEventWrapper
{
public:
    VfContentAnalyzingEventWrapper();
    virtual ~VfContentAnalyzingEventWrapper();
    VfContentAnalyzingEventWrapper(const VfContentAnalyzingEventWrapper&) = delete;
    VfContentAnalyzingEventWrapper& operator=(const VfContentAnalyzingEventWrapper&) = delete;

    bool HasEvent() const { return m_event != nullptr; }

private:
    std::unique_ptr<XpNamedObject> m_event;
};

class VfAppMutexChecker
{
public:
    explicit VfAppMutexChecker(bool global);
    virtual ~VfAppMutexChecker();
    VfAppMutexChecker(const VfAppMutexChecker&) = delete;
    VfAppMutexChecker& operator=(const VfAppMutexChecker&) = delete;

    // False only when another process owns the mutex; then `handle` is left
    // empty.  Otherwise the handle stays open in `handle`.
    static bool IsMutexFree(const wchar_t* name, std::unique_ptr<XpNamedObject>* handle);

    bool CheckViewerMutex();
    bool CheckViewerApplicationMutex();
    bool IsFirstInstance() const;
    XpNamedObject* HoldDriveAccessMutex();
    VfContentAnalyzingEventWrapper* HoldContentAnalyzingEvent();
    void Release();

private:
    std::unique_ptr<XpNamedObject> m_viewerMutex;
    std::unique_ptr<XpNamedObject> m_viewerApplicationMutex;
    std::unique_ptr<XpNamedObject> m_driveAccessMutex;
    std::unique_ptr<SingleInstanceMutex> m_instanceMutex;
    std::unique_ptr<VfContentAnalyzingEventWrapper> m_event;
};

extern const wchar_t kViewerMutexName[];
extern const wchar_t kViewerApplicationMutexName[];
extern const wchar_t kDriveAccessMutexName[];
extern const wchar_t kContentAnalyzingEventName[];

// True when no other process holds a handle on the drive-access mutex.
bool IsDriveAccessFree();

// Window marks let a second instance find the first one's window.  No program
// of this system looks for them, so they are not kept: marking answers false
// and activation finds nothing.
bool MarkInstanceWindow(VfWindowHandle window);
void UnmarkInstanceWindow(VfWindowHandle window);
bool ActivateMarkedWindow(intptr_t copyData);
