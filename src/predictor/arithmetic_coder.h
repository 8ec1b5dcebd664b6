// ArithmeticCoder: binary arithmetic coder on a 32-bit interval.
//
// Each bit is coded with p, the probability (0..4095 of 4096) that it is 1.
// Carries are never propagated: when the interval closes in on the middle,
// the coder counts pending bits and emits them once the next bit is decided.
// Output is packed most significant bit first and read back the same way;
// past the end of the coded data the decoder sees an endless run of zeros.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kelvra {

// Stops the program: the probability handed to the coder must be below 4096.
[[noreturn]] void probabilityOutOfRange();

// Stops the program: the decoder has read well past the end of the coded
// data, which a valid stream never makes it do ("File is corrupted!\n",
// status 2).
[[noreturn]] void codedDataOverrun();

class ArithmeticCoder {
 public:
  // Records mode (0 compress, 1 decompress) and stream. When decompressing,
  // the coded data ends at the absolute file offset streamEnd (anything after
  // it belongs to someone else and reads as zero bits), and the first 32
  // bits are read into `code`.
  void start(int mode, std::FILE* archive, int64_t streamEnd = INT64_MAX);

  void encode(int bit, int p) {
    if (p >= 4096) probabilityOutOfRange();
    uint32_t mid = split(p);
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }

  int decode(int p) {
    if (p >= 4096) probabilityOutOfRange();
    uint32_t mid = split(p);
    if (code <= mid) {
      high = mid;
      return 1;
    }
    low = mid + 1;
    return 0;
  }

  // Rescales the interval after encode or decode, shifting out decided bits.
  void normalize();

  // Writes the last bits of a compression run; no-op when decompressing.
  void flush();

  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFFu;
  uint32_t code = 0;
  uint32_t pendingBits = 0;
  uint8_t outMask = 0x80;
  uint8_t outByte = 0;
  uint8_t inMask = 1;
  int inByte = 0;
  int mode = 0;
  std::FILE* archive = nullptr;

 private:
  // mid = low + (r >> 13) * q + (((r & 0x1FFF) * q) >> 13), q = 2p + 1.
  uint32_t split(int p) const {
    uint32_t r = high - low;
    uint32_t q = 2u * static_cast<uint32_t>(p) + 1u;
    return low + (r >> 13) * q + (((r & 0x1FFFu) * q) >> 13);
  }

  void outputBit(int bit) {
    if (bit) outByte |= outMask;
    outMask >>= 1;
    if (outMask == 0) {
      std::putc(outByte, archive);
      outByte = 0;
      outMask = 0x80;
    }
  }

  int inputBit() {
    inMask >>= 1;
    if (inMask == 0) {
      inByte = 0;
      if (bytesLeft_ > 0) {
        bytesLeft_--;
        int c = std::getc(archive);
        inByte = c == EOF ? 0 : c;
      } else if (++bytesPastEnd_ > MAX_BYTES_PAST_END) {
        codedDataOverrun();
      }
      inMask = 0x80;
    }
    return (inByte & inMask) != 0;
  }

  // The decoder runs 32 bits ahead of the encoder and the encoder's flush
  // ends the data at most a byte after its last bit, so decoding a valid
  // stream reads at most six bytes past its end. A decoder that reads more
  // is decoding damaged data (a member length larger than what was coded)
  // and would otherwise go on producing garbage for as long as that length.
  static constexpr int MAX_BYTES_PAST_END = 16;

  // Bytes of coded data that may still be read when decompressing, and the
  // zero bytes supplied after them (only counted when the end is known).
  int64_t bytesLeft_ = INT64_MAX;
  int bytesPastEnd_ = 0;
};

}  // namespace kelvra
