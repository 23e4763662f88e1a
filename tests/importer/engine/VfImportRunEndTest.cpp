/*
 * Runs a table of phases and run states through DecideRunEnd and compares each answer with the
 * expected end, so a change to the decision shows up as a named row.
 */
#include "importer/engine/VfImportRunEnd.h"

#include <gtest/gtest.h>

namespace {

// Rows fill this by position, so reordering the members, or the flags inside the state, would
// change what the rows mean; two swapped flags would still compile.
struct EndCase
{
    const char* name;
    VfRunPhase phase;
    // Precedence shows in the copies phase with rollback off: failed alone rolls back, failed plus
    // cancelled finishes, and adding stopped rolls back again.
    VfRunState state; // failed, cancelled, stopped, rollbackOnCancel
    // The phase matters as much as the flags: {false, true, false, true} rolls back during the
    // copies but finishes after them.
    VfRunEnd expected;
};

// Every way a phase can end.  A stop also cancels (the program sets both).
const EndCase kCases[] = {
    {"copies done", VfRunPhase::Copies, {false, false, false, true}, VfRunEnd::Finish},
    {"copies done, rollback off", VfRunPhase::Copies, {false, false, false, false}, VfRunEnd::Finish},
    {"copy failed", VfRunPhase::Copies, {true, false, false, false}, VfRunEnd::RollBack},
    {"copies cancelled, rollback on", VfRunPhase::Copies, {false, true, false, true}, VfRunEnd::RollBack},
    {"copies cancelled, rollback off", VfRunPhase::Copies, {false, true, false, false}, VfRunEnd::Finish},
    {"copy failed and cancelled, rollback off", VfRunPhase::Copies, {true, true, false, false}, VfRunEnd::Finish},
    {"copies stopped, rollback off", VfRunPhase::Copies, {false, true, true, false}, VfRunEnd::RollBack},
    {"copies stopped after a failure", VfRunPhase::Copies, {true, true, true, false}, VfRunEnd::RollBack},
    {"after the copies", VfRunPhase::AfterCopies, {false, false, false, true}, VfRunEnd::Finish},
    {"after the copies, cancelled", VfRunPhase::AfterCopies, {false, true, false, true}, VfRunEnd::Finish},
    {"after the copies, stopped", VfRunPhase::AfterCopies, {false, true, true, true}, VfRunEnd::FinishKeepingSources},
    {"question answered", VfRunPhase::Question, {false, false, false, false}, VfRunEnd::Finish},
    {"question, cancelled", VfRunPhase::Question, {false, true, false, true}, VfRunEnd::Finish},
    {"question, stopped", VfRunPhase::Question, {false, true, true, false}, VfRunEnd::FinishKeepingSources},
};

TEST(ImportRunEnd, EachPhaseEndsAsDecided)
{
    for (const EndCase& c : kCases) {
        // Names the row in a failure message; EXPECT_EQ does not end the test, so later rows still
        // run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, DecideRunEnd(c.phase, c.state));
    }
}

} // namespace
