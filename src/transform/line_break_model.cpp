#include "transform/line_break_model.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/format_constants.h"

namespace kelvra {

namespace {

// Each decision adds COUNT_STEP to its side; past COUNT_LIMIT both sides
// are halved (rounded up), so the counts follow the recent text and stay
// within the side coder's 15-bit split.
constexpr int32_t COUNT_LIMIT = 32767;
constexpr int32_t COUNT_STEP = 4;

// The slot is q + Q_CLASSES * p + Q_CLASSES * P_CLASSES * k: q the class of
// the byte after the gap (by 32s), p of the byte before it (pairs of
// letters, the punctuation folded past 'z'), k of the column (by 5s, all
// from column 80 on alike).
constexpr int Q_CLASSES = 5;
constexpr int P_CLASSES = 16;
constexpr int COLUMN_STEP = 5;
constexpr int LAST_COLUMN = 80;
// Where ' and . (together) and , go among the letter pairs: past 'z'.
constexpr int APOSTROPHE_OR_STOP_AS = 125;
constexpr int COMMA_AS = 123;
static_assert(Q_CLASSES * P_CLASSES * (LAST_COLUMN / COLUMN_STEP + 1) <= LINE_BREAK_SLOTS);

}  // namespace

void LineBreakModel::reset() {
  for (int i = 0; i < LINE_BREAK_SLOTS; i++) spaceCount_[i] = breakCount_[i] = 1;
}

void LineBreakModel::learn(int slot, bool isBreak) {
  int32_t& s = spaceCount_[slot];
  int32_t& b = breakCount_[slot];
  (isBreak ? b : s) += COUNT_STEP;
  if (s + b > COUNT_LIMIT) {
    s = (s + 1) / 2;
    b = (b + 1) / 2;
  }
}

int lineBreakSlot(int fileLength, int prev, int next, int col) {
  if (fileLength == LENGTH_FOLDED_BREAKS) {
    if (prev >= 'A' && prev <= 'Z') prev += 'a' - 'A';
    if (next >= 'A' && next <= 'Z') next += 'a' - 'A';
  }
  if (!isLower(next)) return -1;
  if (!isLower(prev) && prev != '\'' && prev != ',' && prev != '.') return -1;
  int pv = prev == '\'' || prev == '.' ? APOSTROPHE_OR_STOP_AS : prev == ',' ? COMMA_AS : prev;
  int p = (pv - 'a') / 2;
  int q = (next - 32) / 32;
  int k = (col < LAST_COLUMN ? col : LAST_COLUMN) / COLUMN_STEP;
  if (k < 0) k = 0;
  return q + Q_CLASSES * p + Q_CLASSES * P_CLASSES * k;
}

int LineBreakModel::encode(SideEncoder& side, int fileLength, int prev, int cur, int next,
                           int col) {
  int slot = lineBreakSlot(fileLength, prev, next, col);
  if (slot < 0) return cur;
  bool isBreak = cur != 32;
  side.encodeSplit(static_cast<uint32_t>(spaceCount_[slot]),
                   static_cast<uint32_t>(breakCount_[slot]), isBreak);
  learn(slot, isBreak);
  return 32;
}

int LineBreakModel::decode(SideDecoder& side, int fileLength, int prev, int next, int col) {
  int slot = lineBreakSlot(fileLength, prev, next, col);
  if (slot < 0) return -1;
  bool isBreak = side.decodeSplit(static_cast<uint32_t>(spaceCount_[slot]),
                                  static_cast<uint32_t>(breakCount_[slot]));
  learn(slot, isBreak);
  return isBreak ? 10 : 32;
}

}  // namespace kelvra
