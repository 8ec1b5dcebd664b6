// GappedByteModel: predicts from five fixed combinations of four bytes taken
// at distances between 1 and 18 bytes back, which catch periodic structure
// in binary and tabular data without any record detection. It writes three
// inputs per bit.
#pragma once

#include "models/context_slot.h"

namespace kelvra {

class GappedByteModel {
 public:
  explicit GappedByteModel(int memLevel);

  void step();
  void reset();

 private:
  RunContextSlot slot_[5];
};

}  // namespace kelvra
