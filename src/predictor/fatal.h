// Fatal conditions and the one place model memory is taken from.
//
// The coder has no exceptions: a fatal condition prints its message on
// standard output and ends the process with a status. All model tables are
// taken once, zero-filled, through allocateZeroed(), which also counts the
// bytes so the memory figures of each level can be checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// Prints msg (a complete line, e.g. "Out of memory\n") to standard output,
// flushes it and ends the process with the given status.
[[noreturn]] void fatalExit(const char* msg, int status);

// "Out of memory\n", status 1.
[[noreturn]] void outOfMemory();

// Zero-filled block of the given size; on failure prints "Out of memory\n"
// and exits with status 1. Never returns null. The block lives until
// releaseZeroed() or the end of the process.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* block, size_t bytes);

// Total bytes handed out by allocateZeroed() (minus those released) since
// the last resetAllocationCount().
size_t allocatedBytes();
void resetAllocationCount();

}  // namespace kelvra
