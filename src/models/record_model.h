// RecordModel: finds fixed-length records and predicts from the bytes one
// and two records back.
//
// A byte value that has occurred four times at equal distances proposes that
// distance as a record length; a proposal confirmed more often than the
// length in use replaces it. A second, simpler detector keeps the latest gap
// that was seen twice. Small order-1..3 contexts come with it. It writes
// eleven inputs per bit (four for a member of LENGTH_FAX_IMAGE bytes).
#pragma once

#include <cstdint>

#include "models/context_slot.h"

namespace kelvra {

class RecordModel {
 public:
  RecordModel(CodingState& state, int memLevel);
  static uint64_t tableBytes(int memLevel);

  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();
  // Member reset of the slots; the record lengths found so far are kept.
  void reset();
  // The six length fields back to their initial values.
  void resetLengths();

  int lenCandidate() const { return lengths_.lenCandidate_; }
  int countCandidate() const { return lengths_.countCandidate_; }
  int lenRecord() const { return lengths_.lenRecord_; }
  int countRecord() const { return lengths_.countRecord_; }
  int gapNew() const { return lengths_.gapNew_; }
  int gapRepeat() const { return lengths_.gapRepeat_; }

 private:
  CodingState& s_;
  // The two length detectors.
  struct Lengths {
    // Learns from the completed byte c.
    void learn(const CodingState& s, int c);

    int lenCandidate_ = 2;
    int countCandidate_ = 0;
    int lenRecord_ = 3;
    int countRecord_ = 0;
    int gapNew_ = 2;
    int gapRepeat_ = 3;
  };
  // The contexts of the byte boundary just reached.
  void byteContexts(const Lengths& lengths, uint32_t context[12]) const;

  RunContextSlot slot_[12];
  Lengths lengths_;
};

}  // namespace kelvra
