// Linked into every test program: the process-wide settings that the
// programs' `main` applies, so that code under test runs as it does there
// (a write to a child that died fails with EPIPE instead of ending the run).
#include "platform/system/XpSystem.h"

namespace {

const bool g_applied = [] {
    ApplyProcessDefaults();
    return true;
}();

} // namespace
