#include "models/counter_table.h"

#include <cstring>

#include "base/huge_pages.h"
#include "models/bucket_select.h"
#include "models/state_table.h"

namespace kelvra {

namespace {

// The node-1 counter of a set; state 0 there marks the set as empty.
inline int nodeOne(const uint8_t* set) { return set[2]; }

// Counter sets: the check in bytes 0..1 (little-endian). A full bucket drops
// position 14 only if it is strictly less valuable than position 15.
struct CounterSetTraits {
  static constexpr int kBytes = COUNTER_SET_BYTES;
  static uint16_t check(const uint8_t* set) { return static_cast<uint16_t>(set[0] | (set[1] << 8)); }
  static void setCheck(uint8_t* set, uint16_t c) {
    set[0] = static_cast<uint8_t>(c);
    set[1] = static_cast<uint8_t>(c >> 8);
  }
  static bool empty(const uint8_t* set) { return nodeOne(set) == 0; }
  static int victim(const uint8_t* bucket) {
    return replacementPriority(nodeOne(bucket + 14 * kBytes)) <
                   replacementPriority(nodeOne(bucket + 15 * kBytes))
               ? 14
               : 15;
  }
};

}  // namespace

CounterTable::~CounterTable() {
  if (memory_ != nullptr) memory_->release(block_, blockBytes_);
}

void CounterTable::create(TableMemory& memory, int indexBits) {
  memory_ = &memory;
  indexBits_ = indexBits;
  blockBytes_ = bytesFor(indexBits);
  block_ = static_cast<uint8_t*>(memory.allocate(blockBytes_));
  adviseHugePages(block_, blockBytes_);
  uintptr_t address = reinterpret_cast<uintptr_t>(block_);
  sets_ = block_ + ((64 - (address & 63)) & 63);
}

void CounterTable::clear() { std::memset(block_, 0, blockBytes_); }

uint8_t* CounterTable::select(uint32_t h) {
  uint32_t first = (h >> (32 - indexBits_)) & ~uint32_t{15};
  uint8_t* bucket = sets_ + static_cast<size_t>(first) * COUNTER_SET_BYTES;
  return selectInBucket<CounterSetTraits>(bucket, static_cast<uint16_t>(h & 0xFFFF));
}

}  // namespace kelvra
