/*
 * Checks how updateCounter moves a one-byte state on a coded bit, and when it takes a word from
 * the generator in CodingState. The first two tests copy that generator and compare it after the
 * update, so a missing or extra draw fails even if the state is right. The last counts outcomes
 * over many draws.
 */
#include "models/state_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvra {
namespace {

bool sameGenerator(const LagRandom& a, const LagRandom& b) {
  return a.rngIndex == b.rngIndex && std::memcmp(a.rngTable, b.rngTable, sizeof(a.rngTable)) == 0;
}

TEST(StateTable, LowStatesMoveWithoutDrawing) {
  struct Case {
    int state, bit, next;
  } cases[] = {{0, 0, 2}, {0, 1, 1}, {4, 1, 12}, {150, 0, 77}, {213, 0, 217}, {213, 1, 90}};
  CodingState s;
  for (const Case& c : cases) {
    LagRandom before = s.rng;
    uint8_t counter = static_cast<uint8_t>(c.state);
    updateCounter(s, &counter, c.bit);
    EXPECT_EQ(counter, c.next) << c.state << "/" << c.bit;
    EXPECT_TRUE(sameGenerator(before, s.rng)) << c.state;
  }
}

// From state 214 on, every update draws exactly one word, also where both
// moves are certain; a probabilistic move is made only when the word is not
// above the direction's limit.
TEST(StateTable, HighStatesDrawOneWordEach) {
  struct Case {
    int state, bit, next;
    uint32_t limit;
  } cases[] = {
      {214, 0, 85, 0xFFFFFFFF},  {214, 1, 220, 0x3FFFFFF},  {215, 0, 94, 0xFFFFFFFF},
      {215, 1, 218, 0xFFFFFFFF}, {216, 1, 95, 0xFFFFFFFF},  {217, 0, 221, 0x3FFFFFF},
      {224, 1, 228, 0x1FFFFFF},  {233, 0, 237, 0x7FFFFF},   {251, 0, 253, 0x7FFFFF},
      {252, 1, 252, 0xFFFFFFFF}, {255, 0, 255, 0xFFFFFFFF}, {255, 1, 141, 0xFFFFFFFF},
  };
  CodingState s;
  for (const Case& c : cases) {
    for (int round = 0; round < 3; round++) {
      // The copy is taken before the update, so its next word is the one updateCounter should see,
      // and its position afterwards is that of exactly one draw.
      LagRandom shadow = s.rng;
      uint32_t r = shadow.next();
      uint8_t counter = static_cast<uint8_t>(c.state);
      updateCounter(s, &counter, c.bit);
      // For 214 with bit 1, a word up to 0x3FFFFFF gives 220 and a larger one leaves 214; a limit
      // of 0xFFFFFFFF admits every word.
      int expected = r <= c.limit ? c.next : c.state;
      EXPECT_EQ(counter, expected) << c.state << "/" << c.bit;
      EXPECT_TRUE(sameGenerator(shadow, s.rng)) << c.state;
    }
  }
}

TEST(StateTable, ProbabilisticMoveIsSometimesMadeAndSometimesRefused) {
  CodingState s;
  int made = 0, refused = 0;
  for (int i = 0; i < 4000; i++) {
    uint8_t counter = 214;
    updateCounter(s, &counter, 1);
    ASSERT_TRUE(counter == 214 || counter == 220);
    (counter == 220 ? made : refused)++;
  }
  // 4000 / 64 is about 62 moves, so both bounds leave wide room.
  EXPECT_GT(made, 20);  // about 1 in 64
  EXPECT_GT(refused, 3500);
}

}  // namespace
}  // namespace kelvra
