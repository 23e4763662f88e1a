#pragma once
// The one QApplication of a user-interface test binary, made on first use
// the way the importer makes its own, on the offscreen platform unless the
// caller chose another, and kept until the process ends.

#include "importer/ui/UiApplication.h"

#include <cstdlib>

inline QApplication* UiTestApplication()
{
    // Never destroyed: at exit Qt's own statics (the input-device list, the
    // post routines of the file-system model) are gone before a static
    // application would be, and destroying it then reads freed memory.
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return UiCreateApplication("test_importer_ui").release();
    }();
    return application;
}
