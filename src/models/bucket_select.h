// The selects of the hashed tables' 16-way buckets.
//
// selectInBucket: a bucket of 16 elements kept in most-recently-used order by
// moving the elements, each element opening with a 16-bit check (the run
// records of a RunTable).
//
// The element found for a check (or the first empty one, which is claimed
// by writing the check) moves to the front and the elements before it move
// one place back; with neither, a victim among the two oldest is dropped,
// the elements before it move back and a zeroed element with the check
// takes the front. The element layout comes from Traits:
//   kBytes             element size
//   check(e)           the element's 16-bit check
//   setCheck(e, c)     writes it
//   empty(e)           true for an element never used
//   victim(bucket)     14 or 15: which of the two oldest to drop
//
// bucket_header: the same rule for a CounterTable bucket, whose sets stay in
// fixed slots while a 64-byte header keeps, by recency rank, each set's
// check, node-1 counter and slot (layout in counter_table.h). A vector
// version and a plain one, which must agree byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "models/state_table.h"

namespace kelvra {

inline constexpr int BUCKET_ELEMENTS = 16;

inline constexpr int BUCKET_SETS = 16;
inline constexpr int BUCKET_HEADER_BYTES = 64;
inline constexpr int HEADER_CHECKS = 0;
inline constexpr int HEADER_NODE_ONE = 32;
inline constexpr int HEADER_ORDER = 48;
inline constexpr int COUNTER_SLOT_BYTES = 16;
inline constexpr int COUNTER_BUCKET_BYTES = BUCKET_HEADER_BYTES + BUCKET_SETS * COUNTER_SLOT_BYTES;

template <class Traits>
inline uint8_t* selectInBucket(uint8_t* bucket, uint16_t check) {
  constexpr int S = Traits::kBytes;
  int hit = -1;
  for (int i = 0; i < BUCKET_ELEMENTS; i++) {
    uint8_t* e = bucket + i * S;
    if (Traits::check(e) == check) {
      hit = i;
      break;
    }
    if (Traits::empty(e)) {
      Traits::setCheck(e, check);
      hit = i;
      break;
    }
  }

  if (hit == 0) return bucket;
  if (hit > 0) {
    uint8_t moved[static_cast<size_t>(S)];
    std::memcpy(moved, bucket + hit * S, S);
    std::memmove(bucket + S, bucket, static_cast<size_t>(hit) * S);
    std::memcpy(bucket, moved, S);
    return bucket;
  }

  const int victim = Traits::victim(bucket);
  std::memmove(bucket + S, bucket, static_cast<size_t>(victim) * S);
  std::memset(bucket, 0, S);
  Traits::setCheck(bucket, check);
  return bucket;
}

namespace bucket_header {

inline int slotOfRank(const uint8_t* header, int rank) {
  return header[HEADER_ORDER + rank] ^ rank;
}

inline uint16_t checkOfRank(const uint8_t* header, int rank) {
  return static_cast<uint16_t>(header[HEADER_CHECKS + 2 * rank] |
                               (header[HEADER_CHECKS + 2 * rank + 1] << 8));
}

inline void writeCheck(uint8_t* header, int rank, uint16_t check) {
  header[HEADER_CHECKS + 2 * rank] = static_cast<uint8_t>(check);
  header[HEADER_CHECKS + 2 * rank + 1] = static_cast<uint8_t>(check >> 8);
}

// A full bucket gives up rank 14 only if it is strictly less valuable.
inline int victimRank(const uint8_t* header) {
  return replacementPriority(header[HEADER_NODE_ONE + 14]) <
                 replacementPriority(header[HEADER_NODE_ONE + 15])
             ? 14
             : 15;
}

// Finds rank r of the first set whose check is `check` or that is empty
// (claiming it by writing the check); with neither, drops rank 14 if its
// node-1 counter is strictly less valuable than that of rank 15, else rank
// 15, and gives its slot to a new empty set with the check. That set then
// moves to rank 0 and ranks 0..r-1 move one rank back. Returns the slot of
// rank 0 afterwards; *dropped tells whether it held a dropped set (whose
// counters the caller zeroes).
inline int selectPlain(uint8_t* header, uint16_t check, bool* dropped) {
  *dropped = false;
  int rank = -1;
  for (int r = 0; r < BUCKET_SETS; r++) {
    if (checkOfRank(header, r) == check || header[HEADER_NODE_ONE + r] == 0) {
      rank = r;
      break;
    }
  }
  uint8_t nodeOne = 0;
  if (rank >= 0) {
    nodeOne = header[HEADER_NODE_ONE + rank];
  } else {
    rank = victimRank(header);
    *dropped = true;
  }
  const int slot = slotOfRank(header, rank);
  if (rank == 0) {
    if (checkOfRank(header, 0) != check) writeCheck(header, 0, check);
    return slot;
  }
  for (int r = rank; r > 0; r--) {
    writeCheck(header, r, checkOfRank(header, r - 1));
    header[HEADER_NODE_ONE + r] = header[HEADER_NODE_ONE + r - 1];
    header[HEADER_ORDER + r] = static_cast<uint8_t>(slotOfRank(header, r - 1) ^ r);
  }
  writeCheck(header, 0, check);
  header[HEADER_NODE_ONE] = nodeOne;
  header[HEADER_ORDER] = static_cast<uint8_t>(slot);
  return slot;
}

#if defined(__SSE2__)
// selectPlain with one compare over all 16 checks and one over the node-1
// counters, and the ranks moved back lane-wise in registers.
inline int selectSse2(uint8_t* header, uint16_t check, bool* dropped) {
  const __m128i rankBytes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i lowRanks = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i highRanks = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  __m128i* lines = reinterpret_cast<__m128i*>(header);
  const __m128i checksLow = _mm_load_si128(lines + 0);
  const __m128i checksHigh = _mm_load_si128(lines + 1);
  const __m128i nodeOnes = _mm_load_si128(lines + 2);
  const __m128i order = _mm_load_si128(lines + 3);

  const __m128i wanted = _mm_set1_epi16(static_cast<short>(check));
  const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_packs_epi16(_mm_cmpeq_epi16(checksLow, wanted), _mm_cmpeq_epi16(checksHigh, wanted))));
  const unsigned empties =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(nodeOnes, _mm_setzero_si128())));
  const unsigned found = hits | empties;

  *dropped = found == 0;
  int rank;
  int nodeOne = 0;
  if (found != 0) {
    rank = __builtin_ctz(found);
    nodeOne = header[HEADER_NODE_ONE + rank];
    if (rank == 0) {
      if ((hits & 1) == 0) writeCheck(header, 0, check);
      return slotOfRank(header, 0);
    }
  } else {
    rank = victimRank(header);
  }
  const int slot = slotOfRank(header, rank);

  // Ranks 0..rank-1 move one back (lanes 1..rank take their left neighbour),
  // lane 0 takes the selected set, lanes past rank keep theirs.
  const __m128i moveBytes = _mm_cmplt_epi8(rankBytes, _mm_set1_epi8(static_cast<char>(rank + 1)));
  const __m128i moveLow = _mm_cmplt_epi16(lowRanks, _mm_set1_epi16(static_cast<short>(rank + 1)));
  const __m128i moveHigh = _mm_cmplt_epi16(highRanks, _mm_set1_epi16(static_cast<short>(rank + 1)));
  auto blend = [](__m128i take, __m128i moved, __m128i kept) {
    return _mm_or_si128(_mm_and_si128(take, moved), _mm_andnot_si128(take, kept));
  };
  const __m128i newLow = _mm_or_si128(_mm_slli_si128(checksLow, 2), _mm_cvtsi32_si128(check));
  const __m128i newHigh =
      _mm_or_si128(_mm_slli_si128(checksHigh, 2), _mm_srli_si128(checksLow, 14));
  const __m128i newNodeOnes = _mm_or_si128(_mm_slli_si128(nodeOnes, 1), _mm_cvtsi32_si128(nodeOne));
  const __m128i slots = _mm_xor_si128(order, rankBytes);
  const __m128i newSlots = _mm_or_si128(_mm_slli_si128(slots, 1), _mm_cvtsi32_si128(slot));
  _mm_store_si128(lines + 0, blend(moveLow, newLow, checksLow));
  _mm_store_si128(lines + 1, blend(moveHigh, newHigh, checksHigh));
  _mm_store_si128(lines + 2, blend(moveBytes, newNodeOnes, nodeOnes));
  _mm_store_si128(lines + 3, _mm_xor_si128(blend(moveBytes, newSlots, slots), rankBytes));
  return slot;
}
#endif

}  // namespace bucket_header

}  // namespace kelvra
