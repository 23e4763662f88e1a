#pragma once
// A seam for tests of the whole program, which must stop a run at an exact
// moment.  LUMAROO_TEST_HOLD names an internal notification by its id, or
// "<id>/<id>" for the first one of the second id posted after one of the
// first; LUMAROO_TEST_HOLD_FIFO is a pipe, which the test holds open for
// reading before the program starts.  The thread that posts that
// notification writes "held\n" to the pipe and then waits until Release (a
// stop or a Cancel), or until the test removes the pipe, which lets the run
// go on from that moment.  Without the variables, or when the path is not a
// pipe with a reader, nothing is held.  Only builds made for the tests have it
// (LUMAROO_TEST_SEAMS); elsewhere the calls do nothing.
//
// A moment that no notification marks is named by a word instead
// (AtMoment): the thread that reaches it writes "held\n" to the pipe and
// waits until the flag it is given, the run's stop, is set.

#include <atomic>
#include <string_view>

class XfNotification;

namespace XfTestHold {

#ifdef LUMAROO_TEST_SEAMS
// Called for every notification posted, on the posting thread.
void AtPost(const XfNotification& notification);
// Lets a held thread go on, and any later one pass.  Any thread.
void Release();
// Whoever sets `released` must notify it (std::atomic::notify_all).
void AtMoment(std::string_view name, const std::atomic<bool>& released);
#else
inline void AtPost(const XfNotification&) {}
inline void Release() {}
inline void AtMoment(std::string_view, const std::atomic<bool>&) {}
#endif

} // namespace XfTestHold
