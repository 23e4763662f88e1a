#include "platform/system/XpTestStall.h"

#ifdef LUMAROO_TEST_SEAMS

#include "platform/files/XpScopedFd.h"
#include "platform/system/XpEnvironment.h"

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

std::optional<XpStallPoint> PointNamed(const std::string& name)
{
    if (name == "walk")
        return XpStallPoint::Walk;
    if (name == "copy")
        return XpStallPoint::Copy;
    if (name == "flush")
        return XpStallPoint::Flush;
    return std::nullopt;
}

struct Stall
{
    std::optional<XpStallPoint> point;
    std::string fifo;
    std::atomic<bool> done{false};

    Stall()
    {
        const std::optional<std::string> wanted = XpEnvironment::Get("LUMAROO_TEST_STALL");
        const std::optional<std::string> path = XpEnvironment::Get("LUMAROO_TEST_STALL_FIFO");
        if (!wanted || !path || path->empty())
            return;
        point = PointNamed(*wanted);
        fifo = *path;
    }
};

Stall& TheStall()
{
    static Stall stall;
    return stall;
}

// The thread keeps both ends: the read can never see data or an end.
[[noreturn]] void ReadForEver()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        // Without a pipe the thread still must not go on.
        for (;;)
            ::pause();
    }
    const XpScopedFd reading(ends[0]);
    const XpScopedFd writing(ends[1]);
    for (;;) {
        char byte = 0;
        (void)::read(reading.Get(), &byte, 1);
    }
}

} // namespace

namespace XpTestStall {

void At(XpStallPoint point)
{
    Stall& stall = TheStall();
    if (stall.point != point || stall.done.exchange(true))
        return;
    // Stalled only when a test listens: a run nobody would end goes on.
    if (XpFailed(XpWriteToListeningPipe(stall.fifo, "stalled\n")))
        return;
    ReadForEver();
}

} // namespace XpTestStall

#endif // LUMAROO_TEST_SEAMS
