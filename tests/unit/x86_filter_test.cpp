// Round trips and framing of the x86 call/jump filter.
#include "transform/x86_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kelvra {
namespace {

std::vector<uint8_t> encodeImage(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> data = input;
  std::vector<uint8_t> head;
  x86Encode(data, &head);
  EXPECT_EQ(data.size(), input.size());
  // The head is exactly what the framing helpers the archive relies on read.
  const int mode = head.at(0);
  size_t framed = static_cast<size_t>(x86LeadingBytes(mode));
  if (x86TableFollows(mode)) {
    framed += static_cast<size_t>(x86TableBytes(head.at(1), head.at(2)));
    // The reader refuses a count that does not fit the member.
    EXPECT_TRUE(x86TableFits(head.at(1), head.at(2), static_cast<int64_t>(input.size())));
  }
  EXPECT_EQ(head.size(), framed) << "mode byte " << mode;
  std::vector<uint8_t> image = head;
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

void expectRoundTrip(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> image = encodeImage(input);
  std::vector<uint8_t> back;
  ASSERT_TRUE(x86Decode(image.data(), image.size(), &back));
  ASSERT_EQ(back.size(), input.size());
  EXPECT_TRUE(back == input) << "mode byte " << int(image[0]);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Code-like buffer: many 32-bit E8 calls to a handful of routines, so the
// filter picks 32-bit mode with E8 conversion.
std::vector<uint8_t> callHeavyBuffer(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(size);
  for (auto& c : b) c = static_cast<uint8_t>(rng() % 0xE0);
  const uint32_t targets[] = {100, 2000, 5000, 7777, 9000};
  for (size_t at = 64; at + 5 < size - 8; at += 16 + rng() % 24) {
    b[at] = 0xE8;
    uint32_t target = targets[rng() % 5];
    put32(b, at + 1, target - static_cast<uint32_t>(at - 32));
  }
  return b;
}

TEST(X86Filter, ShortOrCandidateFreeBufferIsFramedUnchanged) {
  std::vector<uint8_t> shortBuffer(36, 0xE8);
  std::vector<uint8_t> plain(500, 0x41);
  for (const auto& input : {shortBuffer, plain}) {
    std::vector<uint8_t> image = encodeImage(input);
    ASSERT_EQ(image.size(), input.size() + 1);
    EXPECT_EQ(image[0], 0);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), image.begin() + 1));
    expectRoundTrip(input);
  }
}

TEST(X86Filter, CallHeavyBufferIsConvertedIn32BitModeAndRestored) {
  std::vector<uint8_t> input = callHeavyBuffer(20000, 1);
  std::vector<uint8_t> image = encodeImage(input);
  // 32-bit mode with E8 converted: 23 or 27, plus 1 with a table.
  EXPECT_TRUE(image[0] == 23 || image[0] == 24 || image[0] == 27 || image[0] == 28)
      << int(image[0]);
  // First 32 and last 4 bytes stay as they were.
  size_t head = image.size() - input.size();
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 32, image.data() + head));
  EXPECT_TRUE(std::equal(input.end() - 4, input.end(), image.end() - 4));
  expectRoundTrip(input);
}

// An unconsumed candidate whose own mark is then hit as a target by the next
// candidate: E8 E8 FF FF FF FF near the region start. The first E8 points
// before the region (left alone), the second at the first, and its written
// operand makes the first look convertible to the decoder unless an
// exception is listed.
TEST(X86Filter, OverlappingCallWhoseMarkIsHitStillRoundTrips) {
  const size_t offsets[] = {2, 5, 9, 20};
  for (size_t offset : offsets) {
    std::vector<uint8_t> input = callHeavyBuffer(20000, 7);
    const uint8_t pattern[] = {0xE8, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(pattern), std::end(pattern), input.data() + 32 + offset);
    std::vector<uint8_t> image = encodeImage(input);
    EXPECT_EQ(image[0] % 2, 0) << "an exception table is expected at " << offset;
    expectRoundTrip(input);
  }
}

