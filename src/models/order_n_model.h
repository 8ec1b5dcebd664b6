// OrderNModel: predicts each bit from the preceding 0 to 10 whole bytes.
//
// Orders 0 and 1 are directly indexed counter arrays updated after every
// bit; orders 2 to 10 are hashed into nine context slots updated once per
// byte. In text the two low orders are weighted up and the order equal to
// the current word length is marked in its hash. It writes seven inputs per
// bit (six for a member of LENGTH_FAX_IMAGE bytes, which leaves out 6..10).
//
// KelvraCC can keep a snapshot of the model (counter tables with their
// pending locations, the two direct arrays and the context hashes) and later
// start members from that copy again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "models/context_slot.h"

namespace kelvra {

class OrderNModel {
 public:
  static constexpr int MAX_ORDER = 10;

  OrderNModel(CodingState& state, int memLevel);
  OrderNModel(const OrderNModel&) = delete;
  OrderNModel& operator=(const OrderNModel&) = delete;

  // Learns from the bit just coded and writes the inputs for the next bit.
  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // Member reset: every table and hash back to zero.
  void reset();

  // Copies the snapshot items, allocating the copy the first time.
  void takeSnapshot();
  // Copies them back; does nothing without a snapshot.
  void restoreSnapshot();
  // Releases the copy.
  void dropSnapshot();
  bool hasSnapshot() const { return !snapshot_.empty(); }

  // Context hash of the last i bytes (i = 0..10).
  uint32_t contextHash(int i) const { return h_[i]; }

  // Index bits of the order-o slot (o = 2..10) at a level.
  static int indexBitsFor(int order, int memLevel);
  // Table bytes at a level (not counting a snapshot).
  static uint64_t tableBytes(int memLevel);

 private:
  CodingState& s_;
  size_t snapshotBytes() const;
  // The context hashes of the byte boundary just reached (orders 1..10).
  void nextHashes(uint32_t next[MAX_ORDER + 1]) const;

  // Calls copy(region, bytes) for each region a snapshot holds, in the
  // order they lie in it; taking and restoring walk the same list.
  template <typename Copy>
  void forEachSnapshotRegion(Copy copy);

  TableBlock order0_;  // 256 counters, by partial byte
  TableBlock order1_;  // 65536 counters, by partial byte + 256 * c1
  uint8_t* loc0_;
  uint8_t* loc1_;
  uint32_t h_[MAX_ORDER + 1] = {};
  ContextSlot slot_[MAX_ORDER + 1];  // slots 2..10 are used

  TableBlock snapshot_;
  uint8_t* snapshotPending_[MAX_ORDER + 1][8] = {};
};

}  // namespace kelvra
