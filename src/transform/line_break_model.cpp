#include "transform/line_break_model.h"

#include <cstdint>

#include "base/format_constants.h"

namespace kelvra {

namespace {

constexpr int32_t COUNT_LIMIT = 32767;

inline bool isLower(int c) { return c >= 'a' && c <= 'z'; }

void learn(TransformState& t, int slot, bool isBreak) {
  int32_t& s = t.spaceCount[slot];
  int32_t& b = t.breakCount[slot];
  (isBreak ? b : s) += 4;
  if (s + b > COUNT_LIMIT) {
    s = (s + 1) / 2;
    b = (b + 1) / 2;
  }
}

}  // namespace

void resetLineBreakCounts(TransformState& t) {
  for (int i = 0; i < LINE_BREAK_SLOTS; i++) t.spaceCount[i] = t.breakCount[i] = 1;
}

int lineBreakSlot(int fileLength, int prev, int next, int col) {
  if (fileLength == LENGTH_FOLDED_BREAKS) {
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

int lineBreakEncode(TransformState& t, int prev, int cur, int next, int col) {
  int slot = lineBreakSlot(t.coding.fileLength, prev, next, col);
  if (slot < 0) return cur;
  bool isBreak = cur != 32;
  t.sideEncoder.encodeSplit(t.spaceCount[slot], t.breakCount[slot], isBreak);
  learn(t, slot, isBreak);
  return 32;
}

int lineBreakDecode(TransformState& t, int prev, int next, int col) {
  int slot = lineBreakSlot(t.coding.fileLength, prev, next, col);
  if (slot < 0) return -1;
  bool isBreak = t.sideDecoder.decodeSplit(t.spaceCount[slot], t.breakCount[slot]);
  learn(t, slot, isBreak);
  return isBreak ? 10 : 32;
}

}  // namespace kelvra
