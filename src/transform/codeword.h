// Codewords: the one to four bytes (128..255) that name a dictionary word.
//
// Word number n is coded through b = n - 1 in four length classes; the
// first digit tells the length and the last digit is always 0..63, so a
// codeword delimits itself. Digit d is the byte 128 + d.
#pragma once

#include <cstdint>

namespace kelvra {

// Writes the codeword of word number n (1..WORD_CAPACITY) to out, first
// digit first; returns its length.
int codewordBytes(int n, uint8_t out[4]);

// Reads a codeword whose first byte is given; take() returns each further
// byte, or -1 when no byte can be had. Returns the word number, or 0 when
// the bytes ran out in the middle or a fourth digit is not final (no encoder
// writes such a codeword: the data is damaged).
template <class Take>
int decodeCodeword(int first, Take&& take) {
  auto digit = [](int byte) { return byte >= 128 ? byte - 128 : 0; };
  int d1 = digit(first);
  if (d1 < 64) return d1 + 1;
  int base;
  if (d1 < 96) {
    base = 64 * (d1 - 64);
  } else if (d1 < 112) {
    base = 2048 * (d1 - 96);
  } else {
    base = 32768 * (d1 - 112);
  }
  int c = take();
  if (c < 0) return 0;
  int d2 = digit(c);
  if (d2 < 64) return base + 64 + d2 + 1;
  base += d2 >= 96 ? 2048 * (d2 - 96) : 64 * (d2 - 64);
  c = take();
  if (c < 0) return 0;
  int d3 = digit(c);
  if (d3 < 64) return base + 2112 + d3 + 1;
  if (d3 < 96) base += 64 * (d3 - 64);
  c = take();
  if (c < 0) return 0;
  int d4 = digit(c);
  if (d4 >= 64) return 0;
  return base + d4 + 34880 + 1;
}

}  // namespace kelvra
