/*
 * Checks the refinement stage that turns the mixer's probability pm into the final pr, through its
 * public state: initial cells, the bucket and blend chosen by refine, and the counts changed by
 * learn. A refine call picks the rows and buckets that the next learn updates, so the learning
 * test notes them in between.
 */
#include "predictor/refine_table.h"

#include <gtest/gtest.h>

#include "base/coding_state.h"

namespace kelvra {
namespace {

class RefineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.memLevel = 0;
    s.allocateHistory();
    refinement.reset();
  }
  // Declared before refinement, which is built from it and must be destroyed first.
  CodingState s;
  FinalRefinement refinement{s};
};

TEST_F(RefineTest, InitialCells) {
  struct CellCase {
    int first, last, hits, count;
  };
  // Samples across the 33 columns of a row; hits / count rises from 0 through 2/5 and 3/5 to 1.
  const CellCase cells[] = {
      {0, 3, 0, 254}, {4, 4, 1, 254},   {5, 5, 1, 197},     {10, 10, 1, 18},    {14, 15, 2, 5},
      {16, 17, 3, 5}, {20, 20, 11, 12}, {26, 26, 187, 188}, {27, 28, 253, 254}, {29, 32, 254, 254}};
  for (int table = 0; table < REFINE_TABLES; table++) {
    const RefineTable& t = refinement.tables[table];
    for (int row : {0, 777, 2047}) {
      for (const CellCase& c : cells) {
        for (int k = c.first; k <= c.last; k++) {
          EXPECT_EQ(t.cells[row][k].hits, c.hits) << row << " " << k;
          EXPECT_EQ(t.cells[row][k].count, c.count) << row << " " << k;
        }
      }
    }
  }
  EXPECT_EQ(refinement.pr, 2048);
}

// pm = 2048 stretches to 512: bucket 16, blend 0, every table gives
// 4096 * 3 / 5 * 32 = 78624.
TEST_F(RefineTest, MidProbabilityOnInitialTables) {
  struct Case {
    int textMode, pr;
  };
  // No learn call comes between the cases, so both read initial cells: 4096 * 3 / 5 is cut to
  // 2457, and each mode's pr lies between that and 2048.
  for (Case c : {Case{1, 2419}, Case{0, 2427}}) {
    s.textMode = c.textMode;
    refinement.refine(2048);
    EXPECT_EQ(refinement.finalBucket, 16);
    EXPECT_EQ(refinement.finalBlend, 0);
    EXPECT_EQ(refinement.pr, c.pr) << c.textMode;
  }
}

TEST_F(RefineTest, ExtremeProbabilitiesStayCodable) {
  for (int textMode : {0, 1}) {
    s.textMode = textMode;
    for (int pm : {0, 1, 4094, 4095}) {
      refinement.refine(pm);
      EXPECT_GE(refinement.pr, 0);
      EXPECT_LT(refinement.pr, 4096);
    }
  }
}

TEST_F(RefineTest, LearnsOnlyAfterAPrediction) {
  s.textMode = 0;
  refinement.refine(1000);
  int row = refinement.finalCtx[1];
  int bucket = refinement.finalBucket;
  // With a blend of 0, pm would sit exactly on one bucket; the check on bucket + 1 below needs it
  // to lie between two.
  ASSERT_NE(refinement.finalBlend, 0);
  RefineCell before0 = refinement.tables[1].cells[row][bucket];
  RefineCell before1 = refinement.tables[1].cells[row][bucket + 1];

  // With an inputCount of 1 learn must leave the cell alone; with 2 it counts the bit.
  s.inputCount = 1;
  refinement.learn(1);
  EXPECT_EQ(refinement.tables[1].cells[row][bucket].count, before0.count);

  s.inputCount = 2;
  refinement.learn(1);
  EXPECT_EQ(refinement.tables[1].cells[row][bucket].count, before0.count + 1);
  EXPECT_EQ(refinement.tables[1].cells[row][bucket].hits, before0.hits + 1);
  EXPECT_EQ(refinement.tables[1].cells[row][bucket + 1].count, before1.count + 1);
}

TEST(RefineCell, HalvesPast254) {
  struct Case {
    RefineCell in;
    int bit;
    RefineCell out;
  };
  // Halving comes after the bit is counted: {100, 254} with a 1 becomes {101, 255}, then {50, 127}
  // rounded down. A count that only reaches 254 stays whole.
  const Case cases[] = {
      {{100, 253}, 1, {101, 254}},
      {{100, 254}, 1, {50, 127}},
      {{101, 254}, 0, {50, 127}},
      {{254, 254}, 1, {127, 127}},
  };
  for (const Case& c : cases) {
    RefineCell cell = c.in;
    learnCell(cell, c.bit);
    EXPECT_EQ(cell.hits, c.out.hits);
    EXPECT_EQ(cell.count, c.out.count);
  }
}

}  // namespace
}  // namespace kelvra
