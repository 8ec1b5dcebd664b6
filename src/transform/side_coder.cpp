#include "transform/side_coder.h"

#include <vector>

#include "predictor/fatal.h"
#include "transform/line_break_model.h"

namespace kelvra {

namespace {

constexpr uint32_t TOP = 1u << 24;
constexpr size_t INITIAL_CAPACITY = 10240;

struct SideEncoder {
  uint64_t low = 0;  // only bit 32 (the carry) is used above the low word
  uint32_t range = 0xFFFFFFFF;
  uint8_t cache = 0;
  int64_t pending = 0;  // held 0xFF bytes
  std::vector<uint8_t> out;
  int32_t sideUses = 0;
};

struct SideDecoder {
  uint32_t code = 0;
  uint32_t range = 0xFFFFFFFF;
  std::vector<uint8_t> in;
  size_t next = 0;
};

SideEncoder enc;
SideDecoder dec;

void append(uint8_t b) {
  // The buffer starts with room for 10240 bytes and doubles when full.
  if (enc.out.size() == enc.out.capacity()) enc.out.reserve(enc.out.capacity() * 2);
  enc.out.push_back(b);
}

void shiftOut() {
  uint32_t carry = static_cast<uint32_t>(enc.low >> 32);
  uint32_t lowWord = static_cast<uint32_t>(enc.low);
  if (carry == 0 && lowWord >= 0xFF000000u) {
    enc.pending++;
  } else {
    append(static_cast<uint8_t>(enc.cache + carry));
    for (; enc.pending > 0; enc.pending--) append(static_cast<uint8_t>(0xFF + carry));
    enc.cache = static_cast<uint8_t>(lowWord >> 24);
  }
  enc.low = static_cast<uint32_t>(lowWord << 8);
}

void normalizeEncoder() {
  while (enc.range < TOP) {
    shiftOut();
    enc.range <<= 8;
  }
}

[[noreturn]] void sideCorrupted() { fatalExit("File is corrupted! (RangeCoder)\n", 1); }

void normalizeDecoder() {
  while (dec.range < TOP) {
    if (dec.next >= dec.in.size()) sideCorrupted();
    dec.code = (dec.code << 8) + dec.in[dec.next++];
    dec.range <<= 8;
  }
}

}  // namespace

void resetSideCoder() {
  enc = SideEncoder();
  dec = SideDecoder();
  resetLineBreakCounts();
}

void startSideCoder() {
  resetLineBreakCounts();
  enc = SideEncoder();
  enc.out.reserve(INITIAL_CAPACITY);
}

int64_t sideStreamBytes() { return static_cast<int64_t>(enc.out.size()); }

void sideEncodeSplit(uint32_t s, uint32_t b, bool second) {
  enc.sideUses++;
  uint32_t r = enc.range / (s + b);
  if (!second) {
    enc.range = s * r;
  } else {
    enc.low += static_cast<uint64_t>(s) * r;
    enc.range = b * r;
  }
  normalizeEncoder();
}

bool sideDecodeSplit(uint32_t s, uint32_t b) {
  uint32_t r = dec.range / (s + b);
  bool second;
  if (dec.code / r < s) {
    second = false;
    dec.range = s * r;
  } else {
    second = true;
    dec.code -= s * r;
    dec.range = b * r;
  }
  normalizeDecoder();
  return second;
}

void sideBitEncode(int bit) {
  enc.sideUses++;
  enc.range /= 2;
  if (bit == 2) enc.low += enc.range;
  normalizeEncoder();
}

int sideBitDecode() {
  uint32_t r = dec.range / 2;
  int bit;
  if (dec.code / r < 1) {
    bit = 1;
  } else {
    bit = 2;
    dec.code -= r;
  }
  dec.range = r;
  normalizeDecoder();
  return bit;
}

bool finishSideStream(std::FILE* archive) {
  uint32_t n = 0;
  if (enc.sideUses != 0) {
    for (int i = 0; i < 5; i++) shiftOut();
    n = static_cast<uint32_t>(enc.out.size());
    if (n != 0 && std::fwrite(enc.out.data(), 1, n, archive) != n) return false;
  }
  uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  if (std::fwrite(length, 1, 4, archive) != 4) return false;
  return std::fflush(archive) == 0;
}

uint32_t openSideStream(std::FILE* archive) {
  dec = SideDecoder();
  uint32_t n = 0;
  int64_t size = 0;
  if (std::fseek(archive, 0, SEEK_END) == 0) size = std::ftell(archive);
  if (size >= 4 && std::fseek(archive, -4, SEEK_END) == 0) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, archive) == 4) {
      n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
  }
  if (n == 0 || n >= size) {
    std::fseek(archive, 0, SEEK_SET);
    return 0;
  }
  // A stream that cannot lie before its own length field is damaged.
  if (static_cast<int64_t>(n) + 4 > size ||
      std::fseek(archive, -(static_cast<long>(n) + 4), SEEK_END) != 0) {
    sideCorrupted();
  }
  resetLineBreakCounts();
  dec.in.resize(n);
  if (std::fread(dec.in.data(), 1, n, archive) != n) sideCorrupted();
  dec.code = 0;
  dec.range = 0xFFFFFFFF;
  for (int i = 0; i < 5; i++) {
    if (dec.next >= dec.in.size()) sideCorrupted();
    dec.code = (dec.code << 8) + dec.in[dec.next++];
  }
  std::fseek(archive, 0, SEEK_SET);
  return n;
}

}  // namespace kelvra
