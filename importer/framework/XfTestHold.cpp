#include "importer/framework/XfTestHold.h"

#ifdef LUMAROO_TEST_SEAMS

#include "importer/framework/XfNotification.h"
#include "platform/files/XpScopedFd.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::chrono::milliseconds kResumeLook{10};

std::optional<int> ParseId(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

struct Hold
{
    std::mutex lock;
    std::condition_variable released;
    bool armed = false;
    std::optional<int> after; // the id that must come first, when given
    int id = 0;
    std::string fifo;
    bool afterSeen = false;
    bool done = false;
    bool isReleased = false;

    Hold()
    {
        const std::optional<std::string> wanted = XpEnvironment::Get("LUMAROO_TEST_HOLD");
        const std::optional<std::string> path = XpEnvironment::Get("LUMAROO_TEST_HOLD_FIFO");
        if (!wanted || !path || wanted->empty() || path->empty())
            return;
        const std::string_view text(*wanted);
        const size_t slash = text.find('/');
        const std::optional<int> last = ParseId(slash == std::string_view::npos ? text : text.substr(slash + 1));
        if (!last)
            return;
        if (slash != std::string_view::npos) {
            after = ParseId(text.substr(0, slash));
            if (!after)
                return;
        }
        id = *last;
        fifo = *path;
        armed = true;
    }
};

Hold& TheHold()
{
    static Hold hold;
    return hold;
}

} // namespace

namespace XfTestHold {

void AtPost(const XfNotification& notification)
{
    Hold& hold = TheHold();
    if (!hold.armed || notification.GetKind() != XfNotificationKindInternal)
        return;
    std::unique_lock lock(hold.lock);
    if (hold.done)
        return;
    if (hold.after && !hold.afterSeen) {
        hold.afterSeen = notification.GetId() == *hold.after;
        return;
    }
    if (notification.GetId() != hold.id)
        return;
    hold.done = true;
    lock.unlock();
    // Held only when a test listens: a run nobody would release goes on.
    if (XpFailed(XpWriteToListeningPipe(hold.fifo, "held\n")))
        return;
    lock.lock();
    // Removing the pipe is the test's word that it has acted at the moment
    // held; nothing wakes the wait for it, so the wait looks every few
    // milliseconds.
    while (!hold.released.wait_for(lock, kResumeLook, [&hold] { return hold.isReleased; })) {
        if (!PathExists(XpPathFromNative(hold.fifo), nullptr))
            return;
    }
}

void Release()
{
    Hold& hold = TheHold();
    if (!hold.armed)
        return;
    {
        const std::lock_guard lock(hold.lock);
        hold.isReleased = true;
    }
    hold.released.notify_all();
}

void AtMoment(std::string_view name, const std::atomic<bool>& released)
{
    // Read at each moment: a test may name it after another one passed.
    const std::optional<std::string> wanted = XpEnvironment::Get("LUMAROO_TEST_HOLD");
    const std::optional<std::string> path = XpEnvironment::Get("LUMAROO_TEST_HOLD_FIFO");
    if (!wanted || !path || *wanted != name || path->empty())
        return;
    if (XpFailed(XpWriteToListeningPipe(*path, "held\n")))
        return;
    while (!released.load(std::memory_order_acquire))
        released.wait(false, std::memory_order_acquire);
}

} // namespace XfTestHold

#endif // LUMAROO_TEST_SEAMS
