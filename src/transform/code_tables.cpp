/*
 * Derives the escape set from a member's flags, rewriting all 256 entries so nothing carries over
 * from the previous member.
 */
#include "transform/code_tables.h"

#include "base/transform_flags.h"

namespace kelvra {

void buildCodeTables(bool escapeSet[256], int flags) {
  for (int i = 0; i < 256; i++) {
    escapeSet[i] = (flags & MODE_WORDS) != 0 && i >= 128;
  }
  // Must follow the loop, which clears these entries.
  escapeSet[CODE_ESCAPE] = true;
  escapeSet[CODE_CRLF] = true;
  escapeSet[CODE_NO_BREAK] = true;
  escapeSet[CODE_ALL_CAPITALS] = true;
  escapeSet[CODE_FIRST_CAPITAL] = true;
  escapeSet[CODE_DELETE_SPACE] = (flags & MODE_PUNCT) != 0;
}

}  // namespace kelvra
