// Line-break model: decides, for a gap between two words of running text,
// whether it held a space or a line break, and codes that one decision in
// the side coder.
//
// Its context is the byte before the gap, the byte after it and the column.
// Two count tables (space, break) are shared by both sides of a run and are
// reset before first use in each member.
#pragma once

#include <cstdint>

#include "transform/side_coder.h"

namespace kelvra {

inline constexpr int LINE_BREAK_SLOTS = 2520;

// Slot of a decision, or -1 when the model does not apply (next must be
// a-z; prev a-z or one of ' , .). Both are lower-cased first for a member
// whose listed length is LENGTH_FOLDED_BREAKS.
int lineBreakSlot(int fileLength, int prev, int next, int col);

// The space and break counts per slot, and the decisions coded with them.
// fileLength is the listed length of the member being coded.
class LineBreakModel {
 public:
  LineBreakModel() { reset(); }

  // Every count back to 1.
  void reset();

  // Codes the decision for cur (32 = space, 10 = break) and returns 32, or
  // returns cur unchanged when the model does not apply.
  int encode(SideEncoder& side, int fileLength, int prev, int cur, int next, int col);

  // Decodes a decision: 32 (space), 10 (break), or -1 when the model does
  // not apply.
  int decode(SideDecoder& side, int fileLength, int prev, int next, int col);

 private:
  void learn(int slot, bool isBreak);

  int32_t spaceCount_[LINE_BREAK_SLOTS];
  int32_t breakCount_[LINE_BREAK_SLOTS];
};

}  // namespace kelvra
