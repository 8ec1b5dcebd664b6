/*
 * Hashes bytes to the left of and above the next byte into 33 contexts at a byte boundary, then on
 * every bit reads one counter per context and passes its evidence to the mixer inputs. The slots
 * keep their contexts between boundaries, so the later bits of a byte rely on the step() made at
 * bitCount 0. Counter updates draw from one shared generator, so settle() and step() must visit
 * the slots in the same sequence.
 */
#include "models/fax_image_model.h"

namespace kelvra {

namespace {

constexpr int ROW = 216;

}  // namespace

FaxImageModel::FaxImageModel(CodingState& state, int memLevel) : s_(state) {
  for (RunContextSlot& slot : run_) slot.create(s_, slotBits(memLevel));
  for (ContextSlot& slot : ctx_) slot.create(s_, slotBits(memLevel));
}

void FaxImageModel::step() {
  if (s_.bitCount == 0) {
    const auto& rt = s_.randomTable;
    const int b1 = s_.byteBack(1);
    const int b2 = s_.byteBack(2);
    const int up = s_.byteBack(ROW);           // above
    const int upLeft = s_.byteBack(ROW + 1);   // above-left
    const int upRight = s_.byteBack(ROW - 1);  // above-right
    const int up2 = s_.byteBack(2 * ROW);      // two rows above
    const int up3 = s_.byteBack(3 * ROW);      // three rows above

    uint32_t run[10];
    uint32_t ctx[23];
    run[0] = rt[3][0] + rt[2][up] + rt[1][b2] + rt[0][b1];
    run[1] = rt[3][1] + rt[2][upLeft] + rt[1][b2] + rt[0][b1];
    ctx[0] = rt[1][2] + rt[0][up];
    ctx[1] = rt[2][3] + rt[1][b1] + rt[0][up];
    ctx[2] = rt[2][4] + rt[1][upLeft] + rt[0][up];
    ctx[3] = rt[2][5] + rt[1][upRight] + rt[0][up];
    ctx[4] = rt[2][6] + rt[1][up2] + rt[0][up];
    ctx[5] = rt[3][7] + rt[2][b1] + rt[1][upLeft] + rt[0][up];
    ctx[6] = rt[3][8] + rt[2][b1] + rt[1][upRight] + rt[0][up];
    ctx[7] = rt[3][9] + rt[2][b1] + rt[1][up2] + rt[0][up];
    run[2] = rt[3][10] + rt[2][upRight] + rt[1][upLeft] + rt[0][up];
    run[3] = rt[3][11] + rt[2][upLeft] + rt[1][up2] + rt[0][up];
    run[4] = rt[3][12] + rt[2][upRight] + rt[1][up2] + rt[0][up];
    run[5] = rt[3][13] + rt[2][up3] + rt[1][up2] + rt[0][up];
    run[6] = rt[3][upRight] + rt[2][b2] + rt[1][up] + rt[0][b1];
    run[7] = rt[3][upLeft] + rt[2][b2] + rt[1][up] + rt[0][b1];
    run[8] = rt[3][upLeft] + rt[2][upRight] + rt[1][up] + rt[0][b1];
    run[9] = rt[3][upLeft] + rt[2][up2] + rt[1][up] + rt[0][b1];

    // The same neighbourhoods reduced to their last 6, 4 and 2 pixels.
    const int neighbour[4] = {b2, upLeft, upRight, up2};
    const int masks[3] = {63, 15, 3};
    for (int level = 0; level < 3; level++) {
      // Level 1, for example, masks with 15: ctx 13 to 16 combine the low four bits of b2, upLeft,
      // upRight and up2 with those of up and b1, and ctx 17 uses up alone.
      const int m = masks[level];
      const int base = 8 + 5 * level;  // ctx 8, 13, 18
      const int tag = 14 + 5 * level;  // random entries 14.., 19.., 24..
      for (int j = 0; j < 4; j++) {
        ctx[base + j] = rt[3][tag + j] + rt[2][neighbour[j] & m] + rt[1][up & m] + rt[0][b1 & m];
      }
      ctx[base + 4] = rt[1][tag + 4] + rt[0][up & m];
    }

    for (int k = 0; k < 10; k++) run_[k].prefetch(run[k]);
    for (int k = 0; k < 23; k++) ctx_[k].prefetch(ctx[k]);
    // Set in this order: run 0, 1; ctx 0..7; run 2..9; ctx 8..22.
    run_[0].setContext(run[0]);
    run_[1].setContext(run[1]);
    for (int k = 0; k <= 7; k++) ctx_[k].setContext(ctx[k]);
    for (int k = 2; k <= 9; k++) run_[k].setContext(run[k]);
    for (int k = 8; k <= 22; k++) ctx_[k].setContext(ctx[k]);
  }

  BitInputs in(s_);
  run_[0].addInput(in);
  // Joins the input run 0 has just appended, so it must directly follow that call.
  run_[1].addToLastInput(in);
  for (int k = 0; k <= 7; k++) ctx_[k].addInput(in);
  run_[2].addInput(in);
  run_[3].addInput(in);
  run_[4].addInput(in);
  // These five all add to the input of run 4, so nothing may be appended in between. Inputs per
  // bit: 1 + 8 + 3 + 15 = 27.
  for (int k = 5; k <= 9; k++) run_[k].addToLastInput(in);
  for (int k = 8; k <= 22; k++) ctx_[k].addInput(in);
}

void FaxImageModel::settle() {
  // One batch serves all slots. Settling clears their pending counters, so the setContext() calls
  // in step() then make no draws.
  LagRandom::Batch draws(s_.rng);
  // The order step() sets them in.
  run_[0].settle(draws);
  run_[1].settle(draws);
  for (int k = 0; k <= 7; k++) ctx_[k].settle(draws);
  for (int k = 2; k <= 9; k++) run_[k].settle(draws);
  for (int k = 8; k <= 22; k++) ctx_[k].settle(draws);
}

}  // namespace kelvra
