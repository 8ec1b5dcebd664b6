// Line-break decisions through the side coder and back, and the side
// stream's framing at the end of an archive.
#include "transform/side_coder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "base/coding_state.h"
#include "transform/line_break_model.h"

namespace kelvra {
namespace {

std::vector<uint8_t> fileBytes(std::FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::vector<uint8_t> v(size);
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(std::fread(v.data(), 1, size, f), static_cast<size_t>(size));
  return v;
}

TEST(LineBreakModel, Slots) {
  codingState.fileLength = 1000;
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
    EXPECT_EQ(lineBreakSlot(c.prev, c.next, c.col), c.slot) << c.prev << " " << c.next;
  }
  codingState.fileLength = 768771;  // capitals fold to lower case here
  EXPECT_EQ(lineBreakSlot('a', 'T', 0), 2);
  EXPECT_EQ(lineBreakSlot('T', 'a', 0), 2 + 5 * 9);
  codingState.fileLength = 0;
}

struct Decision {
  int prev, cur, next, col;
};

TEST(SideCoder, DecisionsAndDirectionBitsRoundTrip) {
  codingState.fileLength = 1000;
  std::mt19937 rng(7);
  std::vector<Decision> ds;
  // One slot hammered long enough to halve its counts, then a mix.
  for (int i = 0; i < 9000; i++) ds.push_back({'e', i % 50 == 0 ? 10 : 32, 't', 40});
  for (int i = 0; i < 20000; i++) {
    int prev = "ab,.'1"[rng() % 6];
    int next = "az1T"[rng() % 4];
    ds.push_back({prev, rng() % 3 == 0 ? 10 : 32, next, static_cast<int>(rng() % 120)});
  }

  std::FILE* f = std::tmpfile();
  std::fputs("head", f);
  startSideCoder();
  std::vector<int> returned;
  for (size_t i = 0; i < ds.size(); i++) {
    returned.push_back(lineBreakEncode(ds[i].prev, ds[i].cur, ds[i].next, ds[i].col));
    if (i % 1000 == 0) sideBitEncode(1 + (i / 1000) % 2);
  }
  int64_t produced = sideStreamBytes();
  ASSERT_TRUE(finishSideStream(f));
  std::vector<uint8_t> bytes = fileBytes(f);
  uint32_t n = bytes.size() - 8;
  EXPECT_GE(n, static_cast<uint32_t>(produced));
  EXPECT_EQ(bytes[4], 0);  // the first byte shifted out is always 0
  EXPECT_EQ(bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8 |
                bytes[bytes.size() - 2] << 16 | bytes[bytes.size() - 1] << 24,
            static_cast<int>(n));

  resetLineBreakCounts();  // openSideStream must reset them itself
  lineBreakEncode('e', 32, 't', 40);
  EXPECT_EQ(openSideStream(f), n);
  EXPECT_EQ(std::ftell(f), 0);
  for (size_t i = 0; i < ds.size(); i++) {
    int got = lineBreakDecode(ds[i].prev, ds[i].next, ds[i].col);
    if (lineBreakSlot(ds[i].prev, ds[i].next, ds[i].col) >= 0) {
      ASSERT_EQ(returned[i], 32) << i;
      ASSERT_EQ(got, ds[i].cur) << i;
    } else {
      ASSERT_EQ(returned[i], ds[i].cur) << i;
      ASSERT_EQ(got, -1) << i;
    }
    if (i % 1000 == 0) {
      ASSERT_EQ(sideBitDecode(), static_cast<int>(1 + (i / 1000) % 2));
    }
  }
  std::fclose(f);
  codingState.fileLength = 0;
}

TEST(SideCoder, UnusedCoderWritesFourZeroBytes) {
  std::FILE* f = std::tmpfile();
  std::fputs("archive", f);
  startSideCoder();
  EXPECT_EQ(lineBreakEncode('1', 32, 'a', 0), 32);  // no decision: not a use
  EXPECT_EQ(lineBreakEncode('a', 10, '1', 0), 10);
  ASSERT_TRUE(finishSideStream(f));
  std::vector<uint8_t> bytes = fileBytes(f);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'r', 'c', 'h', 'i', 'v', 'e', 0, 0, 0, 0}));
  EXPECT_EQ(openSideStream(f), 0u);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

TEST(SideCoder, LengthNotBelowFileSizeMeansNoStream) {
  std::FILE* f = std::tmpfile();
  const uint8_t bytes[] = {'x', 'y', 6, 0, 0, 0};  // n = 6 = file size
  std::fwrite(bytes, 1, sizeof bytes, f);
  EXPECT_EQ(openSideStream(f), 0u);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

// Runs fn in a death test with standard output sent to standard error, so
// the fatal message can be matched.
template <class Fn>
void toStderr(Fn fn) {
  std::fflush(stdout);
  dup2(2, 1);
  fn();
}

TEST(SideCoderDeathTest, ShortOrUsedUpStreamIsCorrupt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(toStderr([] {
                std::FILE* f = std::tmpfile();
                const uint8_t bytes[] = {'h', 'e', 'a', 'd', 0, 1, 2, 3, 4, 0, 0, 0};
                std::fwrite(bytes, 1, sizeof bytes, f);
                openSideStream(f);
              }),
              ::testing::ExitedWithCode(1), "^File is corrupted! \\(RangeCoder\\)\n$");
  EXPECT_EXIT(toStderr([] {
                codingState.fileLength = 1000;
                std::FILE* f = std::tmpfile();
                const uint8_t bytes[] = {'h', 'e', 'a', 'd', 0, 1, 2, 3, 4, 5, 0, 0, 0};
                std::fwrite(bytes, 1, sizeof bytes, f);
                openSideStream(f);
                for (int i = 0; i < 100; i++) sideBitDecode();
              }),
              ::testing::ExitedWithCode(1), "^File is corrupted! \\(RangeCoder\\)\n$");
}

}  // namespace
}  // namespace kelvra
