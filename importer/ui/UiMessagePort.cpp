/*
 * Hands numbered messages from other threads to one handler on the user-interface thread, each
 * wrapped in a Qt event queued for a Receiver that is a child of the owner. Post and Send test the
 * receiver pointer and queue under m_lock, the same lock under which Close and Detach clear that
 * pointer. A sender on another thread then sleeps on a shared Reply until its event is destroyed.
 */
#include "importer/ui/UiMessagePort.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>

#include <condition_variable>

namespace {

// WM_APP + 0x3FFF is the last application message.
constexpr uint32_t kUiLastAppMessage = kUiWmApp + 0x3FFF;

} // namespace

QEvent::Type UiMessageEventType(uint32_t message)
{
    // The offset from WM_APP becomes the offset from Qt's first user type: 0x8005 gives
    // QEvent::User + 5, and 0xBFFF, the last number accepted, gives QEvent::User + 0x3FFF.
    if (message < kUiWmApp || message > kUiLastAppMessage)
        return QEvent::None;
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message - kUiWmApp));
}

// What a waiting sender learns: whether the handler ran, and its answer.  The
// event's destruction completes it, whether the event was delivered or
// dropped with its receiver, so the sender always wakes.
struct UiMessageEvent::Reply
{
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
    intptr_t result = 0;
};

UiMessageEvent::UiMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(UiMessageEventType(message)), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
}

UiMessageEvent::~UiMessageEvent()
{
    if (!m_reply)
        return;
    // Qt deletes a delivered event after the receiver has handled it, so ran and result are
    // already written when done turns true. A posted message has no reply and wakes nobody.
    const std::lock_guard lock(m_reply->lock);
    m_reply->done = true;
    m_reply->finished.notify_all();
}

class UiMessagePort::Receiver final : public QObject
{
public:
    Receiver(QObject* owner, std::shared_ptr<UiMessagePort> port) : QObject(owner), m_port(std::move(port)) {}
    ~Receiver() override { m_port->Detach(); }

    bool event(QEvent* e) override
    {
        auto* message = dynamic_cast<UiMessageEvent*>(e);
        if (!message)
            return QObject::event(e);
        // Runs with no port lock held, so the handler may itself post to the port or close it.
        const intptr_t result = m_port->m_handler(message->Message(), message->WParam(), message->LParam());
        if (message->m_reply) {
            const std::lock_guard lock(message->m_reply->lock);
            message->m_reply->ran = true;
            message->m_reply->result = result;
        }
        return true;
    }

private:
    // Keeps the port alive as long as the receiver exists. The port points back with a raw
    // pointer, so the two form no ownership cycle.
    std::shared_ptr<UiMessagePort> m_port;
};

std::shared_ptr<UiMessagePort> UiMessagePort::Create(QObject* owner, Handler handler)
{
    std::shared_ptr<UiMessagePort> port(new UiMessagePort());
    port->m_handler = std::move(handler);
    auto* receiver = new Receiver(owner, port);
    port->m_receiver = receiver;
    if (auto* dialog = qobject_cast<QDialog*>(owner)) {
        // A finished dialog runs no loop that would deliver, so its port
        // closes with it.
        const std::weak_ptr<UiMessagePort> weak = port;
        QObject::connect(dialog, &QDialog::finished, receiver, [weak] {
            if (const std::shared_ptr<UiMessagePort> p = weak.lock())
                p->Close();
        });
    }
    return port;
}

UiMessagePort::~UiMessagePort() = default;

bool UiMessagePort::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (UiMessageEventType(message) == QEvent::None)
        return false;
    const std::lock_guard lock(m_lock);
    if (!m_receiver)
        return false;
    // Queued while m_lock is held: the receiver's destructor has to take that lock in Detach, so
    // it cannot go between the test and the post. Qt owns the event from here.
    QCoreApplication::postEvent(m_receiver, new UiMessageEvent(message, wParam, lParam));
    return true;
}

bool UiMessagePort::Send(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result)
{
    if (UiMessageEventType(message) == QEvent::None)
        return false;
    std::shared_ptr<UiMessageEvent::Reply> reply;
    {
        std::unique_lock lock(m_lock);
        if (!m_receiver)
            return false;
        // On the receiver's own thread a wait would block the very thread that has to deliver. The
        // lock is released first because it is not recursive and the handler may call Post or
        // Close.
        if (m_receiver->thread() == QThread::currentThread()) {
            lock.unlock();
            const intptr_t r = m_handler(message, wParam, lParam);
            if (result)
                *result = r;
            return true;
        }
        auto* event = new UiMessageEvent(message, wParam, lParam);
        reply = std::make_shared<UiMessageEvent::Reply>();
        event->m_reply = reply;
        QCoreApplication::postEvent(m_receiver, event);
    }
    std::unique_lock lock(reply->lock);
    // m_lock is free by now, so Close can run during the wait. Testing done also covers an event
    // that was destroyed before the wait began.
    reply->finished.wait(lock, [&] { return reply->done; });
    if (reply->ran && result)
        *result = reply->result;
    return reply->ran;
}

void UiMessagePort::Close()
{
    Receiver* receiver = nullptr;
    {
        const std::lock_guard lock(m_lock);
        // A second call finds null here and removes nothing.
        receiver = m_receiver;
        m_receiver = nullptr;
    }
    // Dropping the queued messages completes every waiting send as "did not
    // run"; nothing can be queued after the pointer was cleared.
    if (receiver)
        QCoreApplication::removePostedEvents(receiver);
}

bool UiMessagePort::IsClosed() const
{
    const std::lock_guard lock(m_lock);
    return m_receiver == nullptr;
}

void UiMessagePort::Detach()
{
    // Clearing the pointer is enough: the QObject base destructor, which runs next, drops the
    // events still queued and so wakes their senders.
    const std::lock_guard lock(m_lock);
    m_receiver = nullptr;
}

void UiPumpPendingMessages()
{
    // Delivery goes by number, not by posting order: if 5003 was posted before 5001, 5001 is
    // handled first. Events of other types stay queued.
    for (uint32_t message = kUiWmApp + 5000; message <= kUiWmApp + 5010; ++message)
        QCoreApplication::sendPostedEvents(nullptr, UiMessageEventType(message));
}
