#include "predictor/predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "models/fax_image_model.h"
#include "base/build_setting.h"
#include "base/coding_state.h"
#include "base/table_memory.h"
#include "predictor/startup.h"
#include "base/transform_flags.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFaxLength = 513216;

Bytes generatedText(size_t n, uint32_t seed) {
  const char* words[] = {"the ",  "of ",    "and ",   "a/b ", "to ",  "in ",      "is+",
                         "it; ",  "what? ", "house ", "Kelvra ", "\n", "1+2=3; ", "row/col "};
  Bytes out;
  uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    for (const char* c = words[(x >> 20) % 14]; *c != 0 && out.size() < n; c++) out.push_back(*c);
  }
  return out;
}

// Records of 12 bytes with counters, noise and every byte value.
Bytes generatedBinary(size_t n, uint32_t seed) {
  Bytes out;
  uint32_t x = seed;
  for (size_t i = 0; out.size() < n; i++) {
    x = x * 1664525u + 1013904223u;
    const uint8_t record[12] = {0x2B, 0x3F, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                0xFF, 0x00, static_cast<uint8_t>(x >> 24), 0x80,
                                static_cast<uint8_t>(i * 7), 0x2F, 0x3B, static_cast<uint8_t>(x >> 16)};
    for (uint8_t b : record) {
      if (out.size() < n) out.push_back(b);
    }
  }
  return out;
}

// A bi-level image 216 bytes wide: blank rows with some shapes.
Bytes generatedImage() {
  Bytes out(kFaxLength, 0);
  for (int row = 0; row < kFaxLength / 216; row++) {
    for (int col = 0; col < 216; col++) {
      if ((row / 40 + col / 20) % 7 == 0) out[row * 216 + col] = ((row * 3 + col) % 5 == 0) ? 0x3C : 0xFF;
    }
  }
  return out;
}

// One member of a coding: its settings and bytes.
struct Member {
  Bytes data;
  int fileLength;  // 0: the data's own length
  int flags;       // transform flags; MODE_WORDS decides the member start
  bool snapshotAfter = false;
};

// Fresh process state for a coding at `level`.
void freshState(int level) {
  startUp();
  codingState.memLevel = level;
}

void beginMember(const Member& m, std::unique_ptr<FaxImageModel>* fax) {
  codingState.fileLength = m.fileLength != 0 ? m.fileLength : static_cast<int>(m.data.size());
  codingState.sseWeight = codingState.fileLength == kFaxLength ? 4 : 16;
  codingState.transformFlags = m.flags;
  fax->reset();
  codingState.specialModel = nullptr;
  if (codingState.fileLength == kFaxLength) {
    *fax = std::make_unique<FaxImageModel>(codingState.memLevel);
    codingState.specialModel = fax->get();
  }
}

void endMember(Predictor& p, const Member& m) {
  if (m.snapshotAfter) p.takeSnapshot();
  codingState.notFirstFile = 1;
}

// Codes the members like the drivers do (mode byte, member start, bytes)
// into f, and returns the probabilities seen right after each member start.
std::vector<int> encodeMembers(std::FILE* f, int level, const std::vector<Member>& members) {
  freshState(level);
  std::vector<int> startProbabilities;
  std::unique_ptr<FaxImageModel> fax;
  {
    Predictor p;
    p.startCoder(0, f);
    for (const Member& m : members) {
      beginMember(m, &fax);
      p.encodeByte(m.flags >> 2);
      p.memberStart();
      startProbabilities.push_back(p.probability());
      for (uint8_t b : m.data) p.encodeByte(b);
      endMember(p, m);
    }
    p.flushCoder();
  }
  codingState.specialModel = nullptr;
  return startProbabilities;
}

// Decodes what encodeMembers wrote and checks every byte.
void expectDecodesMembers(std::FILE* f, int level, const std::vector<Member>& members,
                          int64_t end) {
  freshState(level);
  std::unique_ptr<FaxImageModel> fax;
  {
    Predictor p;
    p.startCoder(1, f, end);
    for (size_t i = 0; i < members.size(); i++) {
      const Member& m = members[i];
      beginMember(m, &fax);
      ASSERT_EQ(p.decodeByte(), (m.flags >> 2) & 0xFF) << "mode byte of member " << i;
      p.memberStart();
      for (size_t k = 0; k < m.data.size(); k++) {
        int b = p.decodeByte();
        ASSERT_EQ(b, m.data[k]) << "member " << i << " byte " << k;
      }
      endMember(p, m);
    }
  }
  codingState.specialModel = nullptr;
}

// Encodes, decodes, returns the coded size.
long roundTrip(int level, const std::vector<Member>& members) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  encodeMembers(f, level, members);
  long size = std::ftell(f);
  // In an archive the side stream follows the main stream.
  for (int i = 0; i < 8; i++) std::putc(0xFF, f);
  std::rewind(f);
  expectDecodesMembers(f, level, members, size);
  std::fclose(f);
  return size;
}

TEST(Predictor, RoundTripsAtLevels) {
  struct Case {
    int level;
    bool text;
    size_t size;
  };
  const Case cases[] = {{0, true, 6000}, {0, false, 5000}, {5, true, 6000},
                        {5, false, 5000}, {9, true, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.text ? " text" : " binary"));
    Bytes data = c.text ? generatedText(c.size, 99) : generatedBinary(c.size, 99);
    long size = roundTrip(c.level, {{data, 0, c.text ? DEFAULT_TRANSFORM_FLAGS : 0}});
    EXPECT_LT(size, static_cast<long>(c.size) / 2);
  }
}

