#include "transform/word_decoder.h"

#include <cstdint>
#include <cstring>

#include "base/coding_state.h"
#include "predictor/fatal.h"
#include "transform/code_tables.h"
#include "transform/codeword.h"
#include "transform/dictionary.h"
#include "transform/output_stage.h"
#include "base/transform_flags.h"

namespace kelvra {

namespace {

constexpr int ALL_CAPS_OFF = 0;
constexpr int ALL_CAPS_INSIDE = 1;
constexpr int ALL_CAPS_FLAGGED = 2;

int firstCapitalPending = 0;
int allCapitals = ALL_CAPS_OFF;

inline bool isLower(int c) { return c >= 'a' && c <= 'z'; }

void plainByte(int x) {
  if (allCapitals == ALL_CAPS_OFF) {
    if (firstCapitalPending) {
      if (isLower(x)) x -= 32;
      firstCapitalPending = 0;
    }
  } else {
    allCapitals = ALL_CAPS_INSIDE;
    if (isLower(x)) {
      x -= 32;
    } else {
      allCapitals = ALL_CAPS_OFF;
    }
  }
  outputByte(x);
}

void dictionaryWord(CodedByteSource& in, int first) {
  int n = decodeCodeword(first, [&in] { return takeByte(in); });
  if (n < 1 || n >= nextFreeNumber()) fatalExit("File is corrupted!\n", 2);
  int len = 0;
  const uint8_t* text = wordText(n, &len);
  uint8_t word[256];
  std::memcpy(word, text, len);
  if (firstCapitalPending) {
    if (len > 0 && isLower(word[0])) word[0] -= 32;
    firstCapitalPending = 0;
  }
  if (allCapitals != ALL_CAPS_OFF) {
    for (int i = 0; i < len; i++) {
      if (isLower(word[i])) word[i] -= 32;
    }
  }
  for (int i = 0; i < len; i++) outputByte(word[i]);
}

}  // namespace

void resetCapitalStates() {
  firstCapitalPending = 0;
  allCapitals = ALL_CAPS_OFF;
}

void decodeSymbol(CodedByteSource& in, int x) {
  for (;;) {
    if ((codingState.transformFlags & MODE_WORDS) && x >= 128) {
      dictionaryWord(in, x);
      return;
    }
    if (!escapeSet[x]) {
      plainByte(x);
      return;
    }
    switch (x) {
      case CODE_ESCAPE: {
        int c = takeByte(in);
        if (c >= 0) outputByte(c);
        resetCapitalStates();
        return;
      }
      case CODE_DELETE_SPACE:
        discardHeldSpace();
        return;
      case CODE_CRLF:
        flushHeldSpace();
        outputByte(13);
        plainByte(10);
        return;
      case CODE_FIRST_CAPITAL:
        firstCapitalPending = 1;
        allCapitals = ALL_CAPS_OFF;
        return;
      case CODE_ALL_CAPITALS:
        allCapitals = ALL_CAPS_FLAGGED;
        return;
      case CODE_NO_BREAK:
        resetCapitalStates();
        x = takeByte(in);
        if (x == 32) x = takeByte(in);  // that space was not in the input
        if (x < 0) return;
        continue;
      default:
        plainByte(x);
        return;
    }
  }
}

}  // namespace kelvra
