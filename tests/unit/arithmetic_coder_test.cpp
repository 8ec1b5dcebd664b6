#include "predictor/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/byte_stream.h"
#include "base/fault.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

struct CodedBit {
  int bit;
  int p;
};

// Bits that mostly follow their probability, with the extremes 0 and 4095
// and some bits against a confident prediction.
std::vector<CodedBit> randomBits(int n, uint32_t seed, bool extremesOnly) {
  std::mt19937 gen(seed);
  std::vector<CodedBit> bits(static_cast<size_t>(n));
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

// Codes the bits, appending the coded bytes to *out; returns the coder's
// fault.
Fault encodeAll(const std::vector<CodedBit>& bits, Bytes* out) {
  VectorSink sink(out);
  SinkWriter writer(&sink);
  ArithmeticCoder coder;
  coder.startEncoder(&writer);
  for (const CodedBit& b : bits) {
    coder.encode(b.bit, b.p);
    coder.normalize();
  }
  coder.flush();
  EXPECT_TRUE(writer.flush());
  return coder.fault();
}

Bytes encodeAll(const std::vector<CodedBit>& bits) {
  Bytes out;
  EXPECT_EQ(encodeAll(bits, &out), Fault::kNone);
  return out;
}

// Decodes the coded data at [offset, end) of buffer and checks every bit;
// a valid stream must decode without a fault.
void expectDecodes(const Bytes& buffer, int64_t offset, int64_t end,
                   const std::vector<CodedBit>& bits) {
  MemorySource source(buffer.data(), buffer.size());
  SourceReader in(&source, offset, end);
  ArithmeticCoder coder;
  coder.startDecoder(&in);
  for (size_t i = 0; i < bits.size(); i++) {
    int bit = coder.decode(bits[i].p);
    coder.normalize();
    ASSERT_EQ(bit, bits[i].bit) << "bit " << i;
  }
  EXPECT_EQ(coder.fault(), Fault::kNone);
}

TEST(ArithmeticCoder, RandomBitsRoundTrip) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<CodedBit> bits = randomBits(300000, seed, false);
    Bytes coded = encodeAll(bits);
    EXPECT_GT(coded.size(), 0u);
    expectDecodes(coded, 0, static_cast<int64_t>(coded.size()), bits);
  }
}

TEST(ArithmeticCoder, EmptyRunWritesNoByte) { EXPECT_TRUE(encodeAll({}).empty()); }

TEST(ArithmeticCoder, OneBitAgainstCertaintyCostsAbout13Bits) {
  std::vector<CodedBit> bits(64, CodedBit{1, 0});
  Bytes coded = encodeAll(bits);
  EXPECT_GE(coded.size(), 64u * 13 / 8 - 2);
  EXPECT_LE(coded.size(), 64u * 13 / 8 + 2);
  expectDecodes(coded, 0, static_cast<int64_t>(coded.size()), bits);
}

// The main stream is followed by other data in an archive; the decoder must
// read zeros from the end of the main stream on, not those bytes. (Read as
// stream bits, a tail of ones decodes wrongly for many of these seeds.)
TEST(ArithmeticCoder, DecodingStopsAtStreamEnd) {
  const Bytes tails[] = {{0x00, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& tail : tails) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      std::vector<CodedBit> bits = randomBits(2000 + static_cast<int>(seed), seed, true);
      Bytes buffer = {'h', 'd', 'r'};
      ASSERT_EQ(encodeAll(bits, &buffer), Fault::kNone);
      const int64_t end = static_cast<int64_t>(buffer.size());
      buffer.insert(buffer.end(), tail.begin(), tail.end());
      expectDecodes(buffer, 3, end, bits);
    }
  }
}

// An empty stream whose end is known starts without complaint and reads
// only zero bits, not the bytes that follow it.
TEST(ArithmeticCoder, EmptyStreamStartsWithoutComplaint) {
  const Bytes ones(8, 0xFF);
  MemorySource source(ones.data(), ones.size());
  SourceReader in(&source, 0, 0);
  ArithmeticCoder coder;
  coder.startDecoder(&in);
  EXPECT_EQ(coder.fault(), Fault::kNone);
  EXPECT_EQ(coder.code, 0u);
}

// Decoding past the end of valid data is what a member length larger than
// the coded data leads to: the decoder must note the overrun soon after the
// end instead of producing garbage for as long as that length says. Valid
// data never reads that far (checked above, and by every round trip of the
// archiver).
TEST(ArithmeticCoder, ReadingFarPastTheEndIsAFault) {
  std::vector<CodedBit> bits = randomBits(5000, 9, false);
  Bytes buffer = encodeAll(bits);
  const int64_t end = static_cast<int64_t>(buffer.size());
  buffer.insert(buffer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  MemorySource source(buffer.data(), buffer.size());
  SourceReader in(&source, 0, end);
  ArithmeticCoder coder;
  coder.startDecoder(&in);
  for (size_t i = 0; i < bits.size(); i++) {
    ASSERT_EQ(coder.decode(bits[i].p), bits[i].bit) << "bit " << i;
    coder.normalize();
  }
  ASSERT_EQ(coder.fault(), Fault::kNone);
  int extraBits = 0;
  while (coder.fault() == Fault::kNone && extraBits < 100000) {
    coder.decode(2048);
    coder.normalize();
    extraBits++;
  }
  EXPECT_EQ(coder.fault(), Fault::kCodedDataOverrun);
  // Sixteen zero bytes are granted past the end; the seventeenth is the
  // fault, which leaves at most 17 * 8 bits after the valid ones.
  EXPECT_LE(extraBits, 17 * 8);
}

// A probability of 4096 or more is an internal error that every build
// notes; the bit is coded with 4095, so encoder and decoder stay in step.
TEST(ArithmeticCoder, ProbabilityOutOfRangeIsNotedAndCodedAs4095) {
  std::vector<CodedBit> bits = randomBits(3000, 4, false);
  std::vector<CodedBit> clamped = bits;
  for (size_t i : {100u, 1700u, 2999u}) {
    bits[i].p = i == 1700u ? 5000 : 4096;
    clamped[i].p = 4095;
  }
  Bytes coded;
  EXPECT_EQ(encodeAll(bits, &coded), Fault::kProbabilityOutOfRange);
  EXPECT_EQ(coded, encodeAll(clamped));

  MemorySource source(coded.data(), coded.size());
  SourceReader in(&source, 0, static_cast<int64_t>(coded.size()));
  ArithmeticCoder coder;
  coder.startDecoder(&in);
  for (size_t i = 0; i < bits.size(); i++) {
    ASSERT_EQ(coder.decode(bits[i].p), bits[i].bit) << "bit " << i;
    coder.normalize();
    if (i < 100) {
      ASSERT_EQ(coder.fault(), Fault::kNone) << "bit " << i;
    }
  }
  EXPECT_EQ(coder.fault(), Fault::kProbabilityOutOfRange);
}

}  // namespace
}  // namespace kelvra
