#include "models/counter_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model_driver.h"
#include "models/context_slot.h"
#include "models/run_table.h"

namespace kelvra {
namespace {

using testing_support::startCoding;

// 8 index bits: 16 buckets; the top 4 bits of a hash pick the bucket.
constexpr int BITS = 8;

uint32_t hashFor(uint32_t bucket, uint16_t check) { return (bucket << 28) | check; }

class CounterTableTest : public ::testing::Test {
 protected:
  CounterTableTest() { table_.create(memory_, BITS); }
  uint8_t* set(int bucket, int i) { return table_.sets() + (bucket * 16 + i) * COUNTER_SET_BYTES; }
  int checkAt(int bucket, int i) { return set(bucket, i)[0] | (set(bucket, i)[1] << 8); }
  void fill(int bucket, int i, uint16_t check, int nodeOneState) {
    set(bucket, i)[0] = static_cast<uint8_t>(check);
    set(bucket, i)[1] = static_cast<uint8_t>(check >> 8);
    set(bucket, i)[2] = static_cast<uint8_t>(nodeOneState);
    set(bucket, i)[16] = static_cast<uint8_t>(i + 1);  // node 15 tags the set
  }
  TableMemory memory_;
  CounterTable table_;
};

TEST_F(CounterTableTest, IsAlignedAndSizedAsOneBlock) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table_.sets()) % 64, 0u);
  EXPECT_EQ(table_.blockBytes(), 17u * 256 + 64);
  EXPECT_LE(table_.sets() + 17 * 256, table_.block() + table_.blockBytes());
  EXPECT_EQ(memory_.allocatedBytes(), table_.blockBytes());
}

TEST_F(CounterTableTest, NewTableClaimsFirstSetOfBucket) {
  uint8_t* s = table_.select(hashFor(3, 0x1234));
  EXPECT_EQ(s, set(3, 0));
  EXPECT_EQ(checkAt(3, 0), 0x1234);
  EXPECT_EQ(checkAt(3, 1), 0);
}

TEST_F(CounterTableTest, HitMovesToFront) {
  for (int i = 0; i < 6; i++) fill(5, i, static_cast<uint16_t>(100 + i), 4);
  EXPECT_EQ(table_.select(hashFor(5, 104)), set(5, 0));
  const int order[] = {104, 100, 101, 102, 103, 105};
  for (int i = 0; i < 6; i++) EXPECT_EQ(checkAt(5, i), order[i]) << i;
  EXPECT_EQ(set(5, 0)[16], 5);  // the whole set moved, counters included
}

TEST_F(CounterTableTest, ScanStopsAtFirstEmptySet) {
  fill(2, 0, 1, 4);
  fill(2, 1, 2, 4);
  fill(2, 2, 9, 0);  // check written, node 1 never updated: still empty
  fill(2, 3, 7, 4);
  table_.select(hashFor(2, 7));
  EXPECT_EQ(checkAt(2, 0), 7);
  EXPECT_EQ(set(2, 0)[2], 0);  // the claimed empty set, not the older one
  EXPECT_EQ(set(2, 0)[16], 3);
  EXPECT_EQ(checkAt(2, 1), 1);
  EXPECT_EQ(checkAt(2, 2), 2);
  EXPECT_EQ(checkAt(2, 3), 7);
}

TEST_F(CounterTableTest, FullBucketDropsTheLessValuableOldestSet) {
  struct Case {
    int state14, state15;
    bool drop14;
  } cases[] = {
      {36, 36, false},  // equal priorities: position 15 goes
      {1, 36, false},   // (0,10) is deterministic, protected against (1,1)
      {36, 1, true},
      {4, 36, false},  // (3,3) outweighs (1,1)
      {36, 4, true},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 16; i++) fill(7, i, static_cast<uint16_t>(1000 + i), 4);
    fill(7, 14, 1014, c.state14);
    fill(7, 15, 1015, c.state15);
    EXPECT_EQ(table_.select(hashFor(7, 0xBEEF)), set(7, 0));
    EXPECT_EQ(checkAt(7, 0), 0xBEEF);
    for (int k = 2; k < 17; k++) EXPECT_EQ(set(7, 0)[k], 0) << k;
    for (int i = 1; i < 15; i++) EXPECT_EQ(checkAt(7, i), 1000 + i - 1);
    EXPECT_EQ(checkAt(7, 15), c.drop14 ? 1015 : 1014) << c.state14 << " " << c.state15;
  }
}

