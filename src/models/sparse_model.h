// SparseModel: predicts from pairs and triples of recent bytes that skip
// positions, and from how long ago the last two byte values occurred before.
//
// Such contexts help binary tables and structured data where neighbouring
// bytes are noisy. In text every context carries a tag that depends on the
// current word length. It writes eleven inputs per bit.
#pragma once

#include "models/context_slot.h"

namespace kelvra {

class SparseModel {
 public:
  SparseModel(CodingState& state, int memLevel);
  static uint64_t tableBytes(int memLevel) {
    return 11 * RunContextSlot::bytesFor(slotBits(memLevel));
  }

  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();
  void reset();

  // Bucket 0..19 of the distance back to an earlier occurrence of a byte;
  // distances of 192 and more share the last bucket.
  static int distanceBucket(int distance);

 private:
  static int slotBits(int memLevel) { return memLevel + 10; }
  CodingState& s_;
  // The context hashes of the byte boundary just reached.
  void byteContexts(uint32_t context[11]) const;
  RunContextSlot slot_[11];
};

}  // namespace kelvra
