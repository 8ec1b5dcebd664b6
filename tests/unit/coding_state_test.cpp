#include "base/coding_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvra {
namespace {

TEST(StretchTable, HeadAndTail) {
  CodingState s;
  const int* t = s.stretchTable;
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
  CodingState s;
  EXPECT_EQ(s.randomTable[7][0], first);
  EXPECT_EQ(s.randomTable[0][255], last);
}

TEST(BitPosition, NibbleAndByteBoundaries) {
  CodingState s;
  s.memLevel = 0;
  s.allocateHistory();
  for (int i = 0; i < 4; i++) s.advanceBit(1);
  EXPECT_EQ(s.partialNibble, 1);
  EXPECT_EQ(s.bitCount, 4);
  EXPECT_EQ(s.position, 0);
  for (int i = 0; i < 4; i++) s.advanceBit(0);
  EXPECT_EQ(s.bitCount, 0);
  EXPECT_EQ(s.position, 1);
  EXPECT_EQ(s.history[0], 0xF0);
  EXPECT_EQ(s.history[1], 1);
  EXPECT_EQ(s.highByteCount, 1);
}

// reset() gives what a new state has, except that the history stays
// allocated (cleared, with the leading 1).
TEST(CodingState, ResetGivesTheStartUpStateAndKeepsTheHistory) {
  CodingState used;
  used.memLevel = 0;
  used.allocateHistory();
  uint8_t* history = used.history;
  const size_t historyBytes = used.memory.allocatedBytes();
  for (int i = 0; i < 300; i++) used.advanceBit(i % 3 == 0);
  for (int i = 0; i < 100; i++) used.nextRandom();
  used.fillRandomTables();
  used.sseWeight = 4;
  used.setMemberLength(LENGTH_FAX_IMAGE);
  used.notFirstFile = 1;
  used.appendInput(7, 9);
  used.reset();

  CodingState fresh;
  EXPECT_EQ(used.history, history);
  EXPECT_EQ(used.memory.allocatedBytes(), historyBytes);
  EXPECT_EQ(used.history[0], 1);
  for (int i = 1; i < used.historySize; i++) ASSERT_EQ(used.history[i], 0) << i;
  EXPECT_EQ(used.position, 0);
  EXPECT_EQ(used.bitCount, 0);
  EXPECT_EQ(used.partialNibble, 1);
  EXPECT_EQ(used.highByteCount, 0);
  EXPECT_EQ(used.textMode, 0);
  EXPECT_EQ(used.inputCount, 0);
  EXPECT_EQ(used.memLevel, fresh.memLevel);
  EXPECT_EQ(used.sseWeight, fresh.sseWeight);
  EXPECT_EQ(used.fileLength(), 0);
  EXPECT_EQ(used.memberKind(), MemberKind::kGeneral);
  EXPECT_EQ(used.notFirstFile, 0);
  EXPECT_EQ(std::memcmp(used.byteSlot, fresh.byteSlot, sizeof(fresh.byteSlot)), 0);
  EXPECT_EQ(std::memcmp(used.lastPositions, fresh.lastPositions, sizeof(fresh.lastPositions)), 0);
  EXPECT_EQ(std::memcmp(used.randomTable, fresh.randomTable, sizeof(fresh.randomTable)), 0);
  EXPECT_EQ(std::memcmp(used.stretchTable, fresh.stretchTable, sizeof(fresh.stretchTable)), 0);
  EXPECT_EQ(used.rng.rngIndex, fresh.rng.rngIndex);
  EXPECT_EQ(std::memcmp(used.rng.rngTable, fresh.rng.rngTable, sizeof(fresh.rng.rngTable)), 0);
}

}  // namespace
}  // namespace kelvra
