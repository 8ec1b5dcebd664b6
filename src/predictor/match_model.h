// MatchModel: predicts the next bit from earlier occurrences of the recent
// context in the history.
//
// Two rolling hashes of everything coded so far select a slot of a table
// that remembers the position following the last occurrence of a context
// with that slot. Up to four candidates follow such earlier positions while
// their bytes keep agreeing with the data; each lends its predicted bit
// evidence that grows with the square of its verified length.
#pragma once

#include <cstdint>

#include "base/coding_state.h"

namespace kelvra {

class MatchModel {
 public:
  // The table has a slot per value of a hash's top 21 bits.
  static constexpr int SLOT_BITS = 21;
  static constexpr int TABLE_SLOTS = 1 << SLOT_BITS;
  static constexpr int CANDIDATES = 4;
  // The strongest evidence a candidate lends, reached at 64 verified bytes.
  static constexpr int MAX_STRENGTH = 1020;
  static constexpr int FULL_STRENGTH_LENGTH = 64;

  // Allocates the zeroed position table (8 MiB at every level).
  explicit MatchModel(CodingState& state, int memLevel = 0);
  static uint64_t tableBytes(int /*memLevel*/) { return sizeof(int) * TABLE_SLOTS; }
  MatchModel(const MatchModel&) = delete;
  MatchModel& operator=(const MatchModel&) = delete;

  // Once per bit: at a byte boundary first follows and finds candidates,
  // then appends one input pair.
  void step();

  // Table, hashes and candidates back to zero.
  void reset();

  // Evidence of a candidate verified over `length` bytes.
  static int strength(int length) {
    if (length >= FULL_STRENGTH_LENGTH) return MAX_STRENGTH;  // also keeps length * length in range
    int s = length * length / 4;
    return s < MAX_STRENGTH ? s : MAX_STRENGTH;
  }

  uint32_t matchHash1 = 0;
  uint32_t matchHash2 = 0;
  int matchPtr[CANDIDATES] = {};
  int matchStart[CANDIDATES] = {};
  int* matchTable = nullptr;

 private:
  CodingState& s_;
  TableBlock block_;
  void byteBoundary();
};

}  // namespace kelvra
