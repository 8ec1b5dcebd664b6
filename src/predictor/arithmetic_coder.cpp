#include "predictor/arithmetic_coder.h"

#include <cstdlib>

#include "predictor/fatal.h"

namespace kelvra {

void probabilityOutOfRange() {
  // An internal error: checked in every build, not only in debug builds.
  std::fputs("Assertion failed: p<4096\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void codedDataOverrun() { fatalExit("File is corrupted!\n", 2); }

void ArithmeticCoder::start(int startMode, std::FILE* stream, int64_t streamEnd) {
  mode = startMode;
  archive = stream;
  bytesLeft_ = INT64_MAX;
  bytesPastEnd_ = 0;
  if (mode != 1) return;
  if (streamEnd != INT64_MAX) {
    long here = std::ftell(archive);
    if (here >= 0) bytesLeft_ = streamEnd > here ? streamEnd - here : 0;
  }
  code = 1;
  while (code < 0x80000000u) code = 2 * code + inputBit();
  code = 2 * code + inputBit();
}

void ArithmeticCoder::normalize() {
  if (mode == 0) {
    for (;;) {
      if (high < 0x80000000u) {
        outputBit(0);
        for (; pendingBits > 0; pendingBits--) outputBit(1);
      } else if (low >= 0x80000000u) {
        outputBit(1);
        for (; pendingBits > 0; pendingBits--) outputBit(0);
      } else if (low >= 0x40000000u && high < 0xC0000000u) {
        pendingBits++;
        low ^= 0x40000000u;
        high ^= 0x40000000u;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
    }
  } else {
    for (;;) {
      if (high < 0x80000000u) {
        // Both ends in the lower half: nothing to subtract.
      } else if (low >= 0x80000000u) {
        low -= 0x80000000u;
        high -= 0x80000000u;
        code -= 0x80000000u;
      } else if (low >= 0x40000000u && high < 0xC0000000u) {
        low -= 0x40000000u;
        high -= 0x40000000u;
        code -= 0x40000000u;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
      code = 2 * code + inputBit();
    }
  }
}

void ArithmeticCoder::flush() {
  if (mode != 0) return;
  int bit = low == 0 ? 0 : 1;
  outputBit(bit);
  for (; pendingBits > 0; pendingBits--) outputBit(!bit);
  // A last byte of zero bits is left out: the decoder reads zeros past the end.
  if (outByte != 0) std::putc(outByte, archive);
}

}  // namespace kelvra
