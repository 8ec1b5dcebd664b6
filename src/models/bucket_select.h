// The select both hashed tables share: a bucket of 16 elements kept in
// most-recently-used order, each element opening with a 16-bit check.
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
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvra {

inline constexpr int BUCKET_ELEMENTS = 16;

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
    uint8_t moved[S];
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

}  // namespace kelvra
