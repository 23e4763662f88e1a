#pragma once
// A line the program under test writes to a pipe the test listens on: the
// test seams' "held" and "stalled", or a message of the log.

#include <string>

// The first line a writer puts in the pipe `fd`, which the test opened for
// reading before the writer came (a seam speaks only when someone listens).
// What came so far when the writer closed the pipe first, when `ended` (the
// writer's pidfd; -1 for none) became readable first, or after two minutes,
// a safety net against a hang only.
std::string ReadPipeLine(int fd, int ended = -1);
