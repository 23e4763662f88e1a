#pragma once
// A seam for tests of the whole program, which must find it stuck in a
// system call that nothing in the program can end, as on a card or a disk
// that stops answering.  LUMAROO_TEST_STALL names the point: "walk" (the
// preparation's walk of the card, on the main thread), "copy" (a copy with
// a block written and more to come) or "flush" (a batch of copies made
// durable); LUMAROO_TEST_STALL_FIFO is a pipe, which the test holds open
// for reading before the program starts.  The first thread at that point
// writes "stalled\n" to the pipe and then reads, for ever, a pipe of its
// own that nobody writes: a stop, a Cancel or a blocked signal cannot end
// that read.  Without the variables, or when the path is not a pipe with a
// reader, nothing stalls.  Only builds made for the tests have it
// (LUMAROO_TEST_SEAMS); elsewhere the calls do nothing.

enum class XpStallPoint {
    Walk,
    Copy,
    Flush,
};

namespace XpTestStall {

#ifdef LUMAROO_TEST_SEAMS
void At(XpStallPoint point);
#else
inline void At(XpStallPoint)
{
}
#endif

} // namespace XpTestStall