TEST(RunTable, FullBucketDropsTheShorterOldestRun) {
  struct Case {
    int count14, count15;
    bool drop14;
  } cases[] = {{3, 3, false}, {2, 3, true}, {4, 3, false}};
  for (const Case& c : cases) {
    TableMemory memory;
    RunTable table;
    table.create(memory, BITS);
    uint8_t* bucket = table.records();  // bucket 0
    for (int i = 0; i < 16; i++) {
      bucket[4 * i] = static_cast<uint8_t>('a' + i);
      bucket[4 * i + 1] = 5;
      bucket[4 * i + 2] = static_cast<uint8_t>(i + 1);
    }
    bucket[4 * 14 + 1] = static_cast<uint8_t>(c.count14);
    bucket[4 * 15 + 1] = static_cast<uint8_t>(c.count15);
    EXPECT_EQ(table.select(0x00000077), bucket);
    EXPECT_EQ(bucket[0], 0);
    EXPECT_EQ(bucket[1], 0);
    EXPECT_EQ(bucket[2], 0x77);
    EXPECT_EQ(bucket[4 * 15], c.drop14 ? 'a' + 15 : 'a' + 14);
  }
}

TEST(RunContextSlot, CountSaturatesAndGivesRunBonus) {
  CodingState s;
  startCoding(s, 0);
  RunContextSlot slot;
  slot.create(s, BITS);
  for (int i = 0; i < 300; i++) {
    for (int b = 7; b >= 0; b--) s.advanceBit(('a' >> b) & 1);
    slot.setContext(0x12345678);
  }
  EXPECT_EQ(slot.currentRun()[0], 'a');
  EXPECT_EQ(slot.currentRun()[1], 255);

  // 'a' = 0x61 starts with a 0 bit: strength 255 + 3 goes to the 0 side.
  s.inputCount = 10;
  slot.addInput();
  EXPECT_EQ(s.input0[10], 258);
  EXPECT_EQ(s.input1[10], 0);

  // First bit 0 agrees; 'a' continues with a 1 bit.
  s.advanceBit(0);
  s.inputCount = 10;
  slot.addInput();
  EXPECT_EQ(s.input0[10], 0);
  EXPECT_EQ(s.input1[10], 258);

  // A disagreeing bit: no bonus.
  s.advanceBit(0);
  s.inputCount = 10;
  slot.addInput();
  EXPECT_EQ(s.input0[10] + s.input1[10], 0);

  for (int b = 5; b >= 0; b--) s.advanceBit((0x22 >> b) & 1);  // byte 0x22 done
  slot.setContext(0x12345678);
  EXPECT_EQ(slot.currentRun()[0], 0x22);
  EXPECT_EQ(slot.currentRun()[1], 1);
}

TEST(ContextSlot, ScaledInputTruncatesAndLastInputAccumulates) {
  CodingState s;
  startCoding(s, 0);
  ContextSlot slot;
  slot.create(s, BITS);
  slot.setContext(0xABCD0123);
  slot.current()[2] = 4;  // node 1 in state 4: evidence (3, 3)
  struct Case {
    uint32_t k;
    int expected;
  } cases[] = {{1, 1}, {3, 4}, {4, 6}, {5, 7}, {8, 12}};
  for (const Case& c : cases) {
    s.inputCount = 10;
    slot.addScaledInput(c.k);
    EXPECT_EQ(s.input0[10], c.expected) << c.k;
    EXPECT_EQ(s.input1[10], c.expected) << c.k;
  }
  slot.addToLastInput();
  EXPECT_EQ(s.inputCount, 11);
  EXPECT_EQ(s.input0[10], 15);
}

// Counters learn once per byte through the remembered locations, with the
// bits of the completed byte in order.
TEST(ContextSlot, PendingCountersLearnAtNextByteBoundary) {
  CodingState s;
  startCoding(s, 0);
  ContextSlot slot;
  slot.create(s, BITS);
  slot.setContext(0x5000AAAA);
  uint8_t* first = slot.current();
  for (int b = 7; b >= 0; b--) {
    s.inputCount = 10;
    slot.addInput();
    s.advanceBit(('A' >> b) & 1);  // 0100 0001
  }
  EXPECT_EQ(first[2], 0);  // nothing learned before the boundary
  slot.setContext(0x5000AAAA);
  EXPECT_EQ(slot.current(), first);
  EXPECT_EQ(first[2], 2);      // node 1 saw a 0
  EXPECT_EQ(first[1 + 2], 1);  // node 2 saw a 1
  EXPECT_EQ(first[1 + 5], 2);  // node 5 saw a 0
  for (int k = 0; k < 8; k++) EXPECT_EQ(slot.pending()[k], nullptr);
}

}  // namespace
}  // namespace kelvra
