// RunTable: a hashed table of run records with 16-way buckets.
//
// A run record (4 bytes) remembers the byte that last followed a context and
// how many times in a row it did: byte 0 the byte, byte 1 the count (0 = not
// in use, saturating at 255), bytes 2..3 a 16-bit check (little-endian, low
// 16 bits of the context hash). Buckets of 16 records are kept in
// most-recently-used order, like the counter sets of a CounterTable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/table_memory.h"

namespace kelvra {

inline constexpr int RUN_RECORD_BYTES = 4;

class RunTable {
 public:
  RunTable() = default;
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // Takes 2^runBits zeroed records (4 * 2^runBits bytes) from memory, once.
  void create(TableMemory& memory, int runBits);

  // Finds or makes the record for context hash h; it is the first record of
  // its bucket afterwards. With no hit, position 14 is dropped when its count
  // is strictly smaller than that of position 15, else position 15.
  uint8_t* select(uint32_t h);

  // Asks the processor to start loading the bucket for h.
  void prefetch(uint32_t h) const {
    const uint8_t* bucket =
        records_.data() +
        static_cast<size_t>((h >> (32 - runBits_)) & ~uint32_t{15}) * RUN_RECORD_BYTES;
    __builtin_prefetch(bucket);
    __builtin_prefetch(bucket + 16 * RUN_RECORD_BYTES - 1);
  }

  void clear();

  uint8_t* records() const { return records_.data(); }
  int runBits() const { return runBits_; }
  static size_t bytesFor(int runBits) { return RUN_RECORD_BYTES * (size_t{1} << runBits); }

 private:
  TableBlock records_;
  int runBits_ = 0;
};

// Records the byte c that followed the record's context: a different byte
// restarts the count, the same byte extends it up to 255.
inline void updateRunRecord(uint8_t* record, int c) {
  if (record[0] != c) record[1] = 0;
  record[0] = static_cast<uint8_t>(c);
  if (record[1] != 255) record[1]++;
}

// Evidence strength of a record: 2n for counts n up to 3, else n + 3.
inline uint32_t runStrength(const uint8_t* record) {
  uint32_t n = record[1];
  return n <= 3 ? 2 * n : n + 3;
}

}  // namespace kelvra
