// RecordModel: finds fixed-length records and predicts from the bytes one
// and two records back.
//
// A byte value that has occurred four times at equal distances proposes that
// distance as a record length; a proposal confirmed more often than the
// length in use replaces it. A second, simpler detector keeps the latest gap
// that was seen twice. Small order-1..3 contexts come with it. It writes
// eleven inputs per bit (four for the 513216-byte image file).
#pragma once

#include <cstdint>

#include "models/context_slot.h"

namespace kelvra {

class RecordModel {
 public:
  explicit RecordModel(int memLevel);

  void step();
  // Member reset of the slots; the record lengths found so far are kept.
  void reset();
  // The six length fields back to their initial values.
  void resetLengths();

  int lenCandidate() const { return lenCandidate_; }
  int countCandidate() const { return countCandidate_; }
  int lenRecord() const { return lenRecord_; }
  int countRecord() const { return countRecord_; }
  int gapNew() const { return gapNew_; }
  int gapRepeat() const { return gapRepeat_; }

 private:
  void findLengths(int c);

  RunContextSlot slot_[12];
  int lenCandidate_ = 2;
  int countCandidate_ = 0;
  int lenRecord_ = 3;
  int countRecord_ = 0;
  int gapNew_ = 2;
  int gapRepeat_ = 3;
};

}  // namespace kelvra
