#include "predictor/predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "base/fault.h"
#include "base/format_constants.h"
#include "base/transform_flags.h"
#include "transform/mode_byte.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFaxLength = LENGTH_FAX_IMAGE;

Bytes generatedText(size_t n, uint32_t seed) {
  const char* words[] = {"the ", "of ",    "and ",   "a/b ",    "to ", "in ",     "is+",
                         "it; ", "what? ", "house ", "Kelvra ", "\n",  "1+2=3; ", "row/col "};
  Bytes out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    for (const char* c = words[(x >> 20) % 14]; *c != 0 && out.size() < n; c++)
      out.push_back(static_cast<uint8_t>(*c));
  }
  return out;
}

// Records of 12 bytes with counters, noise and every byte value.
Bytes generatedBinary(size_t n, uint32_t seed) {
  Bytes out;
  uint32_t x = seed;
  for (size_t i = 0; out.size() < n; i++) {
    x = x * 1664525u + 1013904223u;
    const uint8_t record[12] = {0x2B,
                                0x3F,
                                static_cast<uint8_t>(i),
                                static_cast<uint8_t>(i >> 8),
                                0xFF,
                                0x00,
                                static_cast<uint8_t>(x >> 24),
                                0x80,
                                static_cast<uint8_t>(i * 7),
                                0x2F,
                                0x3B,
                                static_cast<uint8_t>(x >> 16)};
    for (uint8_t b : record) {
      if (out.size() < n) out.push_back(b);
    }
  }
  return out;
}

// A bi-level image 216 bytes wide: blank rows with some shapes. Its rows
// are a part of a whole image; the member is listed at kFaxLength.
Bytes generatedImage(int rows) {
  Bytes out(static_cast<size_t>(rows) * 216, 0);
  for (int row = 0; row < rows; row++) {
    for (int col = 0; col < 216; col++) {
      if ((row / 40 + col / 20) % 7 == 0)
        out[static_cast<size_t>(row * 216 + col)] = ((row * 3 + col) % 5 == 0) ? 0x3C : 0xFF;
    }
  }
  return out;
}

// One member of a coding: its bytes, the length its header gives and its
// transform flags (MODE_WORDS decides how it starts in KelvraCC).
struct Member {
  Bytes data;
  int64_t length;  // 0: the data's own length
  int flags;
};

int64_t lengthOf(const Member& m) {
  return m.length != 0 ? m.length : static_cast<int64_t>(m.data.size());
}

// Codes the members through the member lifecycle as the archive writer and
// the transform do (begin, data, mode byte, member start, bytes, end) onto
// *coded, and returns the probabilities seen right after each member start.
// With threads >= 2 the models run in threads of their own.
std::vector<int> encodeMembers(int level, const std::vector<Member>& members, Bytes* coded,
                               int threads = 1, MixerKernel kernel = widestMixerKernel()) {
  std::vector<int> startProbabilities;
  CodingState s;
  s.memLevel = level;
  Predictor p(s, threads);
  p.useMixerKernel(kernel);
  VectorSink sink(coded);
  SinkWriter out(&sink);
  p.startEncoder(&out);
  for (const Member& m : members) {
    p.beginMember(lengthOf(m), members.size());
    p.beginMemberData();
    p.encodeByte(modeByteForFlags(m.flags));
    p.memberStart(m.flags);
    startProbabilities.push_back(p.probability());
    for (uint8_t b : m.data) p.encodeByte(b);
    p.endMember();
  }
  p.flushCoder();
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(p.fault(), Fault::kNone);
  return startProbabilities;
}

// Decodes what encodeMembers wrote, the first `end` bytes of coded, with a
// fresh coder and checks every byte.
void expectDecodesMembers(int level, const std::vector<Member>& members, const Bytes& coded,
                          int64_t end, MixerKernel kernel = widestMixerKernel()) {
  CodingState s;
  s.memLevel = level;
  Predictor p(s);
  p.useMixerKernel(kernel);
  MemorySource source(coded.data(), coded.size());
  SourceReader in(&source, 0, end);
  p.startDecoder(&in);
  for (size_t i = 0; i < members.size(); i++) {
    const Member& m = members[i];
    p.beginMember(lengthOf(m), members.size());
    p.beginMemberData();
    ASSERT_EQ(p.decodeByte(), modeByteForFlags(m.flags)) << "mode byte of member " << i;
    p.memberStart(m.flags);
    for (size_t k = 0; k < m.data.size(); k++) {
      int b = p.decodeByte();
      ASSERT_EQ(b, m.data[k]) << "member " << i << " byte " << k;
    }
    p.endMember();
  }
  EXPECT_EQ(p.fault(), Fault::kNone);
}

// Encodes, decodes, returns the coded size.
size_t roundTrip(int level, const std::vector<Member>& members) {
  Bytes coded;
  encodeMembers(level, members, &coded);
  const size_t size = coded.size();
  // In an archive the side stream follows the main stream.
  coded.insert(coded.end(), 8, 0xFF);
  expectDecodesMembers(level, members, coded, static_cast<int64_t>(size));
  return size;
}

