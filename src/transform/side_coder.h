// Side coder: a small byte-oriented range coder that carries the line-break
// decisions of a whole run, apart from the main arithmetic coder.
//
// Compressing, its output is kept in memory; the archive layer appends it
// after the main stream. Extracting, the archive layer hands it the bytes
// from the archive's end before the first member is decoded. Each coder's
// transform owns one encoder and one decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

// How a member's line breaks are written, decided by its first line break
// inside running text and sent once to the side coder, as 1 or 2.
enum class LineBreakDirection : uint8_t { kUndecided = 0, kCrLf = 1, kLf = 2 };

class SideEncoder {
 public:
  SideEncoder();

  // Bytes output so far.
  int64_t bytes() const { return static_cast<int64_t>(out_.size()); }

  // Codes one decision between two outcomes weighted s (first) and b (second).
  void encodeSplit(uint32_t s, uint32_t b, bool second);
  // A member's line-break direction (CR LF or LF) at probability one half.
  void encodeDirection(LineBreakDirection direction);

  // Ends the stream and returns it (empty when nothing was coded).
  const std::vector<uint8_t>& finish();

 private:
  void append(uint8_t b);
  void shiftOut();
  void normalize();

  uint64_t low_ = 0;  // only bit 32 (the carry) is used above the low word
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  int64_t pending_ = 0;  // held 0xFF bytes
  std::vector<uint8_t> out_;
  int32_t uses_ = 0;
};

class SideDecoder {
 public:
  // The fewest bytes a stream holds: the first code.
  static constexpr size_t MIN_STREAM_BYTES = 5;

  // Primes the decoder with a stream; false when it is too short to be
  // one (fewer than MIN_STREAM_BYTES), which means a damaged archive. An
  // empty stream is not opened at all: the members then make no decisions.
  bool open(std::vector<uint8_t> stream);

  bool decodeSplit(uint32_t s, uint32_t b);
  // CR LF or LF (CR LF from a damaged stream).
  LineBreakDirection decodeDirection();

  // True once a decision needed more bytes than the stream holds: the
  // stream is damaged. Decisions after that are meaningless.
  bool damaged() const { return damaged_; }

 private:
  void normalize();

  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  std::vector<uint8_t> in_;
  size_t next_ = 0;
  bool damaged_ = false;
};

}  // namespace kelvra
