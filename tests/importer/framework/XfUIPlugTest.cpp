#include "importer/framework/XfUIPlug.h"
#include "FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

TEST(XfUIPlug, WithoutCallbacksNothingIsCalled)
{
    XfUIPlug plug;
    EXPECT_FALSE(plug.Notify(MakeInternal(1, false, false)));
    EXPECT_EQ(plug.Refresh(), 0);
}

// A callback that blocks a plug's caller while the owner replaces the
// callbacks: SetCallbacks returns only after the old callback has ended, so
// the owner may then free what the callback uses.
TEST(XfUIPlug, SetCallbacksWaitsForCallsInFlight)
{
    struct Shared
    {
        XfUIPlug* plug;
        std::latch* entered;
        int* data;
    };
    XfUIPlug plug;
    std::latch entered(1);
    Shared shared{&plug, &entered, new int(0)};
    auto notify = [](XpSharedPtr<XfNotification>, void* user) {
        auto* s = static_cast<Shared*>(user);
        s->entered->count_down();
        // The old refresh answers 1; once the owner has replaced the
        // callbacks, Refresh answers 0.
        while (s->plug->Refresh() == 1)
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            ++*s->data;
        return true;
    };
    auto refresh = [](void*) { return 1; };
    plug.SetCallbacks(notify, refresh, &shared);

    std::thread caller([&] { EXPECT_TRUE(plug.Notify(MakeInternal(1, false, false))); });
    entered.wait();
    plug.SetCallbacks(nullptr, nullptr, nullptr);
    delete shared.data;
    shared.data = nullptr;
    caller.join();

    EXPECT_FALSE(plug.Notify(MakeInternal(1, false, false)));
    EXPECT_EQ(plug.Refresh(), 0);
}

TEST(XfUIPlug, ACallbackMayReplaceTheCallbacks)
{
    XfUIPlug plug;
    auto first = [](XpSharedPtr<XfNotification>, void* user) {
        static_cast<XfUIPlug*>(user)->SetCallbacks(
            +[](XpSharedPtr<XfNotification>, void*) { return false; },
            nullptr, nullptr);
        return true;
    };
    plug.SetCallbacks(
        first, [](void*) { return 5; }, &plug);
    EXPECT_EQ(plug.Refresh(), 5);
    EXPECT_TRUE(plug.Notify(MakeInternal(1, false, false)));
    EXPECT_FALSE(plug.Notify(MakeInternal(1, false, false)));
    EXPECT_EQ(plug.Refresh(), 0);
}

} // namespace
