#include "transform/word_encoder.h"

#include "base/coding_state.h"
#include "transform/code_tables.h"
#include "transform/codeword.h"
#include "transform/dictionary.h"
#include "base/transform_flags.h"

namespace kelvra {

namespace {

inline uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

void codeByte(CodedByteSink& out, int v) {
  if (codingState.transformFlags & MODE_TEXT) v = tradeControl(v);
  out.put(v);
}

void emitCodeword(CodedByteSink& out, int n) {
  uint8_t bytes[4];
  int len = codewordBytes(n, bytes);
  for (int i = 0; i < len; i++) codeByte(out, bytes[i]);
}

void emitLiterals(CodedByteSink& out, const uint8_t* w, int count) {
  for (int i = 0; i < count; i++) codeByte(out, w[i]);
}

void encodeWord(CodedByteSink& out, uint8_t* w, int len, int capitalState) {
  if (len <= 0) return;
  const int flags = codingState.transformFlags;
  int flag = -1;
  if (capitalState != CAPS_NONE && (flags & MODE_CAPITALS)) {
    if (capitalState == CAPS_FIRST) {
      w[0] = lower(w[0]);
      flag = CODE_FIRST_CAPITAL;
    } else {
      for (int i = 0; i < len; i++) w[i] = lower(w[i]);
      flag = CODE_ALL_CAPITALS;
    }
  }
  if (flag >= 0) codeByte(out, flag);
  if (!(flags & MODE_WORDS)) {
    emitLiterals(out, w, len);
    return;
  }
  int n = findWord(w, len);
  if (n != 0) {
    emitCodeword(out, n);
    return;
  }
  if (flags & MODE_SPLIT) {
    int affixLength = 0;
    n = findLongestPrefix(w, len);
    if (n != 0) {
      wordText(n, &affixLength);
      emitCodeword(out, n);
      emitLiterals(out, w + affixLength, len - affixLength);
      return;
    }
    n = findLongestSuffix(w, len);
    if (n != 0) {
      wordText(n, &affixLength);
      emitLiterals(out, w, len - affixLength);
      emitCodeword(out, n);
      return;
    }
  }
  emitLiterals(out, w, len);
}

}  // namespace kelvra
