// CounterTable: a hashed table of counter sets with 16-way buckets.
//
// A counter set belongs to one context hash: a 16-bit check (the low 16 bits
// of the hash) and the 15 counters of a binary tree over one nibble, node k
// (1..15) being the partial nibble of the bit it predicts. Sixteen sets share
// a bucket and are ranked by recency, rank 0 the most recently selected.
//
// A bucket is 320 bytes, five cache lines:
//   header line (64 bytes), everything a select looks at, by rank r:
//     bytes  0..31  check of rank r (16 bits, little-endian, at 2r)
//     bytes 32..47  node-1 counter of rank r (0 = the set is empty)
//     bytes 48..63  slot of rank r, stored XOR r (so a zeroed header reads
//                   as rank r in slot r)
//   16 slots of 16 bytes: the counters of nodes 2..15 of one set at byte
//   offset k (bytes 0 and 1 unused). A set's slot never moves; a select
//   reorders only the header.
// So a select reads one line and the counters it hands out sit in one more.
// The buckets live in one block of 20 * 2^b + 64 bytes, aligned to 64 bytes
// inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/table_memory.h"
#include "models/bucket_select.h"

namespace kelvra {

// The set a select leaves at rank 0 of its bucket: node 1 lives in the
// bucket's header (its rank-0 byte), nodes 2..15 in the set's slot.
struct CounterSet {
  uint8_t* bucket = nullptr;
  uint8_t* slot = nullptr;

  uint8_t* nodeOne() const { return bucket + HEADER_NODE_ONE; }
  uint8_t* counter(int node) const { return node == 1 ? nodeOne() : slot + node; }
};

class CounterTable {
 public:
  CounterTable() = default;
  CounterTable(const CounterTable&) = delete;
  CounterTable& operator=(const CounterTable&) = delete;

  // Takes room for 2^indexBits zeroed sets from memory (once).
  void create(TableMemory& memory, int indexBits);

  // Finds or makes the set for context hash h and returns it; it is always
  // rank 0 of its bucket afterwards (see bucket_header for the rule). Starts
  // loading the set's slot, which the select itself does not read.
  CounterSet select(uint32_t h) {
    uint8_t* bucket = bucketFor(h);
    bool dropped;
#if defined(__SSE2__)
    const int slot = bucket_header::selectSse2(bucket, static_cast<uint16_t>(h & 0xFFFF), &dropped);
#else
    const int slot =
        bucket_header::selectPlain(bucket, static_cast<uint16_t>(h & 0xFFFF), &dropped);
#endif
    uint8_t* counters = bucket + BUCKET_HEADER_BYTES + slot * COUNTER_SLOT_BYTES;
    if (dropped) {
      std::memset(counters, 0, COUNTER_SLOT_BYTES);
    } else {
      __builtin_prefetch(counters);
    }
    return {bucket, counters};
  }

  // Asks the processor to start loading the header line of the bucket for h
  // (no effect on contents; select() is the same with or without it).
  void prefetch(uint32_t h) const { __builtin_prefetch(bucketFor(h)); }

  // The set now at rank 0 of a bucket.
  static CounterSet front(uint8_t* bucket) {
    return {bucket, bucket + BUCKET_HEADER_BYTES +
                        bucket_header::slotOfRank(bucket, 0) * COUNTER_SLOT_BYTES};
  }

  // Zeroes every set.
  void clear();

  // The first bucket.
  uint8_t* buckets() const { return buckets_; }
  uint8_t* bucketFor(uint32_t h) const {
    return buckets_ + static_cast<size_t>(h >> (32 - indexBits_) >> 4) * COUNTER_BUCKET_BYTES;
  }

  // The whole allocation (alignment slack included), for snapshots.
  uint8_t* block() const { return block_.data(); }
  size_t blockBytes() const { return block_.bytes(); }

  // Bytes taken by a table with the given number of index bits.
  static size_t bytesFor(int indexBits) {
    return COUNTER_BUCKET_BYTES * ((size_t{1} << indexBits) / BUCKET_SETS) + 64;
  }

 private:
  TableBlock block_;
  uint8_t* buckets_ = nullptr;
  int indexBits_ = 0;
};

}  // namespace kelvra
