#include "predictor/match_model.h"

#include <cstring>

#include "base/coding_state.h"

namespace kelvra {

namespace {

// Two rolling hashes of everything coded so far, with multipliers of their
// own; the first is used when it has filled its top bits (it is at least
// 2^28), which it has for all but the shortest histories.
constexpr uint32_t kHash1Multiplier = 908754512u;
constexpr uint32_t kHash2Multiplier = 91368434u;
constexpr int kSlotShift = 32 - MatchModel::SLOT_BITS;
constexpr uint32_t kFirstHashFilled = 1u << (28 - kSlotShift);

}  // namespace

MatchModel::MatchModel(CodingState& state, int /*memLevel*/)
    : s_(state), block_(state.memory, tableBytes(0)) {
  matchTable = block_.as<int>();
}

void MatchModel::reset() {
  std::memset(matchTable, 0, sizeof(int) * TABLE_SLOTS);
  matchHash1 = matchHash2 = 0;
  for (int i = 0; i < CANDIDATES; i++) matchPtr[i] = matchStart[i] = 0;
}

void MatchModel::byteBoundary() {
  const CodingState& s = s_;
  const uint8_t* h = s.history;
  const int mask = s.historyMask;
  const int b1 = h[(s.position - 1) & mask];

  matchHash1 = matchHash1 * kHash1Multiplier + static_cast<uint32_t>(b1) + 1u;
  matchHash2 = matchHash2 * kHash2Multiplier + static_cast<uint32_t>(b1) + 1u;
  const uint32_t slot = (matchHash1 >> kSlotShift) >= kFirstHashFilled ? matchHash1 >> kSlotShift
                                                                       : matchHash2 >> kSlotShift;

  for (int i = 0; i < CANDIDATES; i++) {
    if (matchPtr[i] != 0 && h[matchPtr[i] & mask] == b1) matchPtr[i]++;
  }

  int empty = -1;
  for (int i = 0; i < CANDIDATES; i++) {
    if (matchPtr[i] == 0) {
      empty = i;
      break;
    }
  }
  if (empty >= 0) {
    const int u = matchTable[slot];
    bool known = false;
    for (int i = 0; i < CANDIDATES; i++) known = known || matchPtr[i] == u;
    if (!known) {
      int& ptr = matchPtr[empty];
      int& start = matchStart[empty];
      ptr = u;
      start = u;
      if (s.position != 0 && u != s.position + 1 && h[(u - 1) & mask] == b1) {
        // Walk back while the bytes before the candidate agree with the
        // bytes before the current position.
        int k = u - 1;
        int w = s.position;
        for (;;) {
          start = k;
          if (k == 0 || w == 1 || k == w) break;
          if (h[(k - 1) & mask] != h[(w - 2) & mask]) break;
          k--;
          w--;
        }
      }
      if (start == ptr) ptr = start = 0;
    }
  }
  matchTable[slot] = s.position;
}

void MatchModel::step() {
  CodingState& s = s_;
  if (s.bitCount == 0) byteBoundary();
  const uint8_t* h = s.history;
  const int mask = s.historyMask;
  const int cur = h[s.position & mask];
  int z = 0, o = 0;
  for (int i = 0; i < CANDIDATES; i++) {
    if (matchPtr[i] == 0) continue;
    const int e = (h[matchPtr[i] & mask] + 256) >> (7 - s.bitCount);
    if ((e >> 1) == cur) {
      const int st = strength(matchPtr[i] - matchStart[i]);
      if (e & 1) {
        o += st;
      } else {
        z += st;
      }
    } else {
      matchPtr[i] = matchStart[i] = 0;
    }
  }
  s.input0[s.inputCount] = z;
  s.input1[s.inputCount] = o;
  s.inputCount++;
}

}  // namespace kelvra
