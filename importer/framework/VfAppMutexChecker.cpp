/*
 * Creates the named mutexes and the event by which programs notice each other, and keeps the
 * handles open so that the objects go on existing. The two viewer checks share IsMutexFree, which
 * tells an owned mutex from one that merely exists, while IsDriveAccessFree goes by existence
 * alone. What the Check and Hold methods obtain belongs to the checker until Release or
 * destruction.
 */
#include "importer/framework/VfAppMutexChecker.h"

const wchar_t kViewerMutexName[] = L"Global\\VexaGlimmoViewerMutex";
const wchar_t kViewerApplicationMutexName[] = L"VexaGlimmoViewerApplicationMutex";
const wchar_t kDriveAccessMutexName[] = L"Global\\VexaGlimmoViewerDriveAccessMutex";
const wchar_t kContentAnalyzingEventName[] = L"Global\\VexaTavrelContentAnalyzingEvent";

VfContentAnalyzingEventWrapper::VfContentAnalyzingEventWrapper()
    : m_event(XpNamedObject::Create(XpNamedObject::Kind::Event, XpString(kContentAnalyzingEventName), nullptr))
{
    if (m_event)
        m_event->SetEvent();
}

VfContentAnalyzingEventWrapper::~VfContentAnalyzingEventWrapper() = default;

VfAppMutexChecker::VfAppMutexChecker(bool global) : m_instanceMutex(std::make_unique<SingleInstanceMutex>(global))
{
}

VfAppMutexChecker::~VfAppMutexChecker()
{
    Release();
}

bool VfAppMutexChecker::IsMutexFree(const wchar_t* name, std::unique_ptr<XpNamedObject>* handle)
{
    bool existed = false;
    std::unique_ptr<XpNamedObject> mutex = XpNamedObject::Create(XpNamedObject::Kind::Mutex, XpString(name), &existed);
    // No object at all is not another program's: the check passes.
    if (mutex && existed) {
        // An existing mutex may only be open elsewhere, so ownership is tried and handed straight
        // back. On failure `*handle` is not written, so a handle from an earlier call stays.
        if (XpFailed(mutex->AcquireMutex(false)))
            return false;
        mutex->ReleaseMutex();
    }
    if (handle)
        *handle = std::move(mutex);
    return true;
}

bool VfAppMutexChecker::CheckViewerMutex()
{
    return IsMutexFree(kViewerMutexName, &m_viewerMutex);
}

bool VfAppMutexChecker::CheckViewerApplicationMutex()
{
    return IsMutexFree(kViewerApplicationMutexName, &m_viewerApplicationMutex);
}

bool VfAppMutexChecker::IsFirstInstance() const
{
    return m_instanceMutex && m_instanceMutex->IsFirstInstance();
}

XpNamedObject* VfAppMutexChecker::HoldDriveAccessMutex()
{
    m_driveAccessMutex = XpNamedObject::Create(XpNamedObject::Kind::Mutex, XpString(kDriveAccessMutexName), nullptr);
    return m_driveAccessMutex.get();
}

VfContentAnalyzingEventWrapper* VfAppMutexChecker::HoldContentAnalyzingEvent()
{
    // The new wrapper is built before the old one is destroyed. It is returned even when its event
    // could not be created, which HasEvent tells.
    m_event = std::make_unique<VfContentAnalyzingEventWrapper>();
    return m_event.get();
}

void VfAppMutexChecker::Release()
{
    m_viewerApplicationMutex.reset();
    m_viewerMutex.reset();
    m_driveAccessMutex.reset();
    // From here on IsFirstInstance answers false, as it needs this object.
    m_instanceMutex.reset();
    m_event.reset();
}

bool IsDriveAccessFree()
{
    bool existed = false;
    const std::unique_ptr<XpNamedObject> mutex =
        XpNamedObject::Create(XpNamedObject::Kind::Mutex, XpString(kDriveAccessMutexName), &existed);
    return !existed;
}

bool MarkInstanceWindow(VfWindowHandle)
{
    return false;
}

void UnmarkInstanceWindow(VfWindowHandle)
{
}

bool ActivateMarkedWindow(intptr_t)
{
    return false;
}
