/*
 * Tests the application object that ends the chain of notification receivers, along with the free
 * functions and prompts that depend on it. OnNotify is first driven directly through a table, then
 * through the manager with a newer observer in front. The other tests install an application for a
 * scope, give it a registry key and check the registry helpers and the remembered answers of
 * prompts. The installed application is shared by the whole process, so a test must leave none
 * behind.
 */
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotificationWithPrompt.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "platform/registry/XpRegistry.h"
#include "platform/support/PrintXpString.h"
#include "FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

// Counts the plug's notify calls.
bool CountingNotify(XpSharedPtr<XfNotification>, void* userData)
{
    ++*static_cast<std::atomic<int>*>(userData);
    return true;
}

TEST(XfApplication, OnNotifyPassesKindsToThePlugAndMarksHandled)
{
    struct Row
    {
        int kind;
        bool handledBefore;
        bool cancelled;
        bool toPlug;
        bool handledAfter;
    };
    // Kinds 0 and 6 reach the plug even when already handled, kinds 1 and 2 only while unhandled.
    // Kind 7 does not reach it but is marked handled all the same. A cancelled notification is
    // neither passed on nor marked, as the last two rows show.
    const Row rows[] = {
        {0, false, false, true, true},
        {0, true, false, true, true},
        {6, true, false, true, true},
        {1, false, false, true, true},
        {1, true, false, false, true},
        {2, false, false, true, true},
        {2, true, false, false, true},
        {5, true, false, false, true},
        {7, false, false, false, true},
        {0, false, true, false, false},
        {2, false, true, false, false},
    };
    XfApplication application;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " handled " << row.handledBefore << " cancelled "
                                        << row.cancelled);
        std::atomic<int> calls{0};
        // calls lives for one row only, so the pointer is replaced before the next OnNotify and
        // cleared after the loop.
        application.SetCallbacks(&CountingNotify, nullptr, &calls);
        XpSharedPtr<XfNotification> notification(new KindNotification(row.kind, 1));
        EXPECT_EQ(XP_OK, notification->SetHandled(row.handledBefore));
        if (row.cancelled) {
            EXPECT_EQ(XP_OK, notification->SetCancelled());
        }
        application.OnNotify(notification);
        EXPECT_EQ(calls == 1, row.toPlug);
        EXPECT_EQ(notification->IsHandled(), row.handledAfter);
    }
    application.SetCallbacks(nullptr, nullptr, nullptr);
}

// Registered when made, the application is the oldest receiver and so the
// last one called: a plain notification that nobody before it handled ends
// there, handed to its plug and marked handled.
TEST(XfApplication, IsTheLastReceiverOfItsManager)
{
    XfApplication application;
    XfScopedApplication installed(&application);
    std::atomic<int> calls{0};
    application.SetCallbacks(&CountingNotify, nullptr, &calls);
    CallLog log;
    // Lets the test wait for delivery instead of relying on it being over when XfPostNotification
    // returns. Only the notification with id 2 opens it.
    std::latch passed(1);
    RecordingObserver newer("newer", log, [&](const XpSharedPtr<XfNotification>& n) {
        if (n->GetId() == 2)
            passed.count_down();
    });
    application.GetNotificationManager().AddObserver(&newer);

    XpSharedPtr<XfNotification> notification = MakeInternal(1, false, false);
    XfPostNotification(notification);
    // The next notification reaches the newer receiver only after the
    // application's call for the first has ended.
    XfPostNotification(MakeInternal(2, false, true));
    passed.wait();
    // At least one and not exactly one: the latch opens in the newer observer, before the
    // application's turn, so the second notification may or may not have been counted by now.
    EXPECT_GE(calls.load(), 1);
    EXPECT_TRUE(notification->IsHandled());
    EXPECT_EQ(log.Joined(), "newer,newer");
    // The observer and the counter are declared after the application and so are destroyed before
    // it. It has to let go of both first.
    application.GetNotificationManager().RemoveObserver(&newer);
    application.SetCallbacks(nullptr, nullptr, nullptr);
}

TEST(XfApplication, InstalledApplicationAndItsFreeFunctions)
{
    // Holds only if tests that ran earlier in the same process have uninstalled their
    // applications.
    EXPECT_EQ(XfGetApplication(), nullptr);
    EXPECT_EQ(XfGetNotificationManager(), nullptr);
    // Without an application a prompt is answered Cancel, never left waiting.
    XpSharedPtr<XfNotification> orphan = MakeInternal(0, true, false);
    XfPostNotification(orphan);
    EXPECT_EQ(orphan->WaitForReply(-1), XP_OK);
    EXPECT_EQ(orphan->GetReply(), 2);
    {
        XfApplication application;
        XfScopedApplication installed(&application);
        EXPECT_EQ(XfGetApplication(), &application);
        EXPECT_EQ(XfGetNotificationManager(), &application.GetNotificationManager());
        EXPECT_TRUE(XfIsSystemSupported());
        EXPECT_FALSE(application.GetPathConverter().IsNull());
        EXPECT_EQ(application.Reserved1(nullptr), XP_E_FAIL);
        EXPECT_EQ(application.Reserved2(nullptr), XP_E_FAIL);
    }
    EXPECT_EQ(XfGetApplication(), nullptr);
    {
        // An application destroyed while installed uninstalls itself.
        auto* application = new XfApplication;
        // Installing does not take ownership, so the delete below stays with the caller.
        XfSetApplication(application);
        delete application;
        EXPECT_EQ(XfGetApplication(), nullptr);
    }
}

