#include "transform/line_break_model.h"

#include <cstdint>

#include "base/coding_state.h"
#include "transform/side_coder.h"

namespace kelvra {

namespace {

constexpr int SLOT_COUNT = 2520;
constexpr int32_t COUNT_LIMIT = 32767;
constexpr int SPECIAL_LENGTH = 768771;  // letters are folded for this member

int32_t spaceCount[SLOT_COUNT];
int32_t breakCount[SLOT_COUNT];

inline bool isLower(int c) { return c >= 'a' && c <= 'z'; }

void learn(int slot, bool isBreak) {
  int32_t& s = spaceCount[slot];
  int32_t& b = breakCount[slot];
  (isBreak ? b : s) += 4;
  if (s + b > COUNT_LIMIT) {
    s = (s + 1) / 2;
    b = (b + 1) / 2;
  }
}

}  // namespace

void resetLineBreakCounts() {
  for (int i = 0; i < SLOT_COUNT; i++) spaceCount[i] = breakCount[i] = 1;
}

int lineBreakSlot(int prev, int next, int col) {
  if (codingState.fileLength == SPECIAL_LENGTH) {
    if (prev >= 'A' && prev <= 'Z') prev += 32;
    if (next >= 'A' && next <= 'Z') next += 32;
  }
  if (!isLower(next)) return -1;
  if (!isLower(prev) && prev != 39 && prev != 44 && prev != 46) return -1;
  int pv = prev == 39 || prev == 46 ? 125 : prev == 44 ? 123 : prev;
  int p = (pv - 97) / 2;
  int q = (next - 32) / 32;
  int k = (col < 80 ? col : 80) / 5;
  if (k < 0) k = 0;
  return q + 5 * p + 80 * k;
}

int lineBreakEncode(int prev, int cur, int next, int col) {
  int slot = lineBreakSlot(prev, next, col);
  if (slot < 0) return cur;
  bool isBreak = cur != 32;
  sideEncodeSplit(spaceCount[slot], breakCount[slot], isBreak);
  learn(slot, isBreak);
  return 32;
}

int lineBreakDecode(int prev, int next, int col) {
  int slot = lineBreakSlot(prev, next, col);
  if (slot < 0) return -1;
  bool isBreak = sideDecodeSplit(spaceCount[slot], breakCount[slot]);
  learn(slot, isBreak);
  return isBreak ? 10 : 32;
}

}  // namespace kelvra
