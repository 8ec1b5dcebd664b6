#include "predictor/match_model.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/coding_state.h"

namespace kelvra {
namespace {

TEST(MatchModel, Strength) {
  struct Case {
    int length, strength;
  };
  const Case cases[] = {{1, 0},     {2, 1},      {10, 25},        {63, 992},
                        {64, 1020}, {100, 1020}, {1 << 20, 1020}, {2000000000, 1020}};
  for (const Case& c : cases) EXPECT_EQ(MatchModel::strength(c.length), c.strength) << c.length;
}

class MatchModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.memLevel = 0;
    s.allocateHistory();
  }

  struct Pair {
    int z, o, bit;
  };

  // Codes byte c bit by bit; returns, for each bit whose pair had been
  // appended before it, that pair together with the bit.
  std::vector<Pair> feed(int c) {
    std::vector<Pair> pairs;
    for (int i = 7; i >= 0; i--) {
      int bit = (c >> i) & 1;
      if (haveLast_) pairs.push_back({last_.z, last_.o, bit});
      s.advanceBit(bit);
      s.inputCount = 0;
      model.step();
      last_ = {s.input0[0], s.input1[0], -1};
      haveLast_ = true;
    }
    return pairs;
  }

  CodingState s;
  MatchModel model{s};
  Pair last_{};
  bool haveLast_ = false;
};

TEST_F(MatchModelTest, FollowsARepeatedBlock) {
  std::mt19937 gen(5);
  std::vector<int> block(300);
  for (int& b : block) b = static_cast<int>(gen() & 0xFF);
  for (int b : block) {
    for (const Pair& p : feed(b)) {
      // Random data never repeats an 8-byte context here.
      ASSERT_EQ(p.z + p.o, 0);
    }
  }
  int strong = 0;
  for (size_t i = 0; i < block.size(); i++) {
    for (const Pair& p : feed(block[i])) {
      if (p.z + p.o == 0) continue;
      // Evidence always points at the bit that follows.
      ASSERT_EQ(p.o > 0, p.bit == 1) << "byte " << i;
      if (p.z + p.o == 1020) strong++;
    }
  }
  EXPECT_GT(strong, 7 * 200);
}

TEST_F(MatchModelTest, DropsACandidateThatDisagrees) {
  std::mt19937 gen(6);
  std::vector<int> block(100);
  for (int& b : block) b = static_cast<int>(gen() & 0xFF);
  for (int round = 0; round < 2; round++) {
    for (int b : block) feed(b);
  }
  int live = 0;
  for (int i = 0; i < MatchModel::CANDIDATES; i++) live += model.matchPtr[i] != 0;
  ASSERT_GT(live, 0);
  // The block would go on with block[0]; code its complement instead.
  feed(block[0] ^ 0xFF);
  for (int i = 0; i < MatchModel::CANDIDATES; i++) {
    EXPECT_EQ(model.matchPtr[i], 0) << i;
    EXPECT_EQ(model.matchStart[i], 0) << i;
  }
}

}  // namespace
}  // namespace kelvra
