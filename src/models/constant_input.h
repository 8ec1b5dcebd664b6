// ConstantInput: the evidence pair that is present at every bit.
//
// Its 1 side is fixed; its 0 side is tuned to a few member lengths
// (CONSTANT_ZERO_EVIDENCE). It gives the mixer a steady term to weigh
// against the models' counts. It takes no tables.
#pragma once

#include <cstdint>

#include "base/coding_state.h"
#include "base/format_constants.h"

namespace kelvra {

class ConstantInput {
 public:
  // The pair's 1 side.
  static constexpr uint32_t ONE_EVIDENCE = 12;

  ConstantInput(CodingState& state, int /*memLevel*/) : s_(state) {}

  static uint64_t tableBytes(int /*memLevel*/) { return 0; }

  // The 0 side of the pair for a member of the given length.
  static uint32_t zeroEvidence(int fileLength) {
    for (const LengthTuning& t : CONSTANT_ZERO_EVIDENCE) {
      if (fileLength == t.length) return static_cast<uint32_t>(t.value);
    }
    return DEFAULT_ZERO_EVIDENCE;
  }

  void step() { s_.appendInput(zeroEvidence(s_.fileLength()), ONE_EVIDENCE); }

 private:
  CodingState& s_;
};

}  // namespace kelvra
