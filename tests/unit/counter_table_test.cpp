#include "models/counter_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_driver.h"
#include "models/bucket_select.h"
#include "models/context_slot.h"
#include "models/run_table.h"
#include "test_random.h"

namespace kelvra {
namespace {

using bucket_header::checkOfRank;
using bucket_header::slotOfRank;
using testing_support::startCoding;

// 8 index bits: 16 buckets; the top 4 bits of a hash pick the bucket.
constexpr int BITS = 8;

uint32_t hashFor(uint32_t bucket, uint16_t check) { return (bucket << 28) | check; }

// The counters of the set at a rank, node 1 from the header.
uint8_t* counterAt(uint8_t* bucket, int rank, int node) {
  if (node == 1) return bucket + HEADER_NODE_ONE + rank;
  return bucket + BUCKET_HEADER_BYTES + slotOfRank(bucket, rank) * COUNTER_SLOT_BYTES + node;
}

// A table of 16 buckets whose headers and slots the tests write directly.
class CounterTableTest : public ::testing::Test {
 protected:
  CounterTableTest() { table_.create(memory_, BITS); }
  uint8_t* bucket(int b) { return table_.buckets() + b * COUNTER_BUCKET_BYTES; }
  int checkAt(int b, int rank) { return checkOfRank(bucket(b), rank); }
  // Gives the set at a rank a check and node-1 state; node 15 tags the set.
  void fill(int b, int rank, uint16_t check, int nodeOneState) {
    bucket(b)[HEADER_CHECKS + 2 * rank] = static_cast<uint8_t>(check);
    bucket(b)[HEADER_CHECKS + 2 * rank + 1] = static_cast<uint8_t>(check >> 8);
    *counterAt(bucket(b), rank, 1) = static_cast<uint8_t>(nodeOneState);
    *counterAt(bucket(b), rank, 15) = static_cast<uint8_t>(rank + 1);
  }
  TableMemory memory_;
  CounterTable table_;
};

TEST_F(CounterTableTest, IsAlignedAndSizedAsOneBlock) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table_.buckets()) % 64, 0u);
  EXPECT_EQ(table_.blockBytes(), 320u * 16 + 64);
  EXPECT_LE(table_.buckets() + 320 * 16, table_.block() + table_.blockBytes());
  EXPECT_EQ(memory_.allocatedBytes(), table_.blockBytes());
  EXPECT_EQ(table_.bucketFor(hashFor(15, 0xFFFF)), bucket(15));
  // A zeroed header: rank r in slot r.
  for (int r = 0; r < 16; r++) EXPECT_EQ(slotOfRank(bucket(3), r), r);
}

TEST_F(CounterTableTest, NewTableClaimsFirstSetOfBucket) {
  CounterSet s = table_.select(hashFor(3, 0x1234));
  EXPECT_EQ(s.bucket, bucket(3));
  EXPECT_EQ(s.slot, bucket(3) + BUCKET_HEADER_BYTES);
  EXPECT_EQ(s.counter(1), bucket(3) + HEADER_NODE_ONE);
  EXPECT_EQ(s.counter(7), s.slot + 7);
  EXPECT_EQ(checkAt(3, 0), 0x1234);
  EXPECT_EQ(checkAt(3, 1), 0);
}

TEST_F(CounterTableTest, HitMovesToFrontAndKeepsItsSlot) {
  for (int i = 0; i < 6; i++) fill(5, i, static_cast<uint16_t>(100 + i), 4);
  uint8_t* slotOf104 = counterAt(bucket(5), 4, 15) - 15;
  CounterSet s = table_.select(hashFor(5, 104));
  EXPECT_EQ(s.slot, slotOf104);
  const int order[] = {104, 100, 101, 102, 103, 105};
  const int tags[] = {5, 1, 2, 3, 4, 6};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(checkAt(5, i), order[i]) << i;
    EXPECT_EQ(*counterAt(bucket(5), i, 15), tags[i]) << i;
  }
}

TEST_F(CounterTableTest, ScanStopsAtFirstEmptySet) {
  fill(2, 0, 1, 4);
  fill(2, 1, 2, 4);
  fill(2, 2, 9, 0);  // check written, node 1 never updated: still empty
  fill(2, 3, 7, 4);
  table_.select(hashFor(2, 7));
  EXPECT_EQ(checkAt(2, 0), 7);
  EXPECT_EQ(*counterAt(bucket(2), 0, 1), 0);  // the claimed empty set, not the older one
  EXPECT_EQ(*counterAt(bucket(2), 0, 15), 3);
  EXPECT_EQ(checkAt(2, 1), 1);
  EXPECT_EQ(checkAt(2, 2), 2);
  EXPECT_EQ(checkAt(2, 3), 7);
}

