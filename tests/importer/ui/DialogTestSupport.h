#pragma once
// What the dialog tests share: a user, a registry and a machine of the
// test's own with the build's language file, and a way to drive a modal
// dialog from inside its loop.

#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "importer/ui/UiControls.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "UiTestApplication.h"

inline XpString W(const std::string& text)
{
    return XpPathFromNative(text);
}

inline std::string N(const XpString& text)
{
    return XpNativePath(text);
}

class DialogTest : public ::testing::Test
{
protected:
    DialogTest()
    {
        UiTestApplication();
        XfLanguageResources::ReloadApplicationForTests();
    }
    ~DialogTest() override { XfLanguageResources::ReloadApplicationForTests(); }

    ScopedUserFolders user;
    ScopedSuiteRegistry registry;
    ScopedProgramDirectory program;
    FakeVolumes machine;
};

// Runs `driver` once the modal loop that `show` starts for `dialog` is
// running.  A driver that leaves the dialog open fails the test and cancels
// the dialog, so a broken test never hangs.
inline int RunModal(QDialog* dialog, const std::function<int()>& show, const std::function<void()>& driver)
{
    QTimer::singleShot(0, dialog, [dialog, driver] {
        driver();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the driver left the dialog open";
            dialog->reject();
        }
    });
    return show();
}

// Processes events until `done` holds or `seconds` passed; the answer is
// `done`.  Only a safety net against a hang, never a speed check.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Clicks the control with that id.
template <typename Button>
void Click(const QWidget* dialog, int id)
{
    Button* button = UiFindControl<Button>(dialog, id);
    ASSERT_NE(button, nullptr) << "control " << id;
    button->click();
}
