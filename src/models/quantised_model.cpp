/*
 * Hashes coarse views of the last twelve bytes into nine slots and adds one input per slot for
 * each bit. At a byte boundary step() gets the contexts from byteContexts() and selects the slots;
 * on the other seven bits it only adds inputs. prefetchContexts() and settle() belong before that
 * step(). All three visit the slots in QUANTISED_ORDER, which keeps the updates sharing the random
 * generator in one fixed sequence.
 */
#include "models/quantised_model.h"

#include "base/build_setting.h"

namespace kelvra {

namespace {

// Top two bits of four bytes starting d bytes back, oldest lowest.
inline int topTwoBits(const CodingState& s_, int d) {
  // The newest byte lands highest: 0xC0, 0x80, 0x40, 0x00 from newest to oldest give 192 + 32 + 4
  // + 0 = 228.
  return (s_.byteBack(d) >> 6) * 64 + (s_.byteBack(d + 1) >> 6) * 16 +
         (s_.byteBack(d + 2) >> 6) * 4 + (s_.byteBack(d + 3) >> 6);
}

// Top three bits of bytes d and d + 1 back.
inline int topThreeBits(const CodingState& s_, int d) {
  return (s_.byteBack(d) >> 5) * 8 + (s_.byteBack(d + 1) >> 5);
}

// The contexts are set in this order.
constexpr int QUANTISED_ORDER[9] = {7, 0, 1, 4, 5, 6, 8, 2, 3};

}  // namespace

int QuantisedModel::indexBitsFor(int slot, int memLevel) {
  int bits;
  switch (slot) {
    case 0:
    case 4:
    case 5:
      bits = 13;
      break;
    case 1:
    case 2:
      bits = memLevel + 7;
      break;
    case 7:
      bits = 8;
      break;
    default:
      bits = memLevel + 8;
      break;  // slots 3, 6, 8
  }
  // This doubles each slot: at level 5 slot 1 gets 5 + 7 + 1 = 13 index bits.
  if (kIsKelvraCC && memLevel < 6) bits++;
  return bits;
}

QuantisedModel::QuantisedModel(CodingState& state, int memLevel) : s_(state) {
  for (int k = 0; k < 9; k++) slot_[k].create(s_, indexBitsFor(k, memLevel));
}

void QuantisedModel::byteContexts(uint32_t context[9]) const {
  {
    const auto& rt = s_.randomTable;
    int c1 = s_.byteBack(1), c2 = s_.byteBack(2), c3 = s_.byteBack(3);
    int c9 = s_.byteBack(9), c10 = s_.byteBack(10);
    uint32_t q4 = rt[0][topTwoBits(s_, 1)];
    uint32_t q8 = rt[1][topTwoBits(s_, 5)];
    uint32_t q12 = rt[2][topTwoBits(s_, 9)];
    uint32_t p1 = rt[0][topThreeBits(s_, 1)];
    uint32_t p2 = rt[1][topThreeBits(s_, 3)];
    uint32_t p3 = rt[2][topThreeBits(s_, 5)];
    uint32_t p4 = rt[3][topThreeBits(s_, 7)];
    context[7] = q4;
    context[0] = q4 + q8;
    context[1] = q4 + q8 + q12;
    context[4] = p1 + p2;
    context[5] = p1 + p2 + p3;
    context[6] = p1 + p2 + p3 + p4;
    // topThreeBits() stays below 64, so adding 128 keeps the index below 256. For c9 and c10 one
    // bit goes into the first two terms and two bits into the last two, together their top three
    // bits.
    context[8] = rt[0][topThreeBits(s_, 1) + 128 * ((c10 >> 5) & 1)] +
                 rt[1][topThreeBits(s_, 3) + 128 * ((c9 >> 5) & 1)] +
                 rt[2][(s_.byteBack(5) >> 5) * 32 + (s_.byteBack(6) >> 5) * 4 + (c10 >> 6)] +
                 rt[3][(s_.byteBack(7) >> 5) * 32 + (s_.byteBack(8) >> 5) * 4 + (c9 >> 6)];
    // Precision falls with age: slot 2 keeps the top 7, 5 and 3 bits of the last three bytes, slot
    // 3 keeps 8, 6 and 4.
    context[2] = rt[3][5] + rt[2][c3 >> 5] + rt[1][c2 >> 3] + rt[0][c1 >> 1];
    context[3] = rt[3][6] + rt[2][c3 >> 4] + rt[1][c2 >> 2] + rt[0][c1];
  }
}

void QuantisedModel::prefetchContexts() const {
  uint32_t context[9];
  byteContexts(context);
  for (int k : QUANTISED_ORDER) slot_[k].prefetch(context[k]);
}

void QuantisedModel::step() {
  if (s_.bitCount == 0) {
    uint32_t context[9];
    byteContexts(context);
    for (int k : QUANTISED_ORDER) slot_[k].setContext(context[k]);
  }
  BitInputs in(s_);
  slot_[7].addInput(in);
  slot_[0].addInput(in);
  slot_[1].addInput(in);
  slot_[2].addInput(in);
  slot_[3].addInput(in);
  slot_[4].addScaledInput(in, 1);
  slot_[5].addInput(in);
  slot_[6].addInput(in);
  slot_[8].addScaledInput(in, 4);
}

void QuantisedModel::reset() {
  for (RunContextSlot& slot : slot_) slot.reset();
}

void QuantisedModel::settle() {
  LagRandom::Batch draws(s_.rng);
  for (int k : QUANTISED_ORDER) slot_[k].settle(draws);
}

}  // namespace kelvra