TEST(Predictor, RoundTripsAtLevels) {
  struct Case {
    int level;
    bool text;
    size_t size;
  };
  const Case cases[] = {
      {0, true, 6000}, {0, false, 5000}, {5, true, 6000}, {5, false, 5000}, {9, true, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.text ? " text" : " binary"));
    Bytes data = c.text ? generatedText(c.size, 99) : generatedBinary(c.size, 99);
    size_t size = roundTrip(c.level, {{data, 0, c.text ? DEFAULT_TRANSFORM_FLAGS : 0}});
    EXPECT_LT(size, c.size / 2);
  }
}

TEST(Predictor, EmptyCodingWritesNoByte) {
  Bytes coded;
  CodingState s;
  s.memLevel = 0;
  {
    Predictor p(s);
    VectorSink sink(&coded);
    SinkWriter out(&sink);
    p.startEncoder(&out);
    p.flushCoder();
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(out.written(), 0);
  }
  EXPECT_TRUE(coded.empty());
}

// Before any byte of 128 or more (or in text) "+" and ";", "/" and "?"
// trade places; afterwards, outside text, they are coded as they are.
TEST(Predictor, PunctuationTrading) {
  const Bytes data = {'a', '+', 'b', ';', 'c', '/', 'd', '?', 0x90, '+', ';', '/', '?', 'e'};
  Bytes traded = data;
  for (size_t i = 0; i < 8; i++) {
    if (traded[i] == '+' || traded[i] == ';' || traded[i] == '/' || traded[i] == '?')
      traded[i] ^= 0x10;
  }
  Bytes viaBytes, viaBits;
  for (Bytes* coded : {&viaBytes, &viaBits}) {
    CodingState s;
    s.memLevel = 0;
    Predictor p(s);
    VectorSink sink(coded);
    SinkWriter out(&sink);
    p.startEncoder(&out);
    p.beginMember(static_cast<int64_t>(data.size()), 1);
    p.beginMemberData();
    for (size_t i = 0; i < data.size(); i++) {
      if (coded == &viaBytes) {
        p.encodeByte(data[i]);
      } else {
        for (int b = 7; b >= 0; b--) p.update((traded[i] >> b) & 1);
      }
    }
    p.flushCoder();
    ASSERT_TRUE(out.flush());
  }
  ASSERT_FALSE(viaBytes.empty());
  EXPECT_EQ(viaBytes, viaBits);

  CodingState s;
  s.memLevel = 0;
  Predictor p(s);
  MemorySource source(viaBytes.data(), viaBytes.size());
  SourceReader in(&source, 0, static_cast<int64_t>(viaBytes.size()));
  p.startDecoder(&in);
  p.beginMember(static_cast<int64_t>(data.size()), 1);
  p.beginMemberData();
  for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(p.decodeByte(), data[i]) << i;
}

TEST(Predictor, InputsPerBit) {
  CodingState s;
  s.memLevel = 0;
  Predictor p(s);
  DiscardSink sink;
  SinkWriter out(&sink);
  p.startEncoder(&out);
  p.beginMember(1000, 2);
  p.beginMemberData();
  for (int b : {120, 0, 200, 32}) {
    p.encodeByte(b);
    EXPECT_EQ(p.inputsAtLastPredict(), 65);
  }
  p.endMember();
  // A member of the fax image length is coded with the image model.
  p.beginMember(kFaxLength, 2);
  p.beginMemberData();
  p.encodeByte(0x55);
  EXPECT_EQ(p.inputsAtLastPredict(), 58);
}

// The two-dimensional image file goes through its own model: 120 rows of
// a member listed at the image's length.
TEST(Predictor, FaxImageRoundTrip) {
  Bytes image = generatedImage(120);
  size_t size = roundTrip(0, {{image, kFaxLength, 0}});
  EXPECT_LT(size, image.size() / 20);
}

// However many threads run the models, the coded bytes are those of one
// thread, also across the members of special lengths: each fax image member
// gets a fresh image model, KelvraCC takes the snapshot after the member of
// the snapshot length and later text members start from it, binary members
// reset the models.
TEST(Predictor, ThreadCountsCodeSpecialMembersAlike) {
  const int words = DEFAULT_TRANSFORM_FLAGS | MODE_WORDS;
  const std::vector<Member> members = {
      {generatedText(1500, 21), LENGTH_SNAPSHOT, words},
      {generatedText(1200, 22), 0, words},
      {generatedImage(24), kFaxLength, 0},
      {generatedBinary(900, 23), 0, 0},
      {generatedImage(16), kFaxLength, 0},
      {generatedText(1000, 24), 0, words},
  };
  Bytes one;
  encodeMembers(1, members, &one, 1);
  expectDecodesMembers(1, members, one, static_cast<int64_t>(one.size()));
  for (int threads : {2, 3, 4}) {
    SCOPED_TRACE(threads);
    Bytes coded;
    encodeMembers(1, members, &coded, threads);
    EXPECT_EQ(coded, one);
  }
}

