// QuantisedModel: predicts from coarse versions of the recent bytes.
//
// Contexts keep only the top two or three bits of bytes over windows of up
// to twelve bytes, or drop low bits of the last three bytes, so that they
// generalise over numeric and sampled data (audio, images, number tables)
// where exact byte values rarely repeat. It writes nine inputs per bit.
#pragma once

#include "models/context_slot.h"

namespace kelvra {

class QuantisedModel {
 public:
  QuantisedModel(CodingState& state, int memLevel);

  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();
  void reset();

  // Index bits of slot k (0..8) at a level.
  static int indexBitsFor(int slot, int memLevel);
  static uint64_t tableBytes(int memLevel) {
    uint64_t bytes = 0;
    for (int k = 0; k < 9; k++) bytes += RunContextSlot::bytesFor(indexBitsFor(k, memLevel));
    return bytes;
  }

 private:
  CodingState& s_;
  // The context hashes of the byte boundary just reached.
  void byteContexts(uint32_t context[9]) const;
  RunContextSlot slot_[9];
};

}  // namespace kelvra