TEST(XfApplication, RegistryHelpers)
{
    // Declared first, so that it outlives the application that works on it.
    ScopedSuiteRegistry registry;
    XfApplication application;
    XfScopedApplication installed(&application);
    // Without a key of its own the application's subkeys are not there.
    EXPECT_EQ(XfOpenAppSubKeyForRead(L"CheckFlags"), nullptr);

    // The first path is the suite's key, the second the application's own key below it. The subkey
    // helpers can open something only once both are set.
    ASSERT_EQ(application.SetRegistryKey(L"Software/Vexa Corporation/Lumaroo", L"Importer/DCF"), XP_OK);
    EXPECT_EQ(application.GetRegistryBasePath(), XpString(L"Software/Vexa Corporation/Lumaroo"));
    EXPECT_EQ(application.GetApplicationKeyName(), XpString(L"Importer/DCF"));
    // The caller owns the returned key and gives it up with XpRegistry::Destroy, as it does with
    // the two keys opened further down.
    XpRegistry* flags = XfOpenAppSubKeyForWrite(L"CheckFlags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->WriteDword(L"Number", 7), XP_OK);
    EXPECT_EQ(flags->WriteString(L"Text", L"seven"), XP_OK);
    uint32_t number = 0;
    unsigned unsignedNumber = 0;
    XpString text;
    // flag and list start with values that a careless failed read would overwrite. Reading an
    // absent value returns false and leaves the output alone, so flag stays true and list keeps
    // its one entry.
    bool flag = true;
    std::vector<XpString> list{L"kept"};
    EXPECT_TRUE(XfReadRegistryDword(flags, L"Number", &number));
    EXPECT_TRUE(XfReadRegistryUnsigned(flags, L"Number", &unsignedNumber));
    EXPECT_TRUE(XfReadRegistryString(flags, L"Text", &text));
    EXPECT_FALSE(XfReadRegistryBool(flags, L"Missing", &flag));
    EXPECT_FALSE(XfReadRegistryStringList(flags, L"Missing", &list));
    // A null key, which is what the open helper returned before the application had a key, counts
    // as a failed read. number keeps the 7 read earlier.
    EXPECT_FALSE(XfReadRegistryDword(nullptr, L"Number", &number));
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(unsignedNumber, 7u);
    EXPECT_EQ(text, XpString(L"seven"));
    EXPECT_TRUE(flag);
    EXPECT_EQ(list.size(), 1u);
    XpRegistry::Destroy(flags);

    // The machine key of the importer names its version: the user key is
    // opened below it; the suite key has none.
    XpRegistry* machine = XfOpenMachineKeyForRead(L"Importer/DCF", true);
    ASSERT_NE(machine, nullptr);
    // The true passed above adds the version, which gives a path ending in Importer/DCF/1.0. With
    // false, the user key below ends at Importer/DCF. Both sides are normalized, so only the keys
    // themselves are compared.
    EXPECT_EQ(XpRegistry::NormalizePath(machine->GetPath()),
              XpRegistry::NormalizePath(L"Software/Vexa Corporation/Lumaroo/Importer/DCF/1.0"));
    XpRegistry::Destroy(machine);
    XpRegistry* user = XfOpenUserKeyForWrite(L"Importer/DCF", false);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(XpRegistry::NormalizePath(user->GetPath()),
              XpRegistry::NormalizePath(L"Software/Vexa Corporation/Lumaroo/Importer/DCF"));
    XpRegistry::Destroy(user);
}

TEST(XfNotificationWithPrompt, StyleTitleAndRememberedAnswer)
{
    ScopedSuiteRegistry registry;
    XfApplication application;
    XfScopedApplication installed(&application);
    auto make = [] {
        return new XfNotificationInformation(XpSharedPtr<XfDocument>(), XpSharedPtr<XfObject>(), 0,
                                             XpSharedPtr<XfObject>());
    };
    XpSharedPtr<XfNotificationInformation> prompt(make());
    // The style has a kept part, 0x1000, and a part that SetStyle replaces. SetStyle(0x0002) leads
    // to 0x1002, and SetStyle(0x2003) to 0x1003 because its 0x2000 is dropped. The return value is
    // the argument as given, not the resulting style.
    EXPECT_EQ(prompt->GetStyle(), 0x1001);
    EXPECT_EQ(prompt->SetStyle(0x0002), 0x0002);
    EXPECT_EQ(prompt->GetStyle(), 0x1002);
    EXPECT_EQ(prompt->SetStyle(0x2003), 0x2003);
    EXPECT_EQ(prompt->GetStyle(), 0x1003); // the kept group is not taken from the argument
    EXPECT_TRUE(prompt->GetMessage().IsEmpty());
    EXPECT_TRUE(prompt->GetDetails().IsEmpty());
    EXPECT_TRUE(prompt->GetCheckName().IsEmpty());
    EXPECT_TRUE(prompt->GetTitle().IsEmpty()); // no string file names the application

    // Without a check name nothing is remembered, and without the
    // application's key neither.
    EXPECT_FALSE(prompt->IsCheckSet());
    prompt->SetCheckName(L"DeleteSources");
    // This has no effect yet, as the application has no key to store the answer under. The call is
    // therefore repeated once SetRegistryKey has succeeded.
    prompt->SetCheck(true);
    EXPECT_FALSE(prompt->IsCheckSet());

    ASSERT_EQ(application.SetRegistryKey(L"Software/Vexa Corporation/Lumaroo", L"Importer"), XP_OK);
    prompt->SetCheck(true);
    // A second prompt with the same check name sees the answer, and clearing it there shows in the
    // first one too. The answer belongs to the name in the registry, not to the prompt object.
    XpSharedPtr<XfNotificationInformation> again(make());
    again->SetCheckName(L"DeleteSources");
    EXPECT_TRUE(again->IsCheckSet());
    again->SetCheck(false);
    EXPECT_FALSE(prompt->IsCheckSet());
}

} // namespace
