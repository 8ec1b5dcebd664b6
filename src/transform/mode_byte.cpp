/*
 * Translates between a member's transform flags and the bits of its mode byte, both ways through
 * one table so that the two directions cannot disagree.
 */
#include "transform/mode_byte.h"

#include "base/transform_flags.h"

namespace kelvra {

namespace {

// Flag bit and the mode byte bit that carries it.
constexpr int kModeBits[5][2] = {
    {MODE_INDENT, 0x40}, {MODE_LINEBREAKS, 0x20}, {MODE_PUNCT, 0x10},
    {MODE_TEXT, 0x08},   {MODE_WORDS, 0x04},
};

}  // namespace

int modeByteForFlags(int flags) {
  int mode = 0;
  for (const auto& bit : kModeBits) {
    if (flags & bit[0]) mode |= bit[1];
  }
  return mode;
}

int flagsForModeByte(int mode) {
  int flags = DEFAULT_TRANSFORM_FLAGS;
  for (const auto& bit : kModeBits) {
    if (mode & bit[1]) {
      flags |= bit[0];
    } else {
      flags &= ~bit[0];
    }
  }
  // MODE_CAPITALS has no bit of its own, so a cleared text bit clears it too.
  if (!(flags & MODE_TEXT)) flags &= ~MODE_CAPITALS;
  return flags;
}

}  // namespace kelvra
