#include "predictor/mixer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "base/build_setting.h"
#include "base/coding_state.h"

namespace kelvra {
namespace {

// A fresh coder's state, with a level-0 history, and a mixer on it.
struct MixerRig {
  MixerRig() {
    s.memLevel = 0;
    s.allocateHistory();
  }
  CodingState s;
  Mixer mixer{s};
};

class MixerTest : public ::testing::Test, protected MixerRig {};

struct CellCase {
  int first, last, hits, count;
};

TEST_F(MixerTest, StartUpState) {
  const CellCase cells[] = {{0, 4, 0, 254},     {5, 5, 1, 197},    {10, 10, 1, 18},
                            {16, 16, 2, 5},     {20, 20, 10, 12},  {26, 26, 187, 188},
                            {27, 31, 253, 254}, {32, 32, 254, 254}};
  for (int i = 0; i < SUB_MIXERS; i++) {
    const SubMixer& m = mixer.sub[i];
    bool small = i == 2 || i == 3 || i == 6 || i == 7;
    EXPECT_EQ(m.weightRows, small ? 256 : 2048) << i;
    for (int row : {0, 1000, 2047}) {
      const RefineCell* r = m.refineCells + row * REFINE_CELLS;
      for (const CellCase& c : cells) {
        for (int k = c.first; k <= c.last; k++) {
          EXPECT_EQ(r[k].hits, c.hits) << "sub " << i << " row " << row << " cell " << k;
          EXPECT_EQ(r[k].count, c.count) << "sub " << i << " row " << row << " cell " << k;
        }
      }
    }
    const int32_t* w = m.weights + (m.weightRows - 1) * MIXER_INPUTS;
    for (int k = 0; k < MIXER_INPUTS; k++) ASSERT_EQ(w[k], k >= 4 && k <= 11 ? 8 : 16) << k;
  }
  EXPECT_EQ(mixer.finalWeights[7][11], 3);
  EXPECT_EQ(mixer.stageCount, -1);
  EXPECT_EQ(s.inputCount, 0);
}

// With nothing but the bias pairs and every weight at its start value, the
// weighted ratio is 304 * 4096 / 704; with no refinement share every
// sub-mixer passes it on unchanged, and so does the second layer.
TEST_F(MixerTest, BiasPairsAloneGiveTheirRatio) {
  s.sseWeight = 0;
  mixer.train(0);
  ASSERT_EQ(s.inputCount, 10);
  int p = mixer.predict();
  EXPECT_EQ(p, 1768);
  for (int k = 0; k < SUB_MIXERS; k++) EXPECT_EQ(mixer.stageOut[k], 1768) << k;
  EXPECT_EQ(mixer.stageCount, 11);
}

// Refinement share 32: the result is the interpolated cell value alone.
TEST_F(MixerTest, FullRefinementShareUsesCellsOnly) {
  s.sseWeight = 32;
  mixer.train(0);
  mixer.predict();
  const SubMixer& m = mixer.sub[0];
  int v = s.stretchTable[1768];
  ASSERT_EQ(m.bucket, v >> 5);
  ASSERT_EQ(m.blend, v & 31);
  const RefineCell* c = m.refineCells + m.context * REFINE_CELLS + m.bucket;
  int expected = ((cellRatio(c[0]) * (32 - m.blend) + cellRatio(c[1]) * m.blend) * 32 >> 5) >> 5;
  EXPECT_EQ(mixer.stageOut[0], expected);
}

// Training after a reset learns nothing and draws nothing; after a
// prediction it draws one word per sub-mixer and one for the second layer.
TEST_F(MixerTest, RandomDrawsPerTraining) {
  LagRandom before = s.rng;
  mixer.train(1);
  EXPECT_EQ(s.rng.rngIndex, before.rngIndex);
  EXPECT_EQ(s.inputCount, 10);

  mixer.predict();
  LagRandom expected = s.rng;
  for (int i = 0; i < 13; i++) expected.next();
  mixer.train(1);
  EXPECT_EQ(s.rng.rngIndex, expected.rngIndex);
  EXPECT_EQ(s.rng.rngTable[expected.rngIndex], expected.rngTable[expected.rngIndex]);
  EXPECT_EQ(mixer.stageCount, -1);
}

// The second-layer weight floor differs between the two programs.
TEST_F(MixerTest, SecondLayerWeightFloor) {
  struct Case {
    int textMode, highByteCount, fileLength, floorCC, floorPlain;
  };
  const Case cases[] = {
      {1, 5, 1000, 8, 2},  // high bytes but looks like text
      {0, 0, 1000, 2, 8},  // 7-bit data that is not text
      {1, 0, 1000, 8, 8}, {0, 5, 1000, 2, 2}, {0, 5, 513216, 8, 8},  // the fax image
  };
  for (const Case& c : cases) {
    MixerRig fresh;
    CodingState& st = fresh.s;
    Mixer& mx = fresh.mixer;
    st.setMemberLength(c.fileLength);
    mx.train(0);
    mx.predict();
    st.textMode = c.textMode;
    st.highByteCount = c.highByteCount;
    st.bitCount = 1;  // trains row 0
    for (int k = 0; k < SUB_MIXERS; k++) mx.finalWeights[0][k] = INT_MIN / 2;
    mx.train(1);
    int floor = kIsKelvraCC ? c.floorCC : c.floorPlain;
    for (int k = 0; k < SUB_MIXERS; k++) {
      EXPECT_EQ(mx.finalWeights[0][k], floor) << c.textMode << c.highByteCount << " " << k;
    }
  }
}

// Weights of the context rows of sub-mixers 0 and 1 after one trained bit.
std::vector<int32_t> weightsAfterOneBit(int iOption, int jOption) {
  MixerRig fresh;
  CodingState& s = fresh.s;
  Mixer& mixer = fresh.mixer;
  s.iOption = iOption;
  s.jOption = jOption;
  mixer.train(0);
  s.input0[10] = 40;
  s.input1[10] = 3;
  s.inputCount = 11;
  mixer.predict();
  mixer.train(1);
  std::vector<int32_t> w;
  for (int i = 0; i < 2; i++) {
    const SubMixer& m = mixer.sub[i];
    w.insert(w.end(), m.weights + m.context * MIXER_INPUTS,
             m.weights + (m.context + 1) * MIXER_INPUTS);
  }
  return w;
}

// Rates from the options apply only when both are given.
TEST_F(MixerTest, LearningRateOptions) {
  const std::vector<int32_t> fromTable = weightsAfterOneBit(-1, -1);
  EXPECT_EQ(weightsAfterOneBit(5, -1), fromTable);
  EXPECT_EQ(weightsAfterOneBit(-1, 40), fromTable);
  EXPECT_EQ(weightsAfterOneBit(8, 160), fromTable);  // the table's rates for this data
  EXPECT_NE(weightsAfterOneBit(0, 0), fromTable);
}

TEST_F(MixerTest, ResetRestoresStartUpState) {
  for (int i = 0; i < 50; i++) {
    mixer.train(i & 1);
    s.input0[10] = 300;
    s.input1[10] = 7;
    s.inputCount = 11;
    mixer.predict();
  }
  mixer.reset();
  for (const SubMixer& m : mixer.sub) {
    for (int r = 0; r < m.weightRows; r++) {
      for (int k = 0; k < MIXER_INPUTS; k++) {
        ASSERT_EQ(m.weights[r * MIXER_INPUTS + k], k >= 4 && k <= 11 ? 8 : 16);
      }
    }
    ASSERT_EQ(m.refineCells[16].count, 5);
  }
  EXPECT_EQ(mixer.finalWeights[0][0], 3);
  EXPECT_EQ(mixer.stageCount, -1);
  EXPECT_EQ(s.inputCount, 0);
}

}  // namespace
}  // namespace kelvra
