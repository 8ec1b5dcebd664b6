// Line-break decisions through the side coder and back, and the side
// stream's framing at the end of an archive.
#include "transform/side_coder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/format/format.h"
#include "archive_edits.h"
#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "cli/status_report.h"
#include "transform/line_break_model.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

// The direction sent at decision i of the mixed run below: CR LF and LF
// in turn.
LineBreakDirection directionOf(size_t i) {
  return (i / 1000) % 2 == 0 ? LineBreakDirection::kCrLf : LineBreakDirection::kLf;
}

TEST(LineBreakModel, Slots) {
  struct Case {
    int prev, next, col, slot;
  } cases[] = {
      {'e', 't', 0, 2 + 5 * 2},
      {'a', 'z', 79, 2 + 80 * 15},
      {'a', 'z', 80, 2 + 80 * 16},
      {'z', 'a', 500, 2 + 5 * 12 + 80 * 16},
      {',', 'a', 7, 2 + 5 * 13 + 80 * 1},
      {'.', 'a', 0, 2 + 5 * 14},
      {'\'', 'a', 0, 2 + 5 * 14},
      {'1', 'a', 0, -1},
      {'a', '1', 0, -1},
      {'a', 'T', 0, -1},
      {'T', 'a', 0, -1},
      {'a', -1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineBreakSlot(1000, c.prev, c.next, c.col), c.slot) << c.prev << " " << c.next;
  }
  // Capitals fold to lower case for a member of this length.
  EXPECT_EQ(lineBreakSlot(768771, 'a', 'T', 0), 2);
  EXPECT_EQ(lineBreakSlot(768771, 'T', 'a', 0), 2 + 5 * 9);
}

struct Decision {
  int prev, cur, next, col;
};

TEST(SideCoder, DecisionsAndDirectionBitsRoundTrip) {
  const WordList noWords;
  std::mt19937 rng(7);
  std::vector<Decision> ds;
  // One slot hammered long enough to halve its counts, then a mix.
  for (int i = 0; i < 9000; i++) ds.push_back({'e', i % 50 == 0 ? 10 : 32, 't', 40});
  for (int i = 0; i < 20000; i++) {
    int prev = "ab,.'1"[rng() % 6];
    int next = "az1T"[rng() % 4];
    ds.push_back({prev, rng() % 3 == 0 ? 10 : 32, next, static_cast<int>(rng() % 120)});
  }

  // Coded as the archive writer does it: the stream after what came before,
  // then its length.
  Bytes archive = {'h', 'e', 'a', 'd'};
  std::vector<int> returned;
  int64_t produced = 0;
  {
    CodingState state;
    state.setMemberLength(1000);
    TransformState t(state, noWords);
    for (size_t i = 0; i < ds.size(); i++) {
      returned.push_back(
          t.lineBreaks.encode(t.sideEncoder, 1000, ds[i].prev, ds[i].cur, ds[i].next, ds[i].col));
      if (i % 1000 == 0) t.sideEncoder.encodeDirection(directionOf(i));
    }
    produced = t.sideEncoder.bytes();
    VectorSink sink(&archive);
    SinkWriter out(&sink);
    SideTrailer::encodeTo(t.sideEncoder.finish(), out);
    ASSERT_TRUE(out.flush());
  }
  const uint32_t n = static_cast<uint32_t>(archive.size() - 8);
  EXPECT_GE(n, static_cast<uint32_t>(produced));
  EXPECT_EQ(archive[4], 0);  // the first byte shifted out is always 0
  MemorySource source(archive.data(), archive.size());
  ASSERT_EQ(SideTrailer::storedLength(source, static_cast<int64_t>(archive.size())), n);

  CodingState state;
  state.setMemberLength(1000);
  TransformState t(state, noWords);
  ASSERT_TRUE(t.sideDecoder.open(Bytes(archive.begin() + 4, archive.end() - 4)));
  for (size_t i = 0; i < ds.size(); i++) {
    int got = t.lineBreaks.decode(t.sideDecoder, 1000, ds[i].prev, ds[i].next, ds[i].col);
    if (lineBreakSlot(1000, ds[i].prev, ds[i].next, ds[i].col) >= 0) {
      ASSERT_EQ(returned[i], 32) << i;
      ASSERT_EQ(got, ds[i].cur) << i;
    } else {
      ASSERT_EQ(returned[i], ds[i].cur) << i;
      ASSERT_EQ(got, -1) << i;
    }
    if (i % 1000 == 0) {
      ASSERT_EQ(t.sideDecoder.decodeDirection(), directionOf(i));
    }
  }
  EXPECT_FALSE(t.sideDecoder.damaged());
}

