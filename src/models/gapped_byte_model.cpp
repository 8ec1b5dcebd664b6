/*
 * Hashes five sets of four earlier bytes at a byte boundary, selects one run slot for each, and on
 * every bit merges the evidence of the five slots into three mixer inputs.
 */
#include "models/gapped_byte_model.h"

namespace kelvra {

namespace {

// Distances back of the four bytes of each context, hashed with random
// tables 3, 2, 1 and 0 in that order.
constexpr int DISTANCES[5][4] = {
    {13, 9, 7, 1}, {14, 10, 5, 2}, {15, 12, 8, 3}, {16, 11, 6, 4}, {18, 12, 7, 5},
};

}  // namespace

GappedByteModel::GappedByteModel(CodingState& state, int memLevel) : s_(state) {
  for (RunContextSlot& slot : slot_) slot.create(s_, slotBits(memLevel));
}

void GappedByteModel::byteContexts(uint32_t context[5]) const {
  const auto& rt = s_.randomTable;
  for (int k = 0; k < 5; k++) {
    const int* d = DISTANCES[k];
    context[k] = rt[3][s_.byteBack(d[0])] + rt[2][s_.byteBack(d[1])] + rt[1][s_.byteBack(d[2])] +
                 rt[0][s_.byteBack(d[3])];
  }
}

void GappedByteModel::prefetchContexts() const {
  uint32_t context[5];
  byteContexts(context);
  for (int k = 0; k < 5; k++) slot_[k].prefetch(context[k]);
}

void GappedByteModel::step() {
  if (s_.bitCount == 0) {
    uint32_t context[5];
    byteContexts(context);
    for (int k = 0; k < 5; k++) slot_[k].setContext(context[k]);
  }
  BitInputs in(s_);
  slot_[0].addInput(in);
  // A factor of 3 means one and a half times, truncated: evidence 5 becomes 15 >> 1 = 7. Slots 3
  // and 4 then add unscaled evidence to the input of slot 2, so their calls must stay after it.
  slot_[1].addScaledInput(in, 3);
  slot_[2].addScaledInput(in, 3);
  slot_[3].addToLastInput(in);
  slot_[4].addToLastInput(in);
}

void GappedByteModel::reset() {
  for (RunContextSlot& slot : slot_) slot.reset();
}

void GappedByteModel::settle() {
  LagRandom::Batch draws(s_.rng);
  for (RunContextSlot& slot : slot_) slot.settle(draws);
}

}  // namespace kelvra
