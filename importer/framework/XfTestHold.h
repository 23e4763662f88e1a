#pragma once
// A seam for tests of the whole program, which must stop a run at an exact
// moment.  LUMAROO_TEST_HOLD names an internal notification by its id, or
// "<id>/<id>" for the first one of the second id posted after one of the
// first; LUMAROO_TEST_HOLD_FIFO is a pipe.  The thread that posts that
// notification writes "held\n" to the pipe (waiting for a reader) and then
// waits until Release.  Without the variables nothing is held.

class XfNotification;

namespace XfTestHold {

// Called for every notification posted, on the posting thread.
void AtPost(const XfNotification& notification);
// Lets a held thread go on, and any later one pass.  Any thread.
void Release();

} // namespace XfTestHold
