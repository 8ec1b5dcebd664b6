/*
 * Predicts each bit from contexts of increasing length: two directly indexed counter arrays for
 * orders 0 and 1, and hashed slots from order 2 up. A step first trains the counters that
 * predicted the previous bit, then at a byte boundary extends the hashes and selects new sets, and
 * last appends evidence for the next bit. Snapshots copy tables and hashes into one block and keep
 * the pending counter pointers beside it.
 */
#include "models/order_n_model.h"

#include <cstring>

#include "base/build_setting.h"
#include "base/format_constants.h"

namespace kelvra {

namespace {

constexpr size_t ORDER0_COUNTERS = 256;
constexpr size_t ORDER1_COUNTERS = 65536;
constexpr size_t HASH_BYTES = sizeof(uint32_t) * (OrderNModel::MAX_ORDER + 1);

// The factor counts halves and the result is truncated: factor 7 turns evidence 3 into 21 >> 1 =
// 10, and factor 4 doubles exactly.
inline uint32_t textScaled(uint32_t value, uint32_t factor) { return (factor * value) >> 1; }

}  // namespace

// With kIsKelvraCC set, orders 5 to 8 get 19 bits at memLevel 5 (5 + 13 + 1) and again 19 at
// memLevel 6 (6 + 13). The constructor and tableBytes() both size the slots through this function.
int OrderNModel::indexBitsFor(int order, int memLevel) {
  if (order == 2) return memLevel + 11;
  if (order >= 5 && order <= 8) {
    if (kIsKelvraCC) return memLevel + 13 + (memLevel < 6 ? 1 : 0);
    return memLevel + 14;
  }
  return memLevel + 13;
}

uint64_t OrderNModel::tableBytes(int memLevel) {
  uint64_t bytes = ORDER0_COUNTERS + ORDER1_COUNTERS;
  for (int o = 2; o <= MAX_ORDER; o++) bytes += ContextSlot::bytesFor(indexBitsFor(o, memLevel));
  return bytes;
}

OrderNModel::OrderNModel(CodingState& state, int memLevel) : s_(state) {
  for (int o = 2; o <= MAX_ORDER; o++) slot_[o].create(s_, indexBitsFor(o, memLevel));
  order0_ = TableBlock(s_.memory, ORDER0_COUNTERS);
  order1_ = TableBlock(s_.memory, ORDER1_COUNTERS);
  loc0_ = order0_.data();
  loc1_ = order1_.data();
}

// The new hash of order i extends the old hash of order i - 1 by the byte just completed. Results
// go to a separate array, so h_ stays unchanged and prefetchContexts() can compute the same values
// before step() does. The text mode enters only the order that equals the current word length.
void OrderNModel::nextHashes(uint32_t next[MAX_ORDER + 1]) const {
  const CodingState& s = s_;
  const int c1 = s_.byteBack(1);
  for (int i = MAX_ORDER; i >= 1; i--) {
    int mark = (i == s.wordLength) ? s.textMode : 0;
    next[i] = (s.randomTable[0][c1] + s.randomTable[1][i] + s.randomTable[2][mark]) ^ h_[i - 1];
  }
}

void OrderNModel::prefetchContexts() const {
  uint32_t next[MAX_ORDER + 1];
  nextHashes(next);
  for (int o = 2; o <= MAX_ORDER; o++) slot_[o].prefetch(next[o]);
}

void OrderNModel::step() {
  CodingState& s = s_;
  int c0 = s.history[s.position & s.historyMask];
  int c1 = s_.byteBack(1);

  // The bit coded last: at a boundary it is the low bit of the completed byte, otherwise the low
  // bit of the partial one.
  int y = (s.bitCount == 0 ? c1 : c0) & 1;
  {
    // The draws of the order-0 and order-1 counters, then at a boundary
    // those of every slot's pending counters, which setContext then finds
    // settled.
    LagRandom::Batch draws(s_.rng);
    // Must run before loc0_ and loc1_ are moved below, as they still point at the counters used
    // for the previous bit.
    updateCounterWith(draws, loc0_, y);
    updateCounterWith(draws, loc1_, y);
    if (s.bitCount == 0) {
      for (int o = 2; o <= MAX_ORDER; o++) slot_[o].settle(draws);
    }
  }

  if (s.bitCount == 0) {
    uint32_t next[MAX_ORDER + 1];
    nextHashes(next);
    for (int i = 1; i <= MAX_ORDER; i++) h_[i] = next[i];
    // A slot changes its own copy of the hash at the second nibble; h_ keeps the boundary value
    // that the next nextHashes() builds on.
    for (int o = 2; o <= MAX_ORDER; o++) slot_[o].setContext(h_[o]);
  }

  BitInputs in(s_);
  loc0_ = &order0_.data()[c0];
  loc1_ = &order1_.data()[c0 + 256 * c1];

  uint32_t z = evidence0(*loc0_);
  uint32_t o = evidence1(*loc0_);
  if (s.textMode) {
    z = textScaled(z, 7);
    o = textScaled(o, 7);
  }
  in.append(z, o);

  z = evidence0(*loc1_);
  o = evidence1(*loc1_);
  if (s.textMode) {
    z = textScaled(z, 4);
    o = textScaled(o, 4);
  }
  in.append(z, o);

  slot_[2].addInput(in);
  slot_[3].addInput(in);
  slot_[4].addInput(in);
  slot_[5].addInput(in);
  // Leaves six inputs, orders 0 to 5; otherwise order 6 joins order 5, and orders 8 to 10 join
  // order 7, for seven. The destructor of in writes the count back on either path.
  if (s.faxImage()) return;

  slot_[6].addToLastInput(in);
  slot_[7].addInput(in);
  slot_[8].addToLastInput(in);
  slot_[9].addToLastInput(in);
  slot_[10].addToLastInput(in);
}

void OrderNModel::reset() {
  for (int o = 2; o <= MAX_ORDER; o++) slot_[o].reset();
  std::memset(order0_.data(), 0, ORDER0_COUNTERS);
  std::memset(order1_.data(), 0, ORDER1_COUNTERS);
  loc0_ = order0_.data();
  loc1_ = order1_.data();
  for (uint32_t& h : h_) h = 0;
}

size_t OrderNModel::snapshotBytes() const {
  size_t bytes = ORDER0_COUNTERS + ORDER1_COUNTERS + HASH_BYTES;
  for (int o = 2; o <= MAX_ORDER; o++) bytes += slot_[o].table().blockBytes();
  return bytes;
}

// Saving and restoring both walk the regions in this order, and their sizes must add up to
// snapshotBytes().
template <typename Copy>
void OrderNModel::forEachSnapshotRegion(Copy copy) {
  for (int o = 2; o <= MAX_ORDER; o++)
    copy(slot_[o].table().block(), slot_[o].table().blockBytes());
  copy(order0_.data(), ORDER0_COUNTERS);
  copy(order1_.data(), ORDER1_COUNTERS);
  copy(reinterpret_cast<uint8_t*>(h_), HASH_BYTES);
}

void OrderNModel::takeSnapshot() {
  // The block is taken once and overwritten by later snapshots while it is held.
  if (snapshot_.empty()) snapshot_ = TableBlock(s_.memory, snapshotBytes());
  for (int o = 2; o <= MAX_ORDER; o++) {
    std::memcpy(snapshotPending_[o], slot_[o].pending(), sizeof(snapshotPending_[o]));
  }
  uint8_t* out = snapshot_.data();
  forEachSnapshotRegion([&](uint8_t* region, size_t bytes) {
    std::memcpy(out, region, bytes);
    out += bytes;
  });
}

void OrderNModel::restoreSnapshot() {
  if (snapshot_.empty()) return;
  for (int o = 2; o <= MAX_ORDER; o++) {
    std::memcpy(slot_[o].pending(), snapshotPending_[o], sizeof(snapshotPending_[o]));
  }
  const uint8_t* in = snapshot_.data();
  forEachSnapshotRegion([&](uint8_t* region, size_t bytes) {
    std::memcpy(region, in, bytes);
    in += bytes;
  });
  // Must follow the copy, because it reads the slot of rank 0 from the restored bucket headers.
  for (int o = 2; o <= MAX_ORDER; o++) slot_[o].refreshCurrent();
}

void OrderNModel::dropSnapshot() { snapshot_.reset(); }

}  // namespace kelvra
