#include "base/coding_state.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(StretchTable, HeadAndTail) {
  resetCodingState();
  const int* t = codingState.stretchTable;
  const int head[] = {0, 5, 38, 59, 75, 88, 99, 108};
  const int tail[] = {915, 924, 935, 948, 964, 985, 1018, 1023};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(t[i], head[i]) << i;
    EXPECT_EQ(t[4088 + i], tail[i]) << i;
  }
  for (int j = 1; j < 4096; j++) ASSERT_LE(t[j - 1], t[j]) << j;
}

TEST(RandomTable, FirstAndLastDrawOfStartUp) {
  LagRandom r;
  r.seed();
  uint32_t first = r.next();
  uint32_t last = first;
  for (int i = 1; i < 2048; i++) last = r.next();
  resetCodingState();
  EXPECT_EQ(codingState.randomTable[7][0], first);
  EXPECT_EQ(codingState.randomTable[0][255], last);
}

TEST(BitPosition, NibbleAndByteBoundaries) {
  resetCodingState();
  codingState.memLevel = 0;
  allocateHistory();
  for (int i = 0; i < 4; i++) advanceBit(1);
  EXPECT_EQ(codingState.partialNibble, 1);
  EXPECT_EQ(codingState.bitCount, 4);
  EXPECT_EQ(codingState.position, 0);
  for (int i = 0; i < 4; i++) advanceBit(0);
  EXPECT_EQ(codingState.bitCount, 0);
  EXPECT_EQ(codingState.position, 1);
  EXPECT_EQ(codingState.history[0], 0xF0);
  EXPECT_EQ(codingState.history[1], 1);
  EXPECT_EQ(codingState.highByteCount, 1);
}

}  // namespace
}  // namespace kelvra
