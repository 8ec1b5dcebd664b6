/*
 * Pins CodingState and LagRandom to exact values, since an encoder and a decoder agree only if
 * both start from the same tables and move through the same states. Construction alone fills the
 * stretch and random tables, but the history needs memLevel set and then allocateHistory() before
 * advanceBit() can record bits. The later tests first push a state well away from its start, then
 * compare it with a new state after reset(), or with a second state after copyViewTo().
 */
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
    // 4088 + i covers the last eight of the 4096 entries.
    EXPECT_EQ(t[4088 + i], tail[i]) << i;
  }
  for (int j = 1; j < 4096; j++) ASSERT_LE(t[j - 1], t[j]) << j;
}

// 2048 draws make 8 rows of 256. The first lands in row 7, column 0 and the last in row 0, column
// 255, so changing the fill order would change the table even with the same seed.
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

// Draws through batches, one after another and across the table's wrap,
// give what next() gives, and leave the generator where next() leaves it.
TEST(RandomTable, BatchesDrawAsNextDoes) {
  LagRandom a, b;
  a.seed();
  b.seed();
  // One plain next() follows each batch, so batches start after 0, 2, 57, 113, 170, 171 and 372
  // draws. The empty batch must leave the generator unmoved.
  for (int length : {1, 54, 55, 56, 0, 200, 3}) {
    {
      // The inner scope ends the batch before b's own fields are read or b draws again.
      LagRandom::Batch draws(b);
      for (int i = 0; i < length; i++) ASSERT_EQ(draws.next(), a.next()) << length << " " << i;
    }
    ASSERT_EQ(b.rngIndex, a.rngIndex);
    ASSERT_EQ(b.drawn, a.drawn);
    ASSERT_EQ(b.next(), a.next());
  }
  EXPECT_EQ(std::memcmp(a.rngTable, b.rngTable, sizeof(a.rngTable)), 0);
}

TEST(BitPosition, NibbleAndByteBoundaries) {
  CodingState s;
  s.memLevel = 0;
  s.allocateHistory();
  for (int i = 0; i < 4; i++) s.advanceBit(1);
  // The fourth bit completes a nibble, so the partial value falls back to its leading 1 instead of
  // growing to binary 11111.
  EXPECT_EQ(s.partialNibble, 1);
  EXPECT_EQ(s.bitCount, 4);
  EXPECT_EQ(s.position, 0);
  for (int i = 0; i < 4; i++) s.advanceBit(0);
  EXPECT_EQ(s.bitCount, 0);
  EXPECT_EQ(s.position, 1);
  // Bits enter from the top: four ones, then four zeros give 0xF0. The next slot already holds the
  // leading 1 of an empty byte, and 0xF0 counts as a high byte.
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
  // 300 bits are 37 bytes and 4 bits, so reset() is called in the middle of a byte.
  for (int i = 0; i < 300; i++) used.advanceBit(i % 3 == 0);
  for (int i = 0; i < 100; i++) used.nextRandom();
  used.fillRandomTables();
  used.sseWeight = 4;
  used.setMemberLength(LENGTH_FAX_IMAGE);
  used.notFirstFile = 1;
  used.appendInput(7, 9);
  used.reset();

  // This state never allocates a history, so the history is checked against literal values
  // instead.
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
  // The level returns to its initial value while the ring keeps the size allocated for level 0, so
  // after reset() memLevel need not describe historySize.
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

// A view (as a pipelined coder's threads keep) takes every part of the
// state but the input area, and of the history the last bytes only, into
// a history of its own size.
TEST(CodingState, ViewTakesEveryPartButTheInputs) {
  CodingState s;
  s.memLevel = 1;
  s.allocateHistory();
  s.x86Mode = 1;
  s.iOption = 3;
  s.setMemberLength(LENGTH_FAX_IMAGE);
  s.sseWeight = 7;
  s.wordLength = 4;
  s.tokenLength = 5;
  // 70,000 bytes: positions beyond the view's 64 KiB ring.
  for (int i = 0; i < 8 * 70000; i++) s.advanceBit((i * 7 + i / 11) % 3 == 0);
  for (int i = 0; i < 9; i++) s.nextRandom();
  s.appendInput(7, 9);

  CodingState view;
  view.allocateHistory(0);
  // The view gets an input of its own, different from the source's 7, to show that the copy leaves
  // it in place.
  view.appendInput(1, 2);
  s.copyViewTo(view);
  EXPECT_EQ(view.historySize, historyBytesForLevel(0));
  // The view takes the source's level although its ring was sized for level 0.
  EXPECT_EQ(view.memLevel, 1);
  EXPECT_EQ(view.x86Mode, 1);
  EXPECT_EQ(view.iOption, 3);
  EXPECT_TRUE(view.faxImage());
  EXPECT_EQ(view.fileLength(), LENGTH_FAX_IMAGE);
  EXPECT_EQ(view.sseWeight, 7);
  EXPECT_EQ(view.position, s.position);
  EXPECT_EQ(view.bitCount, s.bitCount);
  EXPECT_EQ(view.partialNibble, s.partialNibble);
  EXPECT_EQ(view.recentBits, s.recentBits);
  for (int k = 0; k < HistoryRing::VIEW_BYTES; k++) EXPECT_EQ(view.byteBack(k), s.byteBack(k)) << k;
  EXPECT_EQ(std::memcmp(view.lastPositions, s.lastPositions, sizeof(s.lastPositions)), 0);
  EXPECT_EQ(std::memcmp(view.byteSlot, s.byteSlot, sizeof(s.byteSlot)), 0);
  EXPECT_EQ(view.textMode, s.textMode);
  EXPECT_EQ(view.highByteCount, s.highByteCount);
  EXPECT_EQ(view.wordLength, 4);
  EXPECT_EQ(view.tokenLength, 5);
  // Equal draws show that the generator was copied after its nine extra draws; the call advances
  // both states.
  EXPECT_EQ(view.nextRandom(), s.nextRandom());
  EXPECT_EQ(view.inputCount, 1);
  EXPECT_EQ(view.input0[0], 1);
}

}  // namespace
}  // namespace kelvra
