// A PageBuffer keeps every byte across growth, whichever side of the
// mapping threshold it starts and ends on, and a large one gives its memory
// back to the system when it is dropped, not to the heap for later.
#include "base/page_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelvra {
namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// Pages the process has resident, from /proc/self/statm.
long residentPages() {
  long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident;
}

struct GrowthCase {
  const char* name;
  size_t reserved;  // reserved first (0: none)
  size_t piece;     // appended in pieces of this size
  size_t total;
};

class PageBufferGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(PageBufferGrowth, KeepsEveryByte) {
  const GrowthCase& c = GetParam();
  const std::vector<uint8_t> want = pattern(c.total, 23);
  PageBuffer b;
  if (c.reserved > 0) b.reserve(c.reserved);
  for (size_t at = 0; at < c.total; at += c.piece) {
    b.append(want.data() + at, std::min(c.piece, c.total - at));
  }
  ASSERT_EQ(b.size(), c.total);
  EXPECT_GE(b.capacity(), c.total);
  EXPECT_EQ(std::memcmp(b.data(), want.data(), c.total), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageBufferGrowth,
    testing::Values(GrowthCase{"small_on_the_heap", 0, 7, 5000},
                    GrowthCase{"heap_to_mapped", 0, 4096 + 3, PageBuffer::kMapFrom * 3 + 11},
                    GrowthCase{"reserved_exactly", PageBuffer::kMapFrom * 2, 65536,
                               PageBuffer::kMapFrom * 2},
                    GrowthCase{"past_its_reservation", PageBuffer::kMapFrom + 1, 100000,
                               PageBuffer::kMapFrom * 5},
                    GrowthCase{"one_piece", 0, PageBuffer::kMapFrom * 2, PageBuffer::kMapFrom * 2}),
    [](const testing::TestParamInfo<GrowthCase>& param) { return std::string(param.param.name); });

TEST(PageBuffer, ResizeZeroFillsAndMoveHandsOver) {
  PageBuffer b;
  b.append("abc", 3);
  b.resize(PageBuffer::kMapFrom + 5);
  EXPECT_EQ(std::memcmp(b.data(), "abc", 3), 0);
  for (size_t i = 3; i < b.size(); i++) ASSERT_EQ(b.data()[i], 0) << i;
  b.resize(2);
  b.resize(4);
  EXPECT_EQ(b.data()[2], 0);

  PageBuffer moved(std::move(b));
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  PageBuffer other;
  other.append("xyz", 3);
  other = std::move(moved);
  EXPECT_EQ(other.size(), 4u);
  EXPECT_EQ(std::memcmp(other.data(), "ab", 2), 0);
  other.release();
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(other.capacity(), 0u);
}

TEST(PageBuffer, LargeBufferGoesBackToTheSystemWhenDropped) {
  const long page = sysconf(_SC_PAGESIZE);
  // Of a block's size, which the heap would keep for reuse.
  const size_t bytes = size_t{24} << 20;
  const long before = residentPages();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  {
    PageBuffer b;
    b.resize(bytes);
    std::memset(b.data(), 1, bytes);
    EXPECT_GE(residentPages() - before, static_cast<long>(bytes / 2) / page);
  }
  // Dropped: its pages are gone, not kept for the next allocation.
  EXPECT_LT(residentPages() - before, static_cast<long>(bytes / 8) / page);
}

}  // namespace
}  // namespace kelvra
