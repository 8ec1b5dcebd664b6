#include "models/counter_table.h"

#include <cstring>

#include "base/huge_pages.h"
#include "models/state_table.h"

namespace kelvra {

namespace {

inline uint16_t readCheck(const uint8_t* set) {
  return static_cast<uint16_t>(set[0] | (set[1] << 8));
}

inline void writeCheck(uint8_t* set, uint16_t check) {
  set[0] = static_cast<uint8_t>(check);
  set[1] = static_cast<uint8_t>(check >> 8);
}

// The node-1 counter of a set; state 0 there marks the set as empty.
inline int nodeOne(const uint8_t* set) { return set[2]; }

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
  const int S = COUNTER_SET_BYTES;
  uint32_t first = (h >> (32 - indexBits_)) & ~uint32_t{15};
  uint16_t check = static_cast<uint16_t>(h & 0xFFFF);
  uint8_t* bucket = sets_ + static_cast<size_t>(first) * S;

  int hit = -1;
  for (int i = 0; i < BUCKET_SETS; i++) {
    uint8_t* set = bucket + i * S;
    if (readCheck(set) == check) {
      hit = i;
      break;
    }
    if (nodeOne(set) == 0) {
      writeCheck(set, check);
      hit = i;
      break;
    }
  }

  if (hit == 0) return bucket;
  if (hit > 0) {
    uint8_t moved[COUNTER_SET_BYTES];
    std::memcpy(moved, bucket + hit * S, S);
    std::memmove(bucket + S, bucket, static_cast<size_t>(hit) * S);
    std::memcpy(bucket, moved, S);
    return bucket;
  }

  // Full bucket: drop position 14 only if it is strictly less valuable than
  // position 15; the sets before the victim move up by one.
  int victim = replacementPriority(nodeOne(bucket + 14 * S)) <
                       replacementPriority(nodeOne(bucket + 15 * S))
                   ? 14
                   : 15;
  std::memmove(bucket + S, bucket, static_cast<size_t>(victim) * S);
  std::memset(bucket, 0, S);
  writeCheck(bucket, check);
  return bucket;
}

}  // namespace kelvra
