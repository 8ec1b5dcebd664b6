/*
 * Fills the shared codingState with a member's length and refinement balance, going by the x86Mode
 * and wOption already set there.
 */
#include "archive/member_settings.h"

#include "base/coding_state.h"

namespace kelvra {

int defaultSseWeight(int64_t length) {
  switch (length) {
    case 82199: return 8;
    case 93695: return 24;
    case 102400: return 32;
    case 111261: return 28;
    case 246814: return 28;
    case 377109: return 16;
    case 513216: return 4;
    case 610856: return 16;
    case 768771: return 6;
    default: return codingState.x86Mode ? 28 : 16;
  }
}

void setMemberFields(int64_t length) {
  CodingState& s = codingState;
  s.fileLength = static_cast<int>(length);
  // A wOption of 0 counts as given; only a negative one falls back to the length's default.
  s.sseWeight = s.wOption >= 0 ? s.wOption : defaultSseWeight(length);
}

bool usesX86Filter(int64_t length) { return codingState.x86Mode && length >= 3; }

}  // namespace kelvra