TEST_F(CounterTableTest, FullBucketDropsTheLessValuableOldestSet) {
  struct Case {
    int state14, state15;
    bool drop14;
  } cases[] = {
      {36, 36, false},                  // equal priorities: rank 15 goes
      {1, 36, false},                   // (0,10) is deterministic, protected against (1,1)
      {36, 1, true},   {4, 36, false},  // (3,3) outweighs (1,1)
      {36, 4, true},
  };
  for (const Case& c : cases) {
    std::memset(bucket(7), 0, COUNTER_BUCKET_BYTES);
    for (int i = 0; i < 16; i++) fill(7, i, static_cast<uint16_t>(1000 + i), 4);
    fill(7, 14, 1014, c.state14);
    fill(7, 15, 1015, c.state15);
    uint8_t* droppedSlot = counterAt(bucket(7), c.drop14 ? 14 : 15, 15) - 15;
    CounterSet s = table_.select(hashFor(7, 0xBEEF));
    EXPECT_EQ(s.slot, droppedSlot);
    EXPECT_EQ(checkAt(7, 0), 0xBEEF);
    for (int k = 1; k < 16; k++) EXPECT_EQ(*s.counter(k), 0) << k;
    for (int i = 1; i < 15; i++) EXPECT_EQ(checkAt(7, i), 1000 + i - 1);
    EXPECT_EQ(checkAt(7, 15), c.drop14 ? 1015 : 1014) << c.state14 << " " << c.state15;
  }
}

#if defined(__SSE2__)
// The vector select and the plain one leave the same header and slot, on
// headers with repeated checks, empty sets anywhere and full buckets.
TEST(BucketHeader, VectorAndPlainSelectsAgree) {
  Xorshift32 rng{12345};
  alignas(64) uint8_t a[BUCKET_HEADER_BYTES];
  alignas(64) uint8_t b[BUCKET_HEADER_BYTES];
  for (int trial = 0; trial < 20000; trial++) {
    for (int i = 0; i < HEADER_ORDER; i++)
      a[i] = static_cast<uint8_t>(rng.next() % 4);  // few checks
    for (int r = 0; r < 16; r++) {
      if (rng.next() % 3 != 0) a[HEADER_NODE_ONE + r] = static_cast<uint8_t>(1 + rng.next() % 255);
    }
    uint8_t slots[16];
    for (int i = 0; i < 16; i++) slots[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 15; i > 0; i--) std::swap(slots[i], slots[rng.next() % (i + 1)]);
    for (int r = 0; r < 16; r++) a[HEADER_ORDER + r] = static_cast<uint8_t>(slots[r] ^ r);
    std::memcpy(b, a, sizeof(a));
    const uint16_t check = static_cast<uint16_t>(rng.next() % 8 == 0 ? 0x0201 : rng.next() % 0x404);
    bool droppedA, droppedB;
    const int slotA = bucket_header::selectPlain(a, check, &droppedA);
    const int slotB = bucket_header::selectSse2(b, check, &droppedB);
    ASSERT_EQ(slotA, slotB) << trial;
    ASSERT_EQ(droppedA, droppedB) << trial;
    ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << trial;
  }
}
#endif

// The layout the header buckets replace, kept here as the reference: 17-byte
// sets (check, then nodes 1..15) kept in recency order by moving them, and a
// slot that remembers byte addresses, so that an update lands on whatever
// set has moved there in the meantime.
class MovingSetSlot {
 public:
  // The old set layout for selectInBucket.
  struct Traits {
    static constexpr int kBytes = 17;
    static uint16_t check(const uint8_t* set) {
      return static_cast<uint16_t>(set[0] | (set[1] << 8));
    }
    static void setCheck(uint8_t* set, uint16_t c) {
      set[0] = static_cast<uint8_t>(c);
      set[1] = static_cast<uint8_t>(c >> 8);
    }
    static bool empty(const uint8_t* set) { return set[2] == 0; }
    static int victim(const uint8_t* bucket) {
      return replacementPriority(bucket[14 * 17 + 2]) < replacementPriority(bucket[15 * 17 + 2])
                 ? 14
                 : 15;
    }
  };

  MovingSetSlot(CodingState& s, int bits) : s_(s), bits_(bits), sets_(17u << bits) {
    current_ = sets_.data();
  }

  void setContext(uint32_t h) {
    int c1 = s_.byteBack(1);
    for (int k = 0; k < 8; k++) {
      if (pending_[k] != nullptr) updateCounter(s_, pending_[k], (c1 >> (7 - k)) & 1);
      pending_[k] = nullptr;
    }
    hash_ = h;
    current_ = select(h);
  }

  void evidence(uint32_t* a0, uint32_t* a1) {
    if (s_.bitCount == 4) {
      hash_ ^= s_.randomTable[0][s_.partialByte() & 15];
      current_ = select(hash_);
    }
    uint8_t* counter = current_ + 1 + s_.partialNibble;
    pending_[s_.bitCount] = counter;
    *a0 = evidence0(*counter);
    *a1 = evidence1(*counter);
  }

