/*
 * Subtracts the sizes of the shorter length classes from the word number, then splits the
 * remainder into digits, offsetting the leading ones to mark the length.
 */
#include "transform/codeword.h"

namespace kelvra {

int codewordBytes(int n, uint8_t out[4]) {
  int b = n - 1;
  if (b < 64) {
    out[0] = static_cast<uint8_t>(128 + b);
    return 1;
  }
  if (b < 2112) {
    int r = b - 64;
    out[0] = static_cast<uint8_t>(128 + 64 + r / 64);
    out[1] = static_cast<uint8_t>(128 + r % 64);
    return 2;
  }
  if (b < 34880) {
    // Word 5000: b = 4999, r = 2887, giving bytes 225, 205, 135.
    int r = b - 2112;
    out[0] = static_cast<uint8_t>(128 + 96 + r / 2048);
    out[1] = static_cast<uint8_t>(128 + 64 + (r % 2048) / 64);
    out[2] = static_cast<uint8_t>(128 + r % 64);
    return 3;
  }
  int r = b - 34880;
  out[0] = static_cast<uint8_t>(128 + 112 + r / 32768);
  out[1] = static_cast<uint8_t>(128 + 96 + (r % 32768) / 2048);
  out[2] = static_cast<uint8_t>(128 + 64 + (r % 2048) / 64);
  out[3] = static_cast<uint8_t>(128 + r % 64);
  return 4;
}

}  // namespace kelvra
