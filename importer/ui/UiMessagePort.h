#pragma once
// Window messages between threads.  A dialog owns a port; worker threads hold
// the port (a shared pointer) and post to it, or send to it and wait.  Events
// go to a small object that lives with the dialog, so a post made before the
// dialog's loop runs waits in the queue until it starts.  A port that is
// closed (the dialog is ending) or whose dialog is gone drops posts and
// answers a send at once with "did not run", so no worker ever waits on a
// window that will not answer.

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

inline constexpr uint32_t kUiWmApp = 0x8000; // WM_APP

// The Qt event type that carries `message` (WM_APP .. WM_APP + 0x3FFF), or
// QEvent::None for a message outside that range.
QEvent::Type UiMessageEventType(uint32_t message);

// One window message.  A sent message carries its reply.
class UiMessageEvent : public QEvent
{
public:
    UiMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
    ~UiMessageEvent() override;

    uint32_t Message() const { return m_message; }
    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }

private:
    friend class UiMessagePort;
    struct Reply;

    uint32_t m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
    std::shared_ptr<Reply> m_reply; // only for a sent message
};

class UiMessagePort : public std::enable_shared_from_this<UiMessagePort>
{
public:
    // Handles one message on the user-interface thread; its answer is the
    // reply of a sent message.
    using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    // Created on the user-interface thread for `owner` (the dialog); the
    // handler runs only while the owner lives.  The port closes when the
    // owner is destroyed and, for a QDialog, when it finishes.
    static std::shared_ptr<UiMessagePort> Create(QObject* owner, Handler handler);
    ~UiMessagePort();
    UiMessagePort(const UiMessagePort&) = delete;
    UiMessagePort& operator=(const UiMessagePort&) = delete;

    // PostMessage: queues the message; false when the port is closed or the
    // message number is outside the application range.  Any thread.
    bool Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

    // SendMessage: runs the handler on the user-interface thread and waits
    // for it.  True when it ran (its answer in `result`); false at once when
    // the port is closed, and false as soon as the port closes or its dialog
    // goes while the message waits.  On the user-interface thread the
    // handler runs directly.
    bool Send(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result = nullptr);

    // From now on posts are dropped, and waiting and later sends answer "did
    // not run".  User-interface thread.
    void Close();
    bool IsClosed() const;

private:
    class Receiver;
    UiMessagePort() = default;
    void Detach(); // the receiver is being destroyed

    mutable std::mutex m_lock;
    Receiver* m_receiver = nullptr; // guarded by m_lock; null once closed
    Handler m_handler;              // user-interface thread only
};

// PumpPendingMessages: delivers the posted messages WM_APP + 5000 to
// WM_APP + 5010 that wait for the calling thread's objects.
void UiPumpPendingMessages();
