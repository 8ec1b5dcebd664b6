/*
 * Undoes the word transform one symbol per decodeSymbol() call: codewords, escapes and control
 * codes are told apart first, and ordinary bytes go through plainByte(). Capital flags write
 * nothing themselves; they set a state in TransformState that the following words and letters act
 * on.
 */
#include "transform/word_decoder.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/transform_flags.h"
#include "transform/code_tables.h"
#include "transform/codeword.h"
#include "transform/output_stage.h"

namespace kelvra {

namespace {

constexpr int ALL_CAPS_OFF = 0;
constexpr int ALL_CAPS_INSIDE = 1;
constexpr int ALL_CAPS_FLAGGED = 2;

void plainByte(TransformState& t, int x) {
  if (t.allCapitals == ALL_CAPS_OFF) {
    if (t.firstCapitalPending) {
      if (isLower(x)) x -= 32;
      t.firstCapitalPending = 0;
    }
  } else {
    t.allCapitals = ALL_CAPS_INSIDE;
    if (isLower(x)) {
      x -= 32;
    } else {
      // The first byte that is not a-z ends the run of capitals.
      t.allCapitals = ALL_CAPS_OFF;
    }
  }
  outputByte(t, x);
}

void dictionaryWord(CodedByteSource& in, int first) {
  TransformState& t = *in.t;
  int n = decodeCodeword(first, [&in] { return takeByte(in); });
  // This check comes before wordText(), whose nullptr for an unknown number must not reach memcpy.
  if (n < 1 || n >= t.words.nextFreeNumber()) {
    noteFault(&t.fault, Fault::kBadCodeword);
    return;
  }
  int len = 0;
  const uint8_t* text = t.words.wordText(n, &len);
  // Word lengths are stored in one byte, so 255 is the longest text.
  uint8_t word[256];
  std::memcpy(word, text, static_cast<size_t>(len));
  if (t.firstCapitalPending) {
    if (len > 0 && isLower(word[0])) word[0] -= 32;
    t.firstCapitalPending = 0;
  }
  // The state stays on after the word, so plain letters that follow a prefix codeword are raised
  // too.
  if (t.allCapitals != ALL_CAPS_OFF) {
    for (int i = 0; i < len; i++) {
      if (isLower(word[i])) word[i] -= 32;
    }
  }
  for (int i = 0; i < len; i++) outputByte(t, word[i]);
}

}  // namespace

void resetCapitalStates(TransformState& t) {
  t.firstCapitalPending = 0;
  t.allCapitals = ALL_CAPS_OFF;
}

void decodeSymbol(CodedByteSource& in, int x) {
  TransformState& t = *in.t;
  for (;;) {
    if ((t.memberFlags & MODE_WORDS) && x >= 128) {
      dictionaryWord(in, x);
      return;
    }
    if (!t.escapeSet[x]) {
      plainByte(t, x);
      return;
    }
    switch (x) {
      case CODE_ESCAPE: {
        int c = takeByte(in);
        // An escaped byte bypasses the capital handling, and both states end after it.
        if (c >= 0) outputByte(t, c);
        resetCapitalStates(t);
        return;
      }
      case CODE_DELETE_SPACE:
        discardHeldSpace(t);
        return;
      case CODE_CRLF:
        flushHeldSpace(t);
        outputByte(t, 13);
        plainByte(t, 10);
        return;
      case CODE_FIRST_CAPITAL:
        t.firstCapitalPending = 1;
        t.allCapitals = ALL_CAPS_OFF;
        return;
      case CODE_ALL_CAPITALS:
        t.allCapitals = ALL_CAPS_FLAGGED;
        return;
      case CODE_NO_BREAK:
        resetCapitalStates(t);
        x = takeByte(in);
        if (x == 32) x = takeByte(in);  // that space was not in the input
        // The end marker -1 must not be used as an index into escapeSet.
        if (x < 0) return;
        // The byte is handled as a fresh symbol, so it may itself be a codeword or a flag.
        continue;
      default:
        plainByte(t, x);
        return;
    }
  }
}

}  // namespace kelvra
