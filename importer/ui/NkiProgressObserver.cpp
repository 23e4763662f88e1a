/*
 * Turns import notifications and view callbacks into posts to a dialog, and makes pictures of
 * imported files on a thread of its own. A dispatcher call stores the file's path under one lock;
 * the thumbnail thread finds it at its next look, decodes it, stores the picture under a second
 * lock and asks for a repaint. StartObserving sets up the thread, the view and the registration,
 * and StopObserving takes them down. The threads reach the dialog through virtual methods, so the
 * derived object must be whole between the two calls.
 */
#include "importer/ui/NkiProgressObserver.h"

#include "importer/engine/VfDCFImportTask.h"
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfView.h"
#include "media/imageio/XpImageIo.h"
#include "media/imageio/XpImageIoFactory.h"
#include "media/resize/XpResize.h"
#include "platform/system/XpSystem.h"
#include "platform/thread/XpThread.h"

#include <chrono>

namespace {

// The longest an idle thumbnail thread sleeps before it looks for a new path.
constexpr int kPollMilliseconds = 100;
constexpr int kDefaultBoxSide = 120;

// Ends a full decode once the thread is asked to stop, so that closing the
// dialog never waits for a large picture nobody will see.
class StopProgress final : public IXpImageIoProgress
{
public:
    explicit StopProgress(const std::atomic<bool>* stop) : m_stop(stop) {}
    // A nonzero answer ends the read; with a null flag the read runs to its end.
    int OnProgress(int) override { return m_stop && m_stop->load(std::memory_order_acquire) ? 1 : 0; }

private:
    const std::atomic<bool>* m_stop;
};

} // namespace

NkiProgressObserver::NkiProgressObserver()
{
    // Made here rather than in StartObserving, so that GetView has a view to hand out before the
    // deliveries begin.
    m_view = new XfViewProgress();
}

NkiProgressObserver::~NkiProgressObserver()
{
    // Returns at once if the dialog's destructor has already called it, as it must: by now the
    // derived overrides are gone.
    StopObserving();
    m_view->Deactivate();
    delete m_view;
}

void NkiProgressObserver::StartObserving()
{
    if (m_observing)
        return;
    m_observing = true;
    m_thumbnailThread = XpThread::Create(&NkiProgressObserver::ThumbnailThreadEntry, this);
    m_view->SetDocument(XpSharedPtr<XfDocument>());
    // Set before Start, so the view has its callbacks from the beginning.
    m_view->SetCallbacks(&NkiProgressObserver::NotifyCallback, &NkiProgressObserver::RefreshCallback, this);
    m_view->Start(false);
    // Registered after the view, so it is called before it.
    m_manager = XfGetNotificationManager();
    if (m_manager)
        m_manager->AddObserver(this);
}

void NkiProgressObserver::StopObserving()
{
    if (!m_observing)
        return;
    // Cleared first, so a second call returns at the test above.
    m_observing = false;
    // The thread goes first because it calls GetThumbnailBoxSize and InvalidatePicture on the
    // dialog. A path stored after this is simply not read.
    StopThumbnailThread();
    // Both wait for the calls already running, which only post or reply.
    m_view->SetCallbacks(nullptr, nullptr, nullptr);
    if (m_manager)
        m_manager->RemoveObserver(this);
    m_manager = nullptr;
    m_view->Deactivate();
}

void NkiProgressObserver::OnNotify(XpSharedPtr<XfNotification> notification)
{
    if (notification->GetKind() == XfNotificationKindInformation) {
        // Replying to a notification cannot fail.
        XpIgnoreResult(notification->SetReply(1));
        return;
    }
    switch (notification->GetId()) {
    case VfIdImportedFile:
        // Data of another type gives a null pointer here and is ignored.
        if (const auto* file = dynamic_cast<const VfDCFImportedTnFile*>(notification->GetData().Get()))
            // A picture that cannot be shown leaves the last one.
            XpIgnoreResult(SetCurrentFile(*file));
        break;
    case VfIdDeletingSources:
        // Set before the post, so that the refresh it causes already sees the deleting phase.
        // Nothing here sets it back.
        m_deletingPhase.store(true, std::memory_order_release);
        PostUpdate();
        break;
    default:
        break;
    }
}

void NkiProgressObserver::SetTitle(const XpString& title)
{
    m_title = title;
}

XpResult NkiProgressObserver::SetCurrentFile(const XpString& path)
{
    SetPendingPath(path.GetString());
    return XP_OK;
}

XpString NkiProgressObserver::GetPendingPath() const
{
    XpSingleLock lock(&m_pathLock);
    return m_pendingPath;
}

void NkiProgressObserver::SetPendingPath(const wchar_t* path)
{
    XpSingleLock lock(&m_pathLock);
    // Null and empty both mean that no file is waiting.
    m_pendingPath = path ? path : L"";
}

void NkiProgressObserver::WakeThumbnailThread()
{
    {
        const std::lock_guard<std::mutex> lock(m_wakeLock);
        // Set under the lock, so the wake cannot fall between the waiter's test of the flag and
        // its sleep and get lost.
        m_woken = true;
    }
    m_wake.notify_one();
}

void NkiProgressObserver::WaitForThumbnailWork()
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // The flag makes a wake that came before the wait end it at once, and keeps a spurious wake-up
    // from ending it early.
    m_wake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds), [this] { return m_woken; });
    m_woken = false;
}

