// GappedByteModel: predicts from five fixed combinations of four bytes taken
// at distances between 1 and 18 bytes back, which catch periodic structure
// in binary and tabular data without any record detection. It writes three
// inputs per bit.
#pragma once

#include "models/context_slot.h"

namespace kelvra {

class GappedByteModel {
 public:
  GappedByteModel(CodingState& state, int memLevel);
  static uint64_t tableBytes(int memLevel) {
    return 5 * RunContextSlot::bytesFor(slotBits(memLevel));
  }

  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();
  void reset();

 private:
  static int slotBits(int memLevel) { return memLevel + 11; }
  CodingState& s_;
  // The context hashes of the byte boundary just reached.
  void byteContexts(uint32_t context[5]) const;
  RunContextSlot slot_[5];
};

}  // namespace kelvra
