// x86 call/jump filter: makes the relative displacements after the opcodes
// 0xE8 (call) and 0xE9 (jump) absolute, so repeated calls to one routine
// become repeated byte strings the models can predict.
//
// The encoder decides from statistics between 16-bit and 32-bit code and
// which of the two opcodes to convert, and lists in an exception table the
// places where the reverse transform would otherwise go wrong. The filtered
// image is: the mode byte M; when M is even and not 0, a 16-bit count t and
// 3 x t table bytes; then the converted data, as long as the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

// The framing of a filtered image, for everything that reads or writes one.

// True when the mode byte is followed by the count and the exception table.
constexpr bool x86TableFollows(int mode) { return mode != 0 && mode % 2 == 0; }

// The image's leading bytes before the table: the mode byte, then the count
// (two bytes, low first) when a table follows.
constexpr int x86LeadingBytes(int mode) { return x86TableFollows(mode) ? 3 : 1; }

// Length of the table announced by the count bytes: 3 bytes per entry.
constexpr int x86TableBytes(int countLow, int countHigh) { return 3 * countLow + 768 * countHigh; }

// Whether the count bytes can belong to an image of `length` source bytes:
// each entry is the place of a distinct byte of the source, so there are
// never more entries than bytes. (A damaged count would otherwise have the
// reader decode up to 196605 table bytes for a member of a few.)
constexpr bool x86TableFits(int countLow, int countHigh, int64_t length) {
  return countLow + 256 * countHigh <= length;
}

// Filters data in place and puts the image's leading bytes (M, and when a
// table follows, the count and the table) into head. The filtered image is
// head followed by data.
void x86Encode(std::vector<uint8_t>& data, std::vector<uint8_t>* head);
void x86Encode(uint8_t* data, size_t size, std::vector<uint8_t>* head);

// Restores the source bytes from a filtered image of `size` bytes. Returns
// false (leaving out unspecified) when the image is too short for the
// framing its mode byte announces; any other content, however damaged,
// decodes to some output of the framed data length.
bool x86Decode(const uint8_t* image, size_t size, std::vector<uint8_t>* out);
// The same in place: the source bytes are image[*start, size), restored
// over the image's own (its leading bytes and table before them are read,
// never written).
bool x86DecodeInPlace(uint8_t* image, size_t size, size_t* start);

}  // namespace kelvra
