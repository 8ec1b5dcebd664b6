// Mixer: the two-layer network that combines all model evidence into one
// probability for the next bit.
//
// Twelve sub-mixers each pick a weight row by a small context of their own,
// form a weighted count ratio over the input pairs of codingState and blend
// it with their own refinement cells. The second layer averages the twelve
// results with a weight row per bit position. Learning is online, in integer
// arithmetic, dithered with draws from the shared generator. Each Predictor
// owns one; it reads the inputs from its coder's CodingState.
#pragma once

#include <cstdint>

#include "base/coding_state.h"
#include "predictor/mixer_kernels.h"
#include "predictor/model_set.h"
#include "predictor/refine_cell.h"

namespace kelvra {

// Weights per row: one per input slot, as many as a bit has inputs.
inline constexpr int MIXER_INPUTS = INPUTS_PER_BIT;
static_assert(MIXER_INPUTS <= MixerInputs::CAPACITY);
inline constexpr int SUB_MIXERS = 12;
// Rows of a sub-mixer's refinement cells, also where its context stays
// below 256.
inline constexpr int SUB_MIXER_REFINE_ROWS = 2048;

// One first-layer mixer with its own context, weights and refinement cells.
struct SubMixer {
  int32_t* weights = nullptr;         // weightRows x 65
  int weightRows = 0;                 // 256 or 2048
  RefineCell* refineCells = nullptr;  // 2048 rows x 33 cells
  int context = 0;
  int bucket = 0;
  int blend = 0;
  uint32_t sum0 = 0;
  uint32_t sum1 = 0;
};

class Mixer {
 public:
  // Takes the mixer's memory (tableBytes(), 6,148,096 bytes) from the
  // state's table memory and puts everything in the start-up state.
  explicit Mixer(CodingState& state) : Mixer(state, state.memory) {}
  // Reads the coding state through view and takes the memory from memory
  // (a pipelined coder's coding thread has a view of its own).
  Mixer(CodingState& view, TableMemory& memory);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Bytes of the weight rows and refinement cells of all sub-mixers.
  static uint64_t tableBytes();

  // Start-up state: weights 16 (8 for inputs 4..11), second-layer weights
  // 3, refinement cells on the initial curve, input area and results zero.
  void reset();

  // Learns from bit y (skipped when nothing was predicted since the last
  // reset), then empties the input area and places the ten bias pairs.
  void train(int y);

  // Random words train() draws when it learns: one per sub-mixer, one for
  // the second layer. Learning happens whenever stageCount > 0.
  static constexpr int DRAWS_PER_TRAINING = SUB_MIXERS + 1;
  // Inputs train() leaves in the input area: the bias pairs.
  static constexpr int BIAS_INPUTS = kelvra::BIAS_INPUTS;
  // Empties s's input area and places the bias pairs, as train() does.
  static void placeBiasInputs(CodingState& s);

  // Starts loading the weight rows and refinement rows the next predict()
  // will read (a hint only; called early in the bit's cycle).
  void prefetchRows() const;

  // Mixed probability of a 1 for the next bit, 0..4095.
  int predict();

  // The kernel of the dot products and weight updates (by default the
  // widest available); every kind gives the same results. kind must be
  // available.
  void useKernel(MixerKernel kind) { kernel_ = kind; }
  MixerKernel kernel() const { return kernel_; }

  SubMixer sub[SUB_MIXERS];
  int stageOut[16] = {};
  int stageOutInv[16] = {};
  int stageCount = -1;
  int finalWeights[8][64] = {};
  int final0 = 0;
  int final1 = 0;

 private:
  CodingState& s_;
  TableBlock memory_;
  MixerKernel kernel_ = widestMixerKernel();
};

}  // namespace kelvra
