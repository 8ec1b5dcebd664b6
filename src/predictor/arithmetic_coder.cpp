/*
 * Starts, rescales and ends a coding run. After a bit narrows the interval, normalize() doubles it
 * until it straddles the middle and is wider than the two middle quarters; the encoder emits the
 * settled bits while the decoder shifts new ones into code.
 */
#include "predictor/arithmetic_coder.h"

namespace kelvra {

void ArithmeticCoder::startEncoder(SinkWriter* out) {
  mode = CoderMode::kCompress;
  out_ = out;
  in_ = nullptr;
  bytesPastEnd_ = 0;
}

void ArithmeticCoder::startDecoder(SourceReader* in) {
  mode = CoderMode::kDecompress;
  in_ = in;
  out_ = nullptr;
  bytesPastEnd_ = 0;
  // The 1 is a marker: 31 bits push it up to bit 31, ending the loop, and the 32nd shifts it out.
  code = 1;
  while (code < 0x80000000u) code = 2 * code + static_cast<uint32_t>(inputBit());
  code = 2 * code + static_cast<uint32_t>(inputBit());
}

void ArithmeticCoder::normalize() {
  if (mode == CoderMode::kCompress) {
    for (;;) {
      if (high < 0x80000000u) {
        outputBit(0);
        for (; pendingBits > 0; pendingBits--) outputBit(1);
      } else if (low >= 0x80000000u) {
        outputBit(1);
        for (; pendingBits > 0; pendingBits--) outputBit(0);
      } else if (low >= 0x40000000u && high < 0xC0000000u) {
        pendingBits++;
        // Doubling drops bit 31, so the xor equals the decoder's subtraction: high 0x80000000
        // becomes 0x80000001 either way.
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
      code = 2 * code + static_cast<uint32_t>(inputBit());
    }
  }
}

void ArithmeticCoder::flush() {
  if (mode != CoderMode::kCompress) return;
  // Followed by zeros, a 1 names the middle, which lies inside a normalized interval; a 0 names
  // low itself when that is 0.
  int bit = low == 0 ? 0 : 1;
  outputBit(bit);
  for (; pendingBits > 0; pendingBits--) outputBit(!bit);
  // A last byte of zero bits is left out: the decoder reads zeros past the end.
  if (outByte != 0) out_->put(outByte);
}

}  // namespace kelvra
