// The memory check every run makes before it takes its tables: the tables
// of the archive's level (and an image model when a member has the fax
// image length), with the other large buffers of the run, against the
// limit, by default the machine's memory.
#pragma once

#include <cstdint>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

// The limit in force: `limit`, or the physical memory when it is 0.
uint64_t effectiveMemoryLimit(uint64_t limit);

// The x86 filter's buffers for a member of `length` bytes, at most: the
// member and its image (the table, at most 65535 entries of 3 bytes, held
// twice while the image is made).
uint64_t x86BufferBytes(int64_t length);

// OK, or the status naming the need and the limit. `otherBytes`: the run's
// large buffers besides the tables (model threads' copies, x86 buffers).
Status checkMemory(int level, bool faxMember, uint64_t limit, uint64_t otherBytes = 0);

}  // namespace kelvra