XpSharedPtr<XpPixmapBase> NkiProgressObserver::GetPicture() const
{
    XpSingleLock lock(&m_pictureLock);
    // The pointer is copied under the lock, so a caller keeps its picture even if SetPicture
    // replaces it meanwhile.
    return m_picture;
}

void NkiProgressObserver::SetPicture(XpSharedPtr<XpPixmapBase> picture)
{
    XpSingleLock lock(&m_pictureLock);
    m_picture = picture;
}

void NkiProgressObserver::StopThumbnailThread()
{
    if (!m_thumbnailThread)
        return;
    // The stop must be set before the wake: a thread woken first could find no stop and sleep
    // another interval. A full decode under way sees the same flag through StopProgress.
    m_stop.store(true, std::memory_order_release);
    WakeThumbnailThread();
    XpThread::Join(m_thumbnailThread);
    m_thumbnailThread = nullptr;
}

bool NkiProgressObserver::OnViewNotify(XpSharedPtr<XfNotification> notification)
{
    if (notification->GetId() != VfIdImportFinished)
        return false;
    PostFinished();
    return true;
}

void NkiProgressObserver::OnViewRefresh()
{
    const int64_t now = GetTime64Now();
    // Exchanging in one step lets only one of several threads see the old second. Calls at 40 % in
    // seconds 50, 50 and 51 post on the first and third; at 99.5 % each call posts.
    const int64_t last = m_lastRefreshSecond.exchange(now, std::memory_order_acq_rel);
    if (now == last && m_view->GetPercent() <= 99.0)
        return;
    // Keeping the machine awake during the run has no equivalent here.
    PostUpdate();
}

XpSharedPtr<XpPixmapBase> NkiProgressObserver::MakeThumbnail(const XpString& path, XpSize box,
                                                             const std::atomic<bool>* stop, XpResult* result)
{
    *result = XP_E_CODEC;
    const XpSharedPtr<XpImageIo> reader = CreateImageIo(path);
    if (!reader)
        return XpSharedPtr<XpPixmapBase>();
    if (box.width <= 0 || box.height <= 0) {
        *result = XP_E_BAD_PARAMETER;
        return XpSharedPtr<XpPixmapBase>();
    }
    XpSharedPtr<XpPixmapBase> picture(reader->ReadThumbnail(path));
    if (picture && !picture->IsEmpty()) {
        XpRect fitted(0, 0, picture->Width(), picture->Height());
        fitted.CenterFit(XpRect(0, 0, box.width, box.height));
        // Only the size of the fitted rectangle matters, not its position; a thumbnail that
        // already has that size is not resampled.
        if (fitted.Width() != picture->Width() || fitted.Height() != picture->Height()) {
            *result = ResizePixmapBGR24(picture.Get(), fitted.Width(), fitted.Height());
            if (XpFailed(*result))
                return XpSharedPtr<XpPixmapBase>();
        }
        *result = XP_OK;
        return picture;
    }
    StopProgress progress(stop);
    // Reached when the file has no usable embedded thumbnail. This read can be long, so it gets
    // the stop flag.
    picture = XpSharedPtr<XpPixmapBase>(reader->ReadImageFit(path, box, &progress, true, true));
    if (!picture || picture->IsEmpty()) {
        *result = reader->GetLastError();
        return XpSharedPtr<XpPixmapBase>();
    }
    *result = XP_OK;
    return picture;
}

// Loops until the stop is set, taking one pending path per round. The exit code is the result of
// the last MakeThumbnail, or XP_OK if none ran.
unsigned NkiProgressObserver::ThumbnailThread()
{
    XpResult result = XP_OK;
    while (!m_stop.load(std::memory_order_acquire)) {
        const XpString path = GetPendingPath();
        if (path.IsEmpty()) {
            WaitForThumbnailWork();
            continue;
        }
        XpSize box = GetThumbnailBoxSize();
        // MakeThumbnail refuses an empty box, so a frame without a size yet gets a 120 by 120
        // picture.
        if (box.width <= 0 || box.height <= 0)
            box = XpSize(kDefaultBoxSide, kDefaultBoxSide);
        const XpSharedPtr<XpPixmapBase> picture = MakeThumbnail(path, box, &m_stop, &result);
        // A file that gives no picture leaves the previous one on screen.
        if (picture) {
            // Stored before the repaint is requested, so that the paint finds the new picture.
            SetPicture(picture);
            InvalidatePicture();
        }
        // Only the newest file counts: one handed over meanwhile is dropped.
        SetPendingPath(L"");
    }
    return static_cast<unsigned>(result);
}

unsigned NkiProgressObserver::ThumbnailThreadEntry(void* observer)
{
    if (!observer)
        return XP_E_INVALID_HANDLE;
    return static_cast<NkiProgressObserver*>(observer)->ThumbnailThread();
}

bool NkiProgressObserver::NotifyCallback(XpSharedPtr<XfNotification> notification, void* observer)
{
    // The pointer went through void*, so it must be cast back to the very type that was passed to
    // SetCallbacks; with two bases, another type could give a wrong address.
    return static_cast<NkiProgressObserver*>(observer)->OnViewNotify(notification);
}

int NkiProgressObserver::RefreshCallback(void* observer)
{
    static_cast<NkiProgressObserver*>(observer)->OnViewRefresh();
    return 0;
}
