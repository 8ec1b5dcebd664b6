/*
 * Predicts from recent bytes with gaps between them and from the distance to earlier occurrences
 * of the last two byte values. At a byte boundary step() hashes eleven contexts and selects the
 * slots; each bit then takes one input from every slot. settle() precedes step() and draws random
 * words in slot order 0 to 10, the order in which step() selects.
 */
#include "models/sparse_model.h"

namespace kelvra {

namespace {

// Distance from the current position back to the occurrence of byte v
// before its newest one.
inline int previousDistance(const CodingState& s, int v) {
  return s.position - s.lastPositions[(s.byteSlot[v] - 1) & 3][v];
}

}  // namespace

SparseModel::SparseModel(CodingState& state, int memLevel) : s_(state) {
  for (RunContextSlot& slot : slot_) slot.create(s_, slotBits(memLevel));
}

int SparseModel::distanceBucket(int distance) {
  // Buckets are 4 wide up to distance 35 and 16 wide from 48 on: 35 gives 8, 36 gives 9, 100 gives
  // 25 / 4 + 7 = 13, and 192 gives 19.
  if (distance >= 192) distance = 192;
  int q = distance / 4;
  return q <= 8 ? q : q / 4 + 7;
}

void SparseModel::byteContexts(uint32_t context[11]) const {
  const CodingState& s = s_;
  {
    const auto& rt = s.randomTable;
    // Zero when textMode is 0, so the tags below become the constants 1 to 11; slot k uses e + k +
    // 1.
    uint32_t e = static_cast<uint32_t>((s.wordLength + 1) * s.textMode) & 255;
    int c1 = s_.byteBack(1), c2 = s_.byteBack(2), c3 = s_.byteBack(3);
    int c4 = s_.byteBack(4), c5 = s_.byteBack(5), c6 = s_.byteBack(6);
    int d1 = distanceBucket(previousDistance(s_, c1));
    // If c1 equals c2 both distances are the same; the offset of 64 in slot 10 still selects a
    // different table entry than in slot 9.
    int d2 = distanceBucket(previousDistance(s_, c2));
    const uint32_t c[11] = {
        rt[0][c1] + rt[1][c3] + rt[2][(e + 1) & 255],                    // slot 0
        rt[0][c1] + rt[1][c4] + rt[2][(e + 2) & 255],                    // slot 1
        rt[0][c1] + rt[1][c5] + rt[2][(e + 3) & 255],                    // slot 2
        rt[0][c1] + rt[1][c6] + rt[2][(e + 4) & 255],                    // slot 3
        rt[0][c1] + rt[1][c3] + rt[2][c5] + rt[3][(e + 5) & 255],        // slot 4
        rt[0][c2] + rt[1][c3] + rt[2][(e + 6) & 255],                    // slot 5
        rt[0][c2] + rt[1][c4] + rt[2][(e + 7) & 255],                    // slot 6
        rt[0][c3] + rt[1][c4] + rt[2][(e + 8) & 255],                    // slot 7
        rt[0][c2] + rt[1][c4] + rt[2][c6] + rt[3][(e + 9) & 255],        // slot 8
        rt[0][c1] + rt[1][c2] + rt[2][d1] + rt[3][(e + 10) & 255],       // slot 9
        rt[0][c1] + rt[1][c2] + rt[2][d2 + 64] + rt[3][(e + 11) & 255],  // slot 10
    };
    for (int k = 0; k < 11; k++) context[k] = c[k];
  }
}

void SparseModel::prefetchContexts() const {
  uint32_t context[11];
  byteContexts(context);
  for (int k = 0; k < 11; k++) slot_[k].prefetch(context[k]);
}

void SparseModel::step() {
  if (s_.bitCount == 0) {
    uint32_t context[11];
    byteContexts(context);
    for (int k = 0; k < 11; k++) slot_[k].setContext(context[k]);
  }
  BitInputs in(s_);
  for (RunContextSlot& slot : slot_) slot.addInput(in);
}

void SparseModel::reset() {
  for (RunContextSlot& slot : slot_) slot.reset();
}

void SparseModel::settle() {
  LagRandom::Batch draws(s_.rng);
  for (RunContextSlot& slot : slot_) slot.settle(draws);
}

}  // namespace kelvra
