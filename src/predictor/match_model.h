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
  static constexpr int TABLE_SLOTS = 1 << 21;
  static constexpr int CANDIDATES = 4;

  // Allocates the zeroed position table (8 MiB at every level).
  explicit MatchModel(CodingState& state);
  ~MatchModel();
  MatchModel(const MatchModel&) = delete;
  MatchModel& operator=(const MatchModel&) = delete;

  // Once per bit: at a byte boundary first follows and finds candidates,
  // then appends one input pair.
  void step();

  // Table, hashes and candidates back to zero.
  void reset();

  // Evidence of a candidate verified over `length` bytes.
  static int strength(int length) {
    if (length >= 64) return 1020;  // also keeps length * length in range
    int s = length * length / 4;
    return s < 1020 ? s : 1020;
  }

  uint32_t matchHash1 = 0;
  uint32_t matchHash2 = 0;
  int matchPtr[CANDIDATES] = {};
  int matchStart[CANDIDATES] = {};
  int* matchTable = nullptr;

 private:
  CodingState& s_;
  void byteBoundary();
};

}  // namespace kelvra
