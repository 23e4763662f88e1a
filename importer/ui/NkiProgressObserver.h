#pragma once
// What the progress dialogs of an import have in common: a notification
// receiver that owns the dialog's progress view and a thumbnail thread that
// makes the picture of the file just imported.  No thread but the
// user-interface thread touches a widget: notifications become messages
// posted (or, for a question, sent) to the dialog.
//
// Order of life: a dialog's constructor ends with StartObserving, once every
// part the calls reach exists; a dialog's own destructor begins with
// StopObserving, before any of its parts goes.  Between the two, calls come
// from the dispatcher threads and the thumbnail thread at any time.

#include "importer/framework/XfNotification.h"
#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpRect.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/sync/XpCriticalSection.h"
#include "platform/text/XpString.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class XfNotificationManager;
class XfViewProgress;
class XpThread;

// The window messages of the progress dialogs.
enum : uint32_t {
    WM_IMPORTER_FINISHED = 0x8001, // posted: the run has ended
    WM_IMPORTER_ASK_USER = 0x8002, // sent: wParam points to the prompt's XpSharedPtr<XfNotification>
    WM_IMPORTER_UPDATE = 0x8003,   // posted: refresh the texts
};

// The view's side of the observer: what the progress view hands to the user
// interface through its plug.
template <typename T>
class UIAdapterForWin
{
public:
    virtual ~UIAdapterForWin() = default;
    // True when the notification was dealt with.
    virtual bool OnViewNotify(XpSharedPtr<XfNotification> notification) = 0;
    // After each change of the view's percentage.
    virtual void OnViewRefresh() = 0;

protected:
    XfViewProgress* m_view = nullptr; // owned by the observer
    XpString m_title;
    // Seconds since 1970 of the last posted refresh.
    std::atomic<int64_t> m_lastRefreshSecond{0};
};

class NkiProgressObserver : public IXfNotificationObserver, public UIAdapterForWin<NkiProgressObserver>
{
public:
    NkiProgressObserver();
    ~NkiProgressObserver() override;
    NkiProgressObserver(const NkiProgressObserver&) = delete;
    NkiProgressObserver& operator=(const NkiProgressObserver&) = delete;

    // Dispatcher threads.  An information prompt is answered 1; the file of
    // VfIdImportedFile becomes the pending thumbnail; VfIdDeletingSources
    // starts the deleting phase.  Nothing is marked handled.
    void OnNotify(XpSharedPtr<XfNotification> notification) override;

    // The destination folder, shown by the dialog.  Before the dialog runs.
    virtual void SetTitle(const XpString& title);
    const XpString& GetTitle() const { return m_title; }

    // The progress view to hand to the task manager's preparation.
    XfViewProgress* GetView() const { return m_view; }

    // The dialog's texts from the view; user-interface thread.
    virtual void UpdateTexts() = 0;
    virtual void PostUpdate() = 0;
    // The file whose thumbnail is wanted next; 0.
    [[nodiscard]] virtual XpResult SetCurrentFile(const XpString& path);
    // The client size of the thumbnail frame; any thread.
    virtual XpSize GetThumbnailBoxSize() = 0;
    virtual void PostFinished() = 0;
    // Asks for the thumbnail frame to be painted again; any thread.
    virtual void InvalidatePicture() = 0;

    XpString GetPendingPath() const;
    void SetPendingPath(const wchar_t* path);
    XpSharedPtr<XpPixmapBase> GetPicture() const;
    void SetPicture(XpSharedPtr<XpPixmapBase> picture);
    // Ends the thumbnail thread, waiting for a picture in the making.
    void StopThumbnailThread();

    bool IsDeletingPhase() const { return m_deletingPhase.load(std::memory_order_acquire); }

    // View callbacks (dispatcher threads).  The end of the run posts
    // WM_IMPORTER_FINISHED; the percentage posts a refresh at most once a
    // second up to 99 %, and at every change above.
    bool OnViewNotify(XpSharedPtr<XfNotification> notification) override;
    void OnViewRefresh() override;

    // One picture for the frame: the file's embedded thumbnail fitted into
    // `box`, else the picture itself read to fit it.  Null with the reader's
    // error (0x8600 for a file no reader takes) in `result`.  `stop` ends a
    // long read early.
    static XpSharedPtr<XpPixmapBase> MakeThumbnail(const XpString& path, XpSize box,
                                                   const std::atomic<bool>* stop, XpResult* result);

protected:
    // The dialog's last constructor step: starts the thumbnail thread, the
    // view and the deliveries.
    void StartObserving();
    // The dialog's first destructor step; once it returns no thread calls
    // into the dialog any more.  Idempotent.  A dialog that blocks a
    // dispatcher must stop doing so (mark itself closing) before calling it.
    void StopObserving();

    virtual unsigned ThumbnailThread();

private:
    // One poll interval, less when the stop wakes it.
    void WaitForThumbnailWork();
    void WakeThumbnailThread();
    static unsigned ThumbnailThreadEntry(void* observer);
    static bool NotifyCallback(XpSharedPtr<XfNotification> notification, void* observer);
    static int RefreshCallback(void* observer);

    std::atomic<bool> m_deletingPhase{false};
    XpSharedPtr<XpPixmapBase> m_picture;
    mutable XpCriticalSection m_pictureLock;
    XpString m_pendingPath;
    mutable XpCriticalSection m_pathLock;
    XpThread* m_thumbnailThread = nullptr;
    std::atomic<bool> m_stop{false};
    // Ends the thumbnail thread's wait between two looks at the pending
    // path early for the stop, which the dialog's closing would otherwise
    // wait out.  A new file waits for the next look: waking for each one
    // would cost a wake-up per copied file.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_woken = false;
    // The manager registered with, kept for the removal.
    XfNotificationManager* m_manager = nullptr;
    bool m_observing = false;
};