// Every mixer kernel the machine runs codes the bytes of the plain one, and
// decodes them, in each kind of member: text and binary data at the rates
// of short and long members, and the fax image.
TEST(Predictor, MixerKernelsCodeAlike) {
  const int words = DEFAULT_TRANSFORM_FLAGS | MODE_WORDS;
  const std::vector<Member> members = {
      {generatedText(3000, 31), 0, words},
      {generatedBinary(3000, 32), 0, 0},
      {generatedText(2000, 33), LENGTH_LONG_MEMBER, words},
      {generatedBinary(2000, 34), LENGTH_SLOW_LEARNING, 0},
      {generatedImage(24), kFaxLength, 0},
  };
  Bytes plain;
  encodeMembers(2, members, &plain, 1, MixerKernel::kPlain);
  for (MixerKernel kernel : {MixerKernel::kSse2, MixerKernel::kAvx2, MixerKernel::kAvx512}) {
    if (!mixerKernelAvailable(kernel)) continue;
    SCOPED_TRACE(mixerKernelName(kernel));
    Bytes coded;
    encodeMembers(2, members, &coded, 1, kernel);
    EXPECT_EQ(coded, plain);
    expectDecodesMembers(2, members, plain, static_cast<int64_t>(plain.size()), kernel);
  }
}

// Members of an archive one after another, through the member lifecycle:
// binary members get a fresh state in KelvraCC, text members with word
// replacement start from the snapshot taken after the 610856-byte member.
TEST(Predictor, MembersInARow) {
  const std::vector<Member> members = {
      {generatedBinary(1500, 1), 0, 0},
      {generatedBinary(1500, 2), 0, 0},
      {generatedText(2000, 3), LENGTH_SNAPSHOT, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
      {generatedText(1500, 4), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
      {generatedText(1500, 5), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
      {generatedBinary(1500, 6), 0, 0},
      {generatedText(1500, 7), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
  };
  Bytes coded;
  std::vector<int> start = encodeMembers(1, members, &coded);
  expectDecodesMembers(1, members, coded, static_cast<int64_t>(coded.size()));
  if (kIsKelvraCC) {
    EXPECT_EQ(start[1], 2048);  // member reset
    EXPECT_EQ(start[5], 2048);
  }
  EXPECT_NE(start[3], 2048);  // runs on
}

// Bytes taken by the Predictor (history, match table, models and, since the
// Predictor owns them, the mixer and the refinement tables), in MiB, per
// level. The figures are those of the tables without the mixer and the
// refinement tables; their 6,148,096 and 675,840 bytes are added to each.
// The exact figure is what the Predictor announces before allocating (the
// sum of the tables' own sizes), and what the usage text and the manual
// pages were made from.
TEST(Predictor, MemoryPerLevel) {
  const double cc[] = {13.3, 17.4, 25.7, 42.1, 74.9, 140.5, 229.7, 458.7, 908.7, 1808.7};
  const double plain[] = {12.8, 16.8, 25.0, 41.3, 73.9, 139.2, 269.7, 538.7, 1068.7, 2128.7};
  const uint64_t exactCC[] = {20817856,  25118656,  33720256,  50923456,  85329856,
                              154142656, 247656384, 487780288, 959639488, 1903357888};
  const uint64_t exactPlain[] = {20197312,  24473536,  33025984,  50130880,   84340672,
                                 152760256, 289599424, 571666368, 1127411648, 2238902208};
  const double mixerMiB = (6148096.0 + 675840.0) / (1024.0 * 1024.0);
  for (int level = 0; level <= 9; level++) {
    CodingState s;
    s.memLevel = level;
    ASSERT_EQ(s.memory.allocatedBytes(), 0u);
    double mib;
    {
      Predictor p(s);
      mib = static_cast<double>(s.memory.allocatedBytes()) / (1024.0 * 1024.0);
      EXPECT_EQ(s.memory.allocatedBytes(), Predictor::tableBytes(level)) << "level " << level;
      EXPECT_EQ(Predictor::tableBytes(level), kIsKelvraCC ? exactCC[level] : exactPlain[level])
          << "level " << level;
      const size_t before = s.memory.allocatedBytes();
      p.beginMember(LENGTH_FAX_IMAGE, 1);
      p.beginMemberData();
      EXPECT_EQ(s.memory.allocatedBytes() - before, Predictor::faxModelBytes(level));
    }
    EXPECT_EQ(s.memory.allocatedBytes(), 0u) << "level " << level << " not released";
    double expected = (kIsKelvraCC ? cc[level] : plain[level]) + mixerMiB;
    EXPECT_LE(std::fabs(mib - expected), 0.1) << "level " << level << ": " << mib << " MiB";
  }
}

}  // namespace
}  // namespace kelvra
