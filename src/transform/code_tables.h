// The transform's code space helpers: the escape set of input bytes that
// must be sent behind the escape code, and the trade that swaps the control
// codes 6, 8, 12 with the bytes 76, 77, 78 inside a text member.
#pragma once

#include <cstdint>

namespace kelvra {

// Control codes placed in the coded stream of a text member.
inline constexpr int CODE_ESCAPE = 6;
inline constexpr int CODE_CRLF = 7;
inline constexpr int CODE_DELETE_SPACE = 8;
inline constexpr int CODE_NO_BREAK = 11;
inline constexpr int CODE_ALL_CAPITALS = 12;
inline constexpr int CODE_FIRST_CAPITAL = 127;

// Builds the escape set, true for the input bytes that need the escape
// code: 6, 7, 11, 12, 127 always; 8 under MODE_PUNCT; 128..255 under
// MODE_WORDS.
void buildCodeTables(bool escapeSet[256], int flags);

// 6 <-> 76, 8 <-> 77, 12 <-> 78; every other byte unchanged. Its own inverse.
inline int tradeControl(int v) {
  switch (v) {
    case 6:
      return 76;
    case 76:
      return 6;
    case 8:
      return 77;
    case 77:
      return 8;
    case 12:
      return 78;
    case 78:
      return 12;
    default:
      return v;
  }
}

}  // namespace kelvra
