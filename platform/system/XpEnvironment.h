#pragma once
// The environment variables the system reads, taken once.  glibc's getenv is
// not safe against a concurrent setenv, and the libraries read variables on
// worker threads (the volume watchdog), so every library read goes through a
// copy taken before any thread starts.
//
// The copy holds HOME, TMPDIR, LANG, LANGUAGE and every variable whose name
// starts with XDG_, LUMAROO_ or LC_; other names always read as unset.

#include <optional>
#include <string>

namespace XpEnvironment {

// Takes the copy unless one was taken already.  `main` calls it before
// starting any thread; a program that does not gets one at the first read.
void Snapshot();

// The variable's value in the copy, or nothing when it was unset.
std::optional<std::string> Get(const char* name);

// Tests change variables with setenv and then take a new copy through this
// call, so that no test silently runs against the real machine's values.
void RefreshForTests();

} // namespace XpEnvironment
