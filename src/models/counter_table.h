// CounterTable: a hashed table of counter sets with 16-way buckets.
//
// A counter set is 17 bytes: a 16-bit check (little-endian, the low 16 bits
// of the context hash that owns it) followed by the 15 counters of a binary
// tree over one nibble; the counter of node k (1..15, the partial nibble of
// the bit it predicts) is at byte offset 1 + k. Sixteen consecutive sets form
// a bucket kept in most-recently-used order. The sets live in one block of
// 17 * 2^b + 64 bytes, aligned to 64 bytes inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/table_memory.h"

namespace kelvra {

inline constexpr int COUNTER_SET_BYTES = 17;
inline constexpr int BUCKET_SETS = 16;

class CounterTable {
 public:
  CounterTable() = default;
  ~CounterTable();
  CounterTable(const CounterTable&) = delete;
  CounterTable& operator=(const CounterTable&) = delete;

  // Takes 2^indexBits zeroed sets from memory (once).
  void create(TableMemory& memory, int indexBits);

  // Finds or makes the set for context hash h and returns it; it is always
  // the first set of its bucket afterwards. Sets that share the bucket may
  // move one place back; an empty set is claimed by writing the check; with
  // no hit the less valuable of the two oldest sets is dropped.
  uint8_t* select(uint32_t h);

  // Asks the processor to start loading the bucket for h (no effect on
  // contents; select() is the same with or without it).
  void prefetch(uint32_t h) const {
    const uint8_t* bucket =
        sets_ + static_cast<size_t>((h >> (32 - indexBits_)) & ~uint32_t{15}) * COUNTER_SET_BYTES;
    for (int offset = 0; offset < BUCKET_SETS * COUNTER_SET_BYTES; offset += 64) {
      __builtin_prefetch(bucket + offset);
    }
    __builtin_prefetch(bucket + BUCKET_SETS * COUNTER_SET_BYTES - 1);
  }

  // Like prefetch(), but only the first cache lines of the bucket, which
  // hold the most recently used sets.
  void prefetchHead(uint32_t h) const {
    const uint8_t* bucket =
        sets_ + static_cast<size_t>((h >> (32 - indexBits_)) & ~uint32_t{15}) * COUNTER_SET_BYTES;
    __builtin_prefetch(bucket);
    __builtin_prefetch(bucket + 64);
  }

  // Zeroes every set.
  void clear();

  uint8_t* sets() const { return sets_; }

  // The whole allocation (alignment slack included), for snapshots.
  uint8_t* block() const { return block_; }
  size_t blockBytes() const { return blockBytes_; }

  // Bytes taken by a table with the given number of index bits.
  static size_t bytesFor(int indexBits) {
    return COUNTER_SET_BYTES * (size_t{1} << indexBits) + 64;
  }

 private:
  TableMemory* memory_ = nullptr;
  uint8_t* block_ = nullptr;
  size_t blockBytes_ = 0;
  uint8_t* sets_ = nullptr;
  int indexBits_ = 0;
};

}  // namespace kelvra
