/*
 * Codes two-way decisions with a range coder that resolves carries late. The encoder adds to low_
 * and narrows range_; the decoder must repeat the same splits, with the same weights in the same
 * order, subtracting from code_ what the encoder added. Both scale range_ up a byte at a time once
 * it falls below TOP. finish() must be the encoder's last call, as it flushes low_.
 */
#include "transform/side_coder.h"

#include <utility>

namespace kelvra {

namespace {

constexpr uint32_t TOP = 1u << 24;
constexpr size_t INITIAL_CAPACITY = 10240;

}  // namespace

SideEncoder::SideEncoder() { out_.reserve(INITIAL_CAPACITY); }

void SideEncoder::append(uint8_t b) {
  // The buffer starts with room for 10240 bytes and doubles when full.
  if (out_.size() == out_.capacity()) out_.reserve(out_.capacity() * 2);
  out_.push_back(b);
}

void SideEncoder::shiftOut() {
  uint32_t carry = static_cast<uint32_t>(low_ >> 32);
  uint32_t lowWord = static_cast<uint32_t>(low_);
  // A top byte of 0xFF could still turn over on a later carry, so it is only counted. With cache_
  // 0x12, two pending and a carry, the bytes 0x13, 0x00, 0x00 go out.
  if (carry == 0 && lowWord >= 0xFF000000u) {
    pending_++;
  } else {
    append(static_cast<uint8_t>(cache_ + carry));
    for (; pending_ > 0; pending_--) append(static_cast<uint8_t>(0xFF + carry));
    cache_ = static_cast<uint8_t>(lowWord >> 24);
  }
  low_ = static_cast<uint32_t>(lowWord << 8);
}

void SideEncoder::normalize() {
  while (range_ < TOP) {
    shiftOut();
    range_ <<= 8;
  }
}

void SideEncoder::encodeSplit(uint32_t s, uint32_t b, bool second) {
  uses_++;
  uint32_t r = range_ / (s + b);
  if (!second) {
    range_ = s * r;
  } else {
    low_ += static_cast<uint64_t>(s) * r;
    range_ = b * r;
  }
  normalize();
}

void SideEncoder::encodeDirection(LineBreakDirection direction) {
  uses_++;
  range_ /= 2;
  if (direction == LineBreakDirection::kLf) low_ += range_;
  normalize();
}

const std::vector<uint8_t>& SideEncoder::finish() {
  if (uses_ != 0) {
    for (int i = 0; i < 5; i++) shiftOut();
  } else {
    out_.clear();
  }
  return out_;
}

bool SideDecoder::open(std::vector<uint8_t> stream) {
  in_ = std::move(stream);
  next_ = 0;
  damaged_ = false;
  code_ = 0;
  range_ = 0xFFFFFFFF;
  if (in_.size() < MIN_STREAM_BYTES) return false;
  // The first byte the encoder puts out is its initial cache_ of 0, which the fifth read shifts
  // out of the 32-bit code_.
  for (size_t i = 0; i < MIN_STREAM_BYTES; i++) code_ = (code_ << 8) + in_[next_++];
  return true;
}

void SideDecoder::normalize() {
  while (range_ < TOP) {
    if (next_ >= in_.size()) {
      // range_ stays below TOP here, so later splits shrink it further until r reaches 0.
      damaged_ = true;
      return;
    }
    code_ = (code_ << 8) + in_[next_++];
    range_ <<= 8;
  }
}

bool SideDecoder::decodeSplit(uint32_t s, uint32_t b) {
  uint32_t r = range_ / (s + b);
  if (r == 0) {
    // Only a decoder that has run out of its stream gets here.
    damaged_ = true;
    return false;
  }
  bool second;
  if (code_ / r < s) {
    second = false;
    range_ = s * r;
  } else {
    second = true;
    code_ -= s * r;
    range_ = b * r;
  }
  normalize();
  return second;
}

LineBreakDirection SideDecoder::decodeDirection() {
  uint32_t r = range_ / 2;
  if (r == 0) {
    damaged_ = true;
    return LineBreakDirection::kCrLf;
  }
  LineBreakDirection direction;
  if (code_ / r < 1) {
    direction = LineBreakDirection::kCrLf;
  } else {
    direction = LineBreakDirection::kLf;
    code_ -= r;
  }
  range_ = r;
  normalize();
  return direction;
}

}  // namespace kelvra
