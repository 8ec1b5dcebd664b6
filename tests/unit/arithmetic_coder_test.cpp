#include "predictor/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace kelvra {
namespace {

struct CodedBit {
  int bit;
  int p;
};

// Bits that mostly follow their probability, with the extremes 0 and 4095
// and some bits against a confident prediction.
std::vector<CodedBit> randomBits(int n, uint32_t seed, bool extremesOnly) {
  std::mt19937 gen(seed);
  std::vector<CodedBit> bits(n);
  for (CodedBit& b : bits) {
    int kind = gen() % 8;
    if (extremesOnly) {
      b.p = (gen() & 1) ? static_cast<int>(gen() % 4) : 4095 - static_cast<int>(gen() % 4);
    } else if (kind == 0) {
      b.p = 0;
    } else if (kind == 1) {
      b.p = 4095;
    } else {
      b.p = static_cast<int>(gen() % 4096);
    }
    int follow = static_cast<int>(gen() % 4096) < b.p;
    b.bit = (gen() % 16 == 0) ? !follow : follow;
  }
  return bits;
}

void encodeAll(std::FILE* f, const std::vector<CodedBit>& bits) {
  ArithmeticCoder coder;
  coder.start(0, f);
  for (const CodedBit& b : bits) {
    coder.encode(b.bit, b.p);
    coder.normalize();
  }
  coder.flush();
}

void expectDecodes(std::FILE* f, const std::vector<CodedBit>& bits, int64_t streamEnd) {
  ArithmeticCoder coder;
  coder.start(1, f, streamEnd);
  for (size_t i = 0; i < bits.size(); i++) {
    int bit = coder.decode(bits[i].p);
    coder.normalize();
    ASSERT_EQ(bit, bits[i].bit) << "bit " << i;
  }
}

TEST(ArithmeticCoder, RandomBitsRoundTrip) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<CodedBit> bits = randomBits(300000, seed, false);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    encodeAll(f, bits);
    long size = std::ftell(f);
    EXPECT_GT(size, 0);
    std::rewind(f);
    expectDecodes(f, bits, INT64_MAX);
    std::fclose(f);
  }
}

TEST(ArithmeticCoder, EmptyRunWritesNoByte) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  encodeAll(f, {});
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

TEST(ArithmeticCoder, OneBitAgainstCertaintyCostsAbout13Bits) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<CodedBit> bits(64, CodedBit{1, 0});
  encodeAll(f, bits);
  long size = std::ftell(f);
  EXPECT_GE(size, 64 * 13 / 8 - 2);
  EXPECT_LE(size, 64 * 13 / 8 + 2);
  std::rewind(f);
  expectDecodes(f, bits, INT64_MAX);
  std::fclose(f);
}

// The main stream is followed by other data in an archive; the decoder must
// read zeros from the end of the main stream on, not those bytes. (Read as
// stream bits, a tail of ones decodes wrongly for many of these seeds.)
TEST(ArithmeticCoder, DecodingStopsAtStreamEnd) {
  const std::vector<unsigned char> tails[] = {{0x00, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& tail : tails) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      std::vector<CodedBit> bits = randomBits(2000 + static_cast<int>(seed), seed, true);
      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      std::fputs("hdr", f);
      encodeAll(f, bits);
      int64_t end = std::ftell(f);
      std::fwrite(tail.data(), 1, tail.size(), f);
      std::fseek(f, 3, SEEK_SET);
      expectDecodes(f, bits, end);
      std::fclose(f);
    }
  }
}

// Decoding past the end of valid data is what a member length larger than
// the coded data leads to: the decoder must stop with a corruption message
// soon after the end instead of producing garbage for as long as that
// length says. Valid data never reads that far (checked above, and by every
// round trip of the archiver).
void decodePastTheEnd(std::FILE* f, const std::vector<CodedBit>& bits, int64_t end) {
  ArithmeticCoder coder;
  coder.start(1, f, end);
  for (const CodedBit& b : bits) {
    coder.decode(b.p);
    coder.normalize();
  }
  std::fputs("valid part decoded\n", stderr);
  for (int i = 0; i < 100000; i++) {
    coder.decode(2048);
    coder.normalize();
  }
}

TEST(ArithmeticCoderDeathTest, ReadingFarPastTheEndIsCorruption) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::vector<CodedBit> bits = randomBits(5000, 9, false);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  encodeAll(f, bits);
  int64_t end = std::ftell(f);
  std::fwrite("\xFF\xFF\xFF\xFF", 1, 4, f);
  std::rewind(f);
  EXPECT_EXIT(decodePastTheEnd(f, bits, end), testing::ExitedWithCode(2), "valid part decoded");
  // An empty stream whose end is known starts without complaint.
  ArithmeticCoder empty;
  std::rewind(f);
  empty.start(1, f, 0);
  std::fclose(f);
}

TEST(ArithmeticCoderDeathTest, ProbabilityOf4096Stops) {
  ArithmeticCoder coder;
  EXPECT_DEATH(coder.encode(1, 4096), "p<4096");
  EXPECT_DEATH(coder.decode(5000), "p<4096");
}

}  // namespace
}  // namespace kelvra
