// FaxImageModel: a two-dimensional model for bi-level images 1728 pixels
// wide, 8 pixels per byte, so that the byte above the current one is 216
// bytes back.
//
// Its contexts combine neighbouring bytes of the current row and of the one,
// two and three rows above, first whole and then reduced to their last 6, 4
// and 2 pixels. It is created for members of LENGTH_FAX_IMAGE bytes only and used
// there in place of several general models. It writes 27 inputs per bit.
#pragma once

#include "models/context_slot.h"

namespace kelvra {

class FaxImageModel {
 public:
  FaxImageModel(CodingState& state, int memLevel);
  static uint64_t tableBytes(int memLevel) {
    return RUN_SLOTS * RunContextSlot::bytesFor(slotBits(memLevel)) +
           SLOTS * ContextSlot::bytesFor(slotBits(memLevel));
  }

  void step();
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();

 private:
  static constexpr int RUN_SLOTS = 10;
  static constexpr int SLOTS = 23;
  static int slotBits(int memLevel) { return memLevel + 11; }
  CodingState& s_;
  RunContextSlot run_[RUN_SLOTS];
  ContextSlot ctx_[SLOTS];
};

}  // namespace kelvra
