// Drives the Predictor's update cycle the way the archive layer does: a
// coder's members go through the member lifecycle onto a sink, and a fresh
// coder decodes them from a source. Encoder and decoder must make the very
// same arithmetic and random draws, and two coders in one process must not
// see each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "base/fault.h"
#include "base/transform_flags.h"
#include "predictor/predictor.h"
#include "transform/mode_byte.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes sampleText() {
  std::string t;
  const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog. "};
  uint32_t x = 12345;
  while (t.size() < 4000) {
    x = x * 1103515245u + 12345u;
    t += words[(x >> 16) % 8];
    if ((x >> 8) % 13 == 0) t += "\n";
  }
  return Bytes(t.begin(), t.end());
}

// Records of 16 bytes: a counter, constant fields, noise and high bytes.
Bytes sampleBinary() {
  Bytes b;
  uint32_t x = 777;
  for (uint32_t i = 0; b.size() < 4000; i++) {
    x = x * 1103515245u + 12345u;
    const uint8_t record[16] = {static_cast<uint8_t>(i),
                                static_cast<uint8_t>(i >> 8),
                                0,
                                0,
                                0xFF,
                                0xFE,
                                static_cast<uint8_t>(x >> 24),
                                0x2B,
                                static_cast<uint8_t>(0x80 + i % 7),
                                0,
                                0x3F,
                                0x2F,
                                static_cast<uint8_t>(x >> 16),
                                0x01,
                                0x10,
                                0xC0};
    b.insert(b.end(), record, record + 16);
  }
  return b;
}

struct Member {
  Bytes data;
  int flags;
};

// One coder: a state of its own at level 0 and the Predictor built on it.
struct Coder {
  Coder() { s.memLevel = 0; }
  CodingState s;
  Predictor p{s};
};

// Puts member m through the lifecycle of an archive of `count` members.
void encodeMember(Coder& c, const Member& m, size_t count) {
  c.p.beginMember(static_cast<int64_t>(m.data.size()), count);
  c.p.beginMemberData();
  c.p.encodeByte(modeByteForFlags(m.flags));
  c.p.memberStart(m.flags);
  for (uint8_t b : m.data) c.p.encodeByte(b);
  c.p.endMember();
}

bool sameGenerator(const LagRandom& a, const LagRandom& b) {
  return a.rngIndex == b.rngIndex && std::memcmp(a.rngTable, b.rngTable, sizeof(a.rngTable)) == 0;
}

TEST(CodingLoop, DecoderRetracesTheEncoder) {
  const Member text{sampleText(), DEFAULT_TRANSFORM_FLAGS};
  const Member binary{sampleBinary(), 0};
  struct Case {
    const char* name;
    std::vector<Member> members;
    size_t maxCodedBytes;
  };
  const Case cases[] = {
      {"text", {text}, text.data.size() / 3},
      {"binary", {binary}, binary.data.size() / 3},
      {"text then binary", {text, binary}, (text.data.size() + binary.data.size()) / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes coded;
    Coder encoder;
    VectorSink sink(&coded);
    SinkWriter out(&sink);
    encoder.p.startEncoder(&out);
    for (const Member& m : c.members) encodeMember(encoder, m, c.members.size());
    encoder.p.flushCoder();
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(out.written(), static_cast<int64_t>(coded.size()));
    EXPECT_EQ(encoder.p.fault(), Fault::kNone);
    EXPECT_LT(coded.size(), c.maxCodedBytes);

    Coder decoder;
    MemorySource source(coded.data(), coded.size());
    SourceReader in(&source, 0, static_cast<int64_t>(coded.size()));
    decoder.p.startDecoder(&in);
    for (size_t i = 0; i < c.members.size(); i++) {
      const Member& m = c.members[i];
      decoder.p.beginMember(static_cast<int64_t>(m.data.size()), c.members.size());
      decoder.p.beginMemberData();
      ASSERT_EQ(decoder.p.decodeByte(), modeByteForFlags(m.flags)) << "member " << i;
      decoder.p.memberStart(m.flags);
      for (size_t k = 0; k < m.data.size(); k++) {
        ASSERT_EQ(decoder.p.decodeByte(), m.data[k]) << "member " << i << " byte " << k;
      }
      decoder.p.endMember();
    }
    EXPECT_EQ(decoder.p.fault(), Fault::kNone);
    // Every draw and every byte of the shared state was made alike.
    EXPECT_TRUE(sameGenerator(decoder.s.rng, encoder.s.rng));
    EXPECT_EQ(decoder.s.position, encoder.s.position);
    EXPECT_EQ(decoder.p.probability(), encoder.p.probability());
    EXPECT_EQ(std::memcmp(decoder.s.history, encoder.s.history,
                          static_cast<size_t>(encoder.s.historySize)),
              0);
  }
}

// Two coders run side by side, byte for byte, in one process: each writes
// exactly what it writes alone, and each takes its tables from its own
// state's memory.
TEST(CodingLoop, TwoCodersInOneProcessDoNotMeet) {
  const Member text{sampleText(), DEFAULT_TRANSFORM_FLAGS};
  const Member binary{sampleBinary(), 0};
  Bytes alone[2];
  const Member* members[2] = {&text, &binary};
  for (int k = 0; k < 2; k++) {
    Coder c;
    VectorSink sink(&alone[k]);
    SinkWriter out(&sink);
    c.p.startEncoder(&out);
    encodeMember(c, *members[k], 1);
    c.p.flushCoder();
    ASSERT_TRUE(out.flush());
  }
  ASSERT_NE(alone[0], alone[1]);

  Bytes together[2];
  Coder first, second;
  EXPECT_EQ(first.s.memory.allocatedBytes(), second.s.memory.allocatedBytes());
  Coder* coders[2] = {&first, &second};
  VectorSink sinks[2] = {VectorSink(&together[0]), VectorSink(&together[1])};
  SinkWriter out0(&sinks[0]), out1(&sinks[1]);
  SinkWriter* outs[2] = {&out0, &out1};
  for (int k = 0; k < 2; k++) {
    Coder& c = *coders[k];
    c.p.startEncoder(outs[k]);
    c.p.beginMember(static_cast<int64_t>(members[k]->data.size()), 1);
    c.p.beginMemberData();
    c.p.encodeByte(modeByteForFlags(members[k]->flags));
    c.p.memberStart(members[k]->flags);
  }
  for (size_t i = 0; i < text.data.size() || i < binary.data.size(); i++) {
    for (int k = 0; k < 2; k++) {
      if (i < members[k]->data.size()) coders[k]->p.encodeByte(members[k]->data[i]);
    }
  }
  for (int k = 0; k < 2; k++) {
    coders[k]->p.endMember();
    coders[k]->p.flushCoder();
    ASSERT_TRUE(outs[k]->flush());
    EXPECT_EQ(together[k], alone[k]) << "coder " << k;
  }
}

}  // namespace
}  // namespace kelvra