// Several unconsumed candidates within the three bytes before a converted
// one: each must be checked, not only the first.
TEST(X86Filter, SeveralUnconsumedCandidatesBeforeOneCallRoundTrip) {
  const std::vector<std::vector<uint8_t>> patterns = {
      {0xE8, 0xE8, 0xE8, 0xFE, 0xFF, 0xFF, 0xFF},
      {0xE8, 0xE9, 0xE8, 0xFD, 0xFF, 0xFF, 0xFF},
      {0xE8, 0xE8, 0x00, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF},
      {0xE9, 0xE8, 0xE8, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (const auto& pattern : patterns) {
    const size_t offsets[] = {0, 1, 3, 10};
    for (size_t offset : offsets) {
      std::vector<uint8_t> input = callHeavyBuffer(12000, 11);
      std::copy(pattern.begin(), pattern.end(), input.data() + 32 + offset);
      expectRoundTrip(input);
    }
  }
}

// Runs of 0xE8, whose operands overlap one another.
TEST(X86Filter, RunsOfE8RoundTrip) {
  const size_t sizes[] = {37, 40, 100, 1000, 40000, 70000};
  for (size_t size : sizes) {
    std::vector<uint8_t> input(size, 0xE8);
    expectRoundTrip(input);
    std::vector<uint8_t> mixed = callHeavyBuffer(std::max<size_t>(size, 200), 3);
    for (size_t i = 100; i < mixed.size() - 10 && i < 180; i++) mixed[i] = 0xE8;
    expectRoundTrip(mixed);
  }
}

// Random buffers built from the bytes that matter (opcodes, 0x00, 0xFF and
// small offsets), over sizes that reach every 16-bit segment and 32-bit code.
TEST(X86Filter, RandomStructuredBuffersRoundTrip) {
  std::mt19937 rng(12345);
  const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x01, 0x80, 0x7F, 0xFE, 0x10};
  const size_t sizes[] = {37, 41, 300, 5000, 32800, 40000, 65600, 70000, 140000};
  for (int round = 0; round < 60; round++) {
    size_t size = sizes[round % 9];
    std::vector<uint8_t> input(size);
    int style = round % 4;
    for (auto& c : input) {
      uint32_t x = static_cast<uint32_t>(rng());
      if (style == 0)
        c = alphabet[x % 9];
      else if (style == 1)
        c = (x % 5 == 0) ? 0xE8 : static_cast<uint8_t>(x >> 8);
      else if (style == 2)
        c = (x % 3 == 0) ? alphabet[(x >> 4) % 3] : static_cast<uint8_t>(x >> 8);
      else
        c = static_cast<uint8_t>(x % 7 == 0 ? 0xE9 : (x >> 12) % 4);
    }
    if (round % 3 == 0 && size >= 20000) {
      std::vector<uint8_t> calls = callHeavyBuffer(size, static_cast<uint32_t>(round));
      for (size_t i = 0; i < size; i += 2) input[i] = calls[i];
    }
    expectRoundTrip(input);
  }
}

// 16-bit code: calls with 16-bit operands to a few routines in a short
// buffer.
TEST(X86Filter, SixteenBitCodeRoundTrips) {
  for (uint32_t seed = 0; seed < 8; seed++) {
    std::mt19937 rng(seed);
    size_t size = 3000 + seed * 4000;
    std::vector<uint8_t> b(size);
    for (auto& c : b) c = static_cast<uint8_t>(rng() % 0xE0);
    const uint32_t targets[] = {50, 700, 1500, 2100};
    for (size_t at = 40; at + 3 < size - 8; at += 7 + rng() % 13) {
      b[at] = (rng() % 4 == 0) ? 0xE9 : 0xE8;
      uint32_t d = (targets[rng() % 4] - static_cast<uint32_t>(at - 32)) & 0xFFFF;
      b[at + 1] = static_cast<uint8_t>(d);
      b[at + 2] = static_cast<uint8_t>(d >> 8);
      if (rng() % 9 == 0) b[at + 3] = 0xE8;
    }
    std::vector<uint8_t> image = encodeImage(b);
    if (seed == 0) {
      EXPECT_GE(image[0], 17);
      EXPECT_LE(image[0], 22);
    }
    expectRoundTrip(b);
  }
}

// A damaged image never reads past its end: a table count larger than the
// image is refused, and any mode byte decodes to the framed length.
TEST(X86Filter, DamagedImagesAreBounded) {
  std::vector<uint8_t> tooShort = {24, 0xFF, 0xFF, 1, 2, 3};
  std::vector<uint8_t> out;
  EXPECT_FALSE(x86Decode(tooShort.data(), tooShort.size(), &out));
  EXPECT_FALSE(x86Decode(tooShort.data(), 2, &out));
  EXPECT_FALSE(x86Decode(tooShort.data(), 0, &out));

  std::mt19937 rng(99);
  for (int mode = 0; mode < 256; mode++) {
    std::vector<uint8_t> image(400);
    for (auto& c : image) c = static_cast<uint8_t>(rng() % 3 == 0 ? 0xE8 : rng());
    image[0] = static_cast<uint8_t>(mode);
    image[1] = 2;  // count 2 when the mode byte announces a table
    image[2] = 0;
    ASSERT_TRUE(x86Decode(image.data(), image.size(), &out));
    size_t head = (mode != 0 && mode % 2 == 0) ? 3 + 6 : 1;
    EXPECT_EQ(out.size(), image.size() - head);
  }
}

}  // namespace
}  // namespace kelvra
