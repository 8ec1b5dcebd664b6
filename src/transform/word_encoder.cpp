/*
 * Picks a word's coded form by trying the whole word, then a prefix, then a suffix, and falls back
 * to its plain letters. Capitals are settled first, because the lookups work on the buffer after
 * any lower-casing and the flag has to precede the word it applies to.
 */
#include "transform/word_encoder.h"

#include "base/ascii.h"
#include "base/transform_flags.h"
#include "transform/code_tables.h"
#include "transform/codeword.h"

namespace kelvra {

void codeByte(CodedByteSink& out, int v) {
  // takeByte() applies the same tradeControl() when decoding, so the exchange has to be its own
  // inverse.
  if (out.t->memberFlags & MODE_TEXT) v = tradeControl(v);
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
  const int flags = out.t->memberFlags;
  const WordList& words = out.t->words;
  int flag = -1;
  // Without MODE_CAPITALS the word keeps its capitals and is looked up as it stands.
  if (capitalState != CAPS_NONE && (flags & MODE_CAPITALS)) {
    if (capitalState == CAPS_FIRST) {
      w[0] = static_cast<uint8_t>(toLower(w[0]));
      flag = CODE_FIRST_CAPITAL;
    } else {
      for (int i = 0; i < len; i++) w[i] = static_cast<uint8_t>(toLower(w[i]));
      flag = CODE_ALL_CAPITALS;
    }
  }
  if (flag >= 0) codeByte(out, flag);
  if (!(flags & MODE_WORDS)) {
    emitLiterals(out, w, len);
    return;
  }
  int n = words.findWord(w, len);
  if (n != 0) {
    emitCodeword(out, n);
    return;
  }
  if (flags & MODE_SPLIT) {
    int affixLength = 0;
    n = words.findLongestPrefix(w, len);
    if (n != 0) {
      words.wordText(n, &affixLength);
      emitCodeword(out, n);
      // An 11-letter word with a 7-letter prefix gives one codeword and 4 plain letters.
      emitLiterals(out, w + affixLength, len - affixLength);
      return;
    }
    n = words.findLongestSuffix(w, len);
    if (n != 0) {
      words.wordText(n, &affixLength);
      emitLiterals(out, w, len - affixLength);
      emitCodeword(out, n);
      return;
    }
  }
  emitLiterals(out, w, len);
}

}  // namespace kelvra