  uint8_t* set(int bucket, int rank) { return sets_.data() + (bucket * 16 + rank) * 17; }
  std::vector<uint8_t>& sets() { return sets_; }
  uint8_t** pending() { return pending_; }

 private:
  uint8_t* select(uint32_t h) {
    uint32_t first = (h >> (32 - bits_)) & ~uint32_t{15};
    return selectInBucket<Traits>(sets_.data() + first * 17, static_cast<uint16_t>(h));
  }

  CodingState& s_;
  int bits_;
  std::vector<uint8_t> sets_;
  uint32_t hash_ = 0;
  uint8_t* current_;
  uint8_t* pending_[8] = {};
};

// The same bytes coded through a ContextSlot and through the reference give
// the same evidence on every bit and the same table, set by set and counter
// by counter: second-nibble selects into the bucket of the first nibble
// (always so with one bucket), full buckets, and snapshots of the whole
// table and the remembered locations restored later, as the order-n model
// takes them between members.
TEST(ContextSlot, CountersMatchTheMovingSetLayout) {
  struct Case {
    int bits;     // 4: one bucket
    int hashes;   // distinct byte-boundary contexts
    int symbols;  // distinct bytes
  } cases[] = {{4, 6, 3}, {4, 40, 8}, {6, 30, 4}, {8, 200, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 1000 + c.hashes);
    CodingState s, r;
    startCoding(s, 0);
    startCoding(r, 0);
    ContextSlot slot;
    slot.create(s, c.bits);
    MovingSetSlot reference(r, c.bits);
    Xorshift32 rng{static_cast<uint32_t>(7 + c.hashes)};
    std::vector<uint32_t> hashes(static_cast<size_t>(c.hashes));
    for (uint32_t& h : hashes) h = rng.next() & 0xFFFF0007u;  // few checks: many hits
    std::vector<uint8_t> savedTable(slot.table().blockBytes()), savedSets;
    uint8_t* savedPending[8];
    uint8_t* savedReferencePending[8];
    bool saved = false;

    for (int n = 0; n < 6000; n++) {
      const uint32_t h = hashes[rng.next() % hashes.size()];
      const int byte = 'a' + static_cast<int>(rng.next() % static_cast<uint32_t>(c.symbols)) * 9;
      slot.setContext(h);
      reference.setContext(h);
      for (int i = 7; i >= 0; i--) {
        uint32_t a0, a1, b0, b1;
        slot.evidence(&a0, &a1);
        reference.evidence(&b0, &b1);
        ASSERT_EQ(a0, b0) << n << " " << i;
        ASSERT_EQ(a1, b1) << n << " " << i;
        if (i == 7 && n % 97 == 40) {
          std::memcpy(savedTable.data(), slot.table().block(), savedTable.size());
          std::memcpy(savedPending, slot.pending(), sizeof(savedPending));
          savedSets = reference.sets();
          std::memcpy(savedReferencePending, reference.pending(), sizeof(savedPending));
          saved = true;
        } else if (i == 7 && n % 97 == 90 && saved) {
          std::memcpy(slot.table().block(), savedTable.data(), savedTable.size());
          std::memcpy(slot.pending(), savedPending, sizeof(savedPending));
          slot.refreshCurrent();
          reference.sets() = savedSets;
          std::memcpy(reference.pending(), savedReferencePending, sizeof(savedPending));
        }
        s.advanceBit((byte >> i) & 1);
        r.advanceBit((byte >> i) & 1);
      }
    }
    for (int b = 0; b < (1 << c.bits) / 16; b++) {
      uint8_t* bucket = slot.table().buckets() + b * COUNTER_BUCKET_BYTES;
      for (int rank = 0; rank < 16; rank++) {
        const uint8_t* set = reference.set(b, rank);
        ASSERT_EQ(checkOfRank(bucket, rank), MovingSetSlot::Traits::check(set)) << b << " " << rank;
        for (int k = 1; k < 16; k++)
          ASSERT_EQ(*counterAt(bucket, rank, k), set[1 + k]) << b << " " << rank;
      }
    }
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
  *slot.current().nodeOne() = 4;  // node 1 in state 4: evidence (3, 3)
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
  const CounterSet first = slot.current();
  for (int b = 7; b >= 0; b--) {
    s.inputCount = 10;
    slot.addInput();
    s.advanceBit(('A' >> b) & 1);  // 0100 0001
  }
  EXPECT_EQ(*first.counter(1), 0);  // nothing learned before the boundary
  slot.setContext(0x5000AAAA);
  EXPECT_EQ(slot.current().slot, first.slot);
  EXPECT_EQ(*first.counter(1), 2);  // node 1 saw a 0
  EXPECT_EQ(*first.counter(2), 1);  // node 2 saw a 1
  EXPECT_EQ(*first.counter(5), 2);  // node 5 saw a 0
  for (int k = 0; k < 8; k++) EXPECT_EQ(slot.pending()[k], nullptr);
}

}  // namespace
}  // namespace kelvra
