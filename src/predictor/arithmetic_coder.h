// ArithmeticCoder: binary arithmetic coder on a 32-bit interval.
//
// Each bit is coded with p, the probability (0..4095 of 4096) that it is 1.
// Carries are never propagated: when the interval closes in on the middle,
// the coder counts pending bits and emits them once the next bit is decided.
// Output is packed most significant bit first and read back the same way;
// past the end of the coded data the decoder sees an endless run of zeros.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "base/fault.h"

namespace kelvra {

// Which way a coder runs: set by startEncoder or startDecoder.
enum class CoderMode : uint8_t { kCompress, kDecompress };

class ArithmeticCoder {
 public:
  // Starts compressing onto out.
  void startEncoder(SinkWriter* out);
  // Starts decompressing from in, whose end() is the end of the coded data
  // (anything after it belongs to someone else); reads the first 32 bits
  // into `code`.
  void startDecoder(SourceReader* in);

  void encode(int bit, int p) {
    if (p >= 4096) p = probabilityOutOfRange();
    uint32_t mid = split(p);
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }

  int decode(int p) {
    if (p >= 4096) p = probabilityOutOfRange();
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

  // The first fault met: a probability out of range, or (decompressing)
  // reading well past the end of the coded data, which a valid stream never
  // makes the decoder do.
  Fault fault() const { return fault_; }

  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFFu;
  uint32_t code = 0;
  uint32_t pendingBits = 0;
  uint8_t outMask = 0x80;
  uint8_t outByte = 0;
  uint8_t inMask = 1;
  int inByte = 0;
  CoderMode mode = CoderMode::kCompress;

 private:
  // mid = low + (r >> 13) * q + (((r & 0x1FFF) * q) >> 13), q = 2p + 1.
  uint32_t split(int p) const {
    uint32_t r = high - low;
    uint32_t q = 2u * static_cast<uint32_t>(p) + 1u;
    return low + (r >> 13) * q + (((r & 0x1FFFu) * q) >> 13);
  }

  // An internal error: noted in every build, not only in debug builds; the
  // bit is coded with the largest valid probability so the coder stays
  // consistent until the run stops.
  int probabilityOutOfRange() {
    noteFault(&fault_, Fault::kProbabilityOutOfRange);
    return 4095;
  }

  void outputBit(int bit) {
    if (bit) outByte |= outMask;
    outMask >>= 1;
    if (outMask == 0) {
      out_->put(outByte);
      outByte = 0;
      outMask = 0x80;
    }
  }

  int inputBit() {
    inMask >>= 1;
    if (inMask == 0) {
      inByte = in_->get();
      if (inByte < 0) {
        inByte = 0;
        if (++bytesPastEnd_ > MAX_BYTES_PAST_END) noteFault(&fault_, Fault::kCodedDataOverrun);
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

  SinkWriter* out_ = nullptr;
  SourceReader* in_ = nullptr;
  // Zero bytes supplied after the end of the coded data.
  int bytesPastEnd_ = 0;
  Fault fault_ = Fault::kNone;
};

}  // namespace kelvra