TEST(SideCoder, UnusedCoderWritesFourZeroBytes) {
  CodingState state;
  const WordList noWords;
  TransformState t(state, noWords);
  EXPECT_EQ(t.lineBreaks.encode(t.sideEncoder, 0, '1', 32, 'a', 0), 32);  // no decision: not a use
  EXPECT_EQ(t.lineBreaks.encode(t.sideEncoder, 0, 'a', 10, '1', 0), 10);
  Bytes archive = {'a', 'r', 'c', 'h', 'i', 'v', 'e'};
  VectorSink sink(&archive);
  SinkWriter out(&sink);
  SideTrailer::encodeTo(t.sideEncoder.finish(), out);
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(archive, (Bytes{'a', 'r', 'c', 'h', 'i', 'v', 'e', 0, 0, 0, 0}));
  MemorySource source(archive.data(), archive.size());
  EXPECT_EQ(SideTrailer::storedLength(source, static_cast<int64_t>(archive.size())), 0u);
}

TEST(SideCoder, ShortOrUsedUpStreamIsDamaged) {
  SideDecoder d;
  EXPECT_FALSE(d.open({0, 1, 2, 3}));
  ASSERT_TRUE(d.open({0, 1, 2, 3, 4}));
  for (int i = 0; i < 100; i++) d.decodeDirection();
  EXPECT_TRUE(d.damaged());
}

// Opens an archive and extracts its one member; the first failure, or ok.
Status extract(const Bytes& archive, std::string* out) {
  ArchiveReader reader(testing_support::shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  Status s = reader.open(*source);
  if (!s.ok()) return s;
  MemorySink sink;
  s = reader.extractNext(&sink);
  out->assign(sink.bytes.begin(), sink.bytes.end());
  return s;
}

// An archive of wrapped prose (so it has a side stream), with its side
// stream and stored length replaced.
class SideFramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(testing_support::shippedDictionary(), nullptr);
    for (int i = 0; i < 300; i++)
      prose_ += "the quiet river and the world\nhello world and the river\n";
    // The framing rules of the plain format: an archive without a check record.
    archive_ = testing_support::plainFormatOf(testing_support::archiveOf({{"prose", prose_}}));
    ASSERT_GT(archive_.size(), 4u);
    side_ = testing_support::storedSideLength(archive_);
    ASSERT_GT(side_, 5u) << "the prose was coded without line-break decisions";
  }

  // The archive up to its side stream, then side, then the length stored.
  Bytes reframed(const Bytes& side, uint32_t stored) const {
    Bytes a(archive_.begin(), archive_.end() - 4 - side_);
    a.insert(a.end(), side.begin(), side.end());
    for (int i = 0; i < 4; i++) a.push_back(static_cast<uint8_t>(stored >> (8 * i)));
    return a;
  }
  Bytes realSide() const { return Bytes(archive_.end() - 4 - side_, archive_.end() - 4); }

  std::string prose_;
  Bytes archive_;
  uint32_t side_ = 0;
};

TEST_F(SideFramingTest, StoredLengthDecidesWhereTheStreamIs) {
  std::string out;
  ASSERT_TRUE(extract(archive_, &out).ok());
  EXPECT_EQ(out, prose_);

  // A length of at least the archive's size means no side stream: the
  // decoder then has none, and runs out at the first decisions.
  const uint32_t size = static_cast<uint32_t>(archive_.size());
  const Bytes side = realSide();
  struct Case {
    const char* name;
    Bytes archive;
  } cases[] = {
      {"length is the size", reframed(side, size)},
      {"stream too short to prime", reframed({1, 2, 3, 4}, 4)},
      {"stream used up", reframed(Bytes(side.begin(), side.begin() + 5), 5)},
  };
  for (const Case& c : cases) {
    Status s = extract(c.archive, &out);
    EXPECT_EQ(s.code(), Status::Code::kMalformed) << c.name;
    EXPECT_EQ(s.message(), "side stream damaged") << c.name;
    EXPECT_EQ(exitStatusOf(s.code()), 1) << c.name;
  }
}

TEST(SideFraming, LengthNotBelowTheSizeOfAnArchiveWithoutStreamIsIgnored) {
  // A binary member makes no decisions: the stored length 0 may as well be
  // the archive's size or more.
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes += static_cast<char>(i * 7 % 256);
  const Bytes written = testing_support::archiveOf({{"bin", bytes}});
  Bytes archive = testing_support::plainFormatOf(written);
  ASSERT_EQ(testing_support::storedSideLength(archive), 0u);
  const uint32_t size = static_cast<uint32_t>(archive.size());
  for (uint32_t stored : {size, size + 1, 0xFFFFFFFFu}) {
    for (uint32_t i = 0; i < 4; i++)
      archive[size - 4 + i] = static_cast<uint8_t>(stored >> (8 * i));
    std::string out;
    Status s = extract(archive, &out);
    EXPECT_TRUE(s.ok()) << stored << " " << s.message();
    EXPECT_EQ(out, bytes) << stored;
  }
  // With a check record, whose length the stored one counts, it is damage.
  ASSERT_EQ(testing_support::storedSideLength(written), static_cast<uint32_t>(CHECK_RECORD_BYTES));
  archive = written;
  const uint32_t n = static_cast<uint32_t>(archive.size());
  for (uint32_t i = 0; i < 4; i++) archive[n - 4 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::string out;
  Status s = extract(archive, &out);
  EXPECT_EQ(s.code(), Status::Code::kCorruption) << s.message();
  EXPECT_EQ(exitStatusOf(s.code()), 2);
}

}  // namespace
}  // namespace kelvra