TEST(Predictor, EmptyCodingWritesNoByte) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  freshState(0);
  {
    Predictor p;
    p.startCoder(0, f);
    p.flushCoder();
  }
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

// Before any byte of 128 or more (or in text) "+" and ";", "/" and "?"
// trade places; afterwards, outside text, they are coded as they are.
TEST(Predictor, PunctuationTrading) {
  const Bytes data = {'a', '+', 'b', ';', 'c', '/', 'd', '?', 0x90, '+', ';', '/', '?', 'e'};
  Bytes traded = data;
  for (size_t i = 0; i < 8; i++) {
    if (traded[i] == '+' || traded[i] == ';' || traded[i] == '/' || traded[i] == '?') traded[i] ^= 0x10;
  }
  std::FILE* viaBytes = std::tmpfile();
  std::FILE* viaBits = std::tmpfile();
  ASSERT_TRUE(viaBytes != nullptr && viaBits != nullptr);
  for (std::FILE* f : {viaBytes, viaBits}) {
    freshState(0);
    codingState.fileLength = static_cast<int>(data.size());
    Predictor p;
    p.startCoder(0, f);
    for (size_t i = 0; i < data.size(); i++) {
      if (f == viaBytes) {
        p.encodeByte(data[i]);
      } else {
        for (int b = 7; b >= 0; b--) p.update((traded[i] >> b) & 1);
      }
    }
    p.flushCoder();
  }
  ASSERT_EQ(std::ftell(viaBytes), std::ftell(viaBits));
  long n = std::ftell(viaBytes);
  std::rewind(viaBytes);
  std::rewind(viaBits);
  for (long i = 0; i < n; i++) ASSERT_EQ(std::getc(viaBytes), std::getc(viaBits)) << i;
  std::rewind(viaBytes);
  freshState(0);
  codingState.fileLength = static_cast<int>(data.size());
  Predictor p;
  p.startCoder(1, viaBytes, n);
  for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(p.decodeByte(), data[i]) << i;
  std::fclose(viaBytes);
  std::fclose(viaBits);
}

TEST(Predictor, InputsPerBit) {
  freshState(0);
  codingState.fileLength = 1000;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Predictor p;
    p.startCoder(0, f);
    for (int b : {120, 0, 200, 32}) {
      p.encodeByte(b);
      EXPECT_EQ(p.inputsAtLastPredict(), 65);
    }
    codingState.fileLength = kFaxLength;
    FaxImageModel fax(0);
    codingState.specialModel = &fax;
    p.encodeByte(0x55);
    EXPECT_EQ(p.inputsAtLastPredict(), 58);
    codingState.specialModel = nullptr;
  }
  std::fclose(f);
}

// The two-dimensional image file goes through its own model.
TEST(Predictor, FaxImageRoundTrip) {
  Bytes image = generatedImage();
  long size = roundTrip(0, {{image, 0, 0}});
  EXPECT_LT(size, kFaxLength / 20);
}

// Members of an archive one after another, as the drivers and the front end
// handle them: binary members get a fresh state in KelvraCC, text members
// with word replacement start from the snapshot taken after the
// 610856-byte member.
TEST(Predictor, MembersInARow) {
  const std::vector<Member> members = {
      {generatedBinary(1500, 1), 0, 0},
      {generatedBinary(1500, 2), 0, 0},
      {generatedText(2000, 3), 610856, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS, true},
      {generatedText(1500, 4), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
      {generatedText(1500, 5), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
      {generatedBinary(1500, 6), 0, 0},
      {generatedText(1500, 7), 0, DEFAULT_TRANSFORM_FLAGS | MODE_WORDS},
  };
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<int> start = encodeMembers(f, 1, members);
  long size = std::ftell(f);
  std::rewind(f);
  expectDecodesMembers(f, 1, members, size);
  std::fclose(f);
  if (kIsKelvraCC) {
    EXPECT_EQ(start[1], 2048);  // member reset
    EXPECT_EQ(start[5], 2048);
  }
  EXPECT_NE(start[3], 2048);  // runs on
}

// Bytes taken by the Predictor's tables (history, match table, models),
// in MiB, per level.
TEST(Predictor, MemoryPerLevel) {
  const double cc[] = {12.6, 16.2, 23.3, 37.5, 65.9, 122.6, 200.3, 400.1, 791.6, 1574.6};
  const double plain[] = {12.1, 15.7, 22.7, 36.8, 65.0, 121.5, 234.3, 468.1, 927.6, 1846.6};
  for (int level = 0; level <= 9; level++) {
    freshState(level);
    size_t before = allocatedBytes();
    double mib;
    {
      Predictor p;
      mib = static_cast<double>(allocatedBytes() - before) / (1024.0 * 1024.0);
    }
    EXPECT_EQ(allocatedBytes(), before) << "level " << level << " not released";
    double expected = kIsKelvraCC ? cc[level] : plain[level];
    EXPECT_LE(std::fabs(mib - expected), 0.1) << "level " << level << ": " << mib << " MiB";
  }
}

}  // namespace
}  // namespace kelvra
