// Fatal conditions: the coder has no exceptions, so a fatal condition
// prints its message on standard output and ends the process with a status.
#pragma once

namespace kelvra {

// Prints msg (a complete line, e.g. "Out of memory\n") to standard output,
// flushes it and ends the process with the given status.
[[noreturn]] void fatalExit(const char* msg, int status);

// "Out of memory\n", status 1.
[[noreturn]] void outOfMemory();

}  // namespace kelvra
