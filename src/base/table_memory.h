// The one place model memory is taken from.
//
// All model tables are taken once, zero-filled, through allocateZeroed(),
// which also counts the bytes so the memory figures of each level can be
// checked. Large tables are placed so that huge pages can back them.
#pragma once

#include <cstddef>

namespace kelvra {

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
