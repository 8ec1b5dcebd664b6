// Little-endian numbers of the container's records: frames and reference
// sections store every number low byte first.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

inline void putLittle(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint64_t getLittle(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace kelvra
