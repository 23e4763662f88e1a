#include "importer/ui/UiMessagePort.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "UiTestApplication.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFinished = kUiWmApp + 1;
constexpr uint32_t kAskUser = kUiWmApp + 2;
constexpr uint32_t kUpdate = kUiWmApp + 3;

// A send that must not hang: the answer of `send`, or a failure after a
// deadline far beyond any delivery.
bool SendWithin(std::future<bool>& pending)
{
    if (pending.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the send is still waiting";
        std::abort(); // a blocked worker cannot be joined
    }
    return pending.get();
}

} // namespace

TEST(UiMessagePort, PostsMadeBeforeTheLoopRunsAreDeliveredWhenItStarts)
{
    UiTestApplication();
    QDialog dialog;
    std::vector<uint32_t> seen;
    const auto port = UiMessagePort::Create(&dialog, [&](uint32_t message, uintptr_t wParam, intptr_t) {
        seen.push_back(message);
        if (message == kFinished)
            dialog.done(static_cast<int>(wParam));
        return intptr_t(0);
    });
    EXPECT_TRUE(port->Post(kUpdate));
    std::thread worker([&] {
        EXPECT_TRUE(port->Post(kUpdate));
        EXPECT_TRUE(port->Post(kFinished, 5));
    });
    worker.join();
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(dialog.exec(), 5);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kUpdate, kUpdate, kFinished}));
    // The finished dialog's port is closed.
    EXPECT_TRUE(port->IsClosed());
    EXPECT_FALSE(port->Post(kUpdate));
}

TEST(UiMessagePort, SendFromAWorkerRunsOnTheDialogsThreadAndReturnsTheAnswer)
{
    UiTestApplication();
    QDialog dialog;
    std::thread::id handlerThread;
    const auto port = UiMessagePort::Create(&dialog, [&](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        handlerThread = std::this_thread::get_id();
        if (message == kFinished)
            dialog.done(1);
        return static_cast<intptr_t>(wParam) + lParam;
    });
    intptr_t answer = 0;
    std::future<bool> sent = std::async(std::launch::async, [&] {
        const bool ran = port->Send(kAskUser, 40, 2, &answer);
        port->Post(kFinished);
        return ran;
    });
    dialog.exec();
    EXPECT_TRUE(SendWithin(sent));
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());

    // On the dialog's own thread the handler runs at once.
    const auto direct = UiMessagePort::Create(&dialog, [](uint32_t, uintptr_t w, intptr_t) { return intptr_t(w); });
    EXPECT_TRUE(direct->Send(kAskUser, 7, 0, &answer));
    EXPECT_EQ(answer, 7);
}

TEST(UiMessagePort, SendToAClosingDialogAnswersDidNotRunWithoutWaiting)
{
    UiTestApplication();
    QDialog dialog;
    int asked = 0;
    const auto port = UiMessagePort::Create(&dialog, [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == kAskUser)
            ++asked;
        if (message == kFinished)
            dialog.done(1); // the ask queued behind this message is never handled
        return intptr_t(1);
    });
    std::future<bool> sent = std::async(std::launch::async, [&] {
        // Finished first, then the question: the dialog closes before it
        // would reach the question.
        port->Post(kFinished);
        return port->Send(kAskUser, 0, 0);
    });
    // Let the worker queue both before the loop starts (were it slower, the
    // send would find the port closed, which answers the same).
    std::this_thread::sleep_for(100ms);
    dialog.exec();
    EXPECT_FALSE(SendWithin(sent));
    EXPECT_EQ(asked, 0);

    // A closed port answers at once, and so does a port whose dialog is gone.
    EXPECT_FALSE(port->Send(kAskUser, 0, 0));
    auto* gone = new QDialog;
    const auto orphan = UiMessagePort::Create(gone, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(1); });
    std::future<bool> waiting = std::async(std::launch::async, [&] { return orphan->Send(kAskUser, 0, 0); });
    // The send waits in the queue (no loop runs); deleting the dialog drops it.
    std::this_thread::sleep_for(100ms);
    delete gone;
    EXPECT_FALSE(SendWithin(waiting));
    EXPECT_TRUE(orphan->IsClosed());
    EXPECT_FALSE(orphan->Post(kUpdate));
}

TEST(UiMessagePort, MessagesOutsideTheApplicationRangeAreRefused)
{
    UiTestApplication();
    QDialog dialog;
    const auto port = UiMessagePort::Create(&dialog, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    for (const uint32_t message : {0u, 0x7FFFu, kUiWmApp + 0x4000})
        EXPECT_FALSE(port->Post(message)) << message;
    EXPECT_EQ(UiMessageEventType(kUiWmApp + 5), static_cast<QEvent::Type>(QEvent::User + 5));
}

TEST(UiMessagePort, PumpDeliversOnlyTheRangeOfPendingMessages)
{
    UiTestApplication();
    QDialog dialog;
    std::vector<uint32_t> seen;
    const auto port = UiMessagePort::Create(&dialog, [&](uint32_t message, uintptr_t, intptr_t) {
        seen.push_back(message);
        return intptr_t(0);
    });
    port->Post(kUpdate);
    port->Post(kUiWmApp + 5000);
    port->Post(kUiWmApp + 5010);
    port->Post(kUiWmApp + 5011);
    UiPumpPendingMessages();
    EXPECT_EQ(seen, (std::vector<uint32_t>{kUiWmApp + 5000, kUiWmApp + 5010}));
    QCoreApplication::sendPostedEvents(nullptr, 0);
    EXPECT_EQ(seen.size(), 4u);
}
