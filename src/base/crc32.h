// CRC-32 (polynomial 0xEDB88320, as zip and gzip), computed incrementally.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// The byte-at-a-time table of the polynomial.
struct Crc32Table {
  uint32_t t[256];
  constexpr Crc32Table() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
inline constexpr Crc32Table kCrc32Table{};

class Crc32 {
 public:
  void update(const uint8_t* data, size_t n);
  void update(uint8_t byte) { crc_ = kCrc32Table.t[(crc_ ^ byte) & 0xFF] ^ (crc_ >> 8); }
  // The CRC of everything given so far.
  uint32_t value() const { return ~crc_; }

  static uint32_t of(const uint8_t* data, size_t n) {
    Crc32 c;
    c.update(data, n);
    return c.value();
  }

 private:
  uint32_t crc_ = 0xFFFFFFFFu;
};

inline void Crc32::update(const uint8_t* data, size_t n) {
  uint32_t c = crc_;
  for (size_t i = 0; i < n; i++) c = kCrc32Table.t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  crc_ = c;
}

}  // namespace kelvra
