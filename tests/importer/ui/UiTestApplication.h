#pragma once
// The one QApplication of a user-interface test binary, made on first use
// the way the importer makes its own, on the offscreen platform unless the
// caller chose another.

#include "importer/ui/UiApplication.h"

#include <cstdlib>

inline QApplication* UiTestApplication()
{
    static std::unique_ptr<QApplication> application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return UiCreateApplication("test_importer_ui");
    }();
    return application.get();
}
