// xorshift32: a small generator of our own for test inputs, so that inputs
// (and the coded bytes pinned from them) never depend on the C library.
#pragma once

#include <cstdint>

namespace kelvra {

struct Xorshift32 {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

}  // namespace kelvra
