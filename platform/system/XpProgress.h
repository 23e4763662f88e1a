#pragma once
// A process-wide count of the steps the program's work has taken: a block
// read or written by a copy, a file flushed, named or removed.  A watcher
// that must tell a run that moves from one stuck on its medium compares two
// readings; the count means nothing else.  A step is one relaxed atomic
// add: no system call, no lock.

#include <cstdint>

namespace XpProgress {

// Any thread.
void Step() noexcept;
uint64_t Steps() noexcept;

} // namespace XpProgress
