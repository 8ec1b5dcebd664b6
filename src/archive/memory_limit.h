// The memory check every run makes before it takes its tables: the tables
// of the archive's level (and an image model when a member has the fax
// image length) against the limit, by default the machine's memory.
#pragma once

#include <cstdint>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

// The limit in force: `limit`, or the physical memory when it is 0.
uint64_t effectiveMemoryLimit(uint64_t limit);

// OK, or the status naming the need and the limit.
Status checkMemory(int level, bool faxMember, uint64_t limit);

}  // namespace kelvra
