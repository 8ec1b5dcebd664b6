// Fault: why a coder stopped before the end of its work.
//
// Nothing below the archive layer prints or ends the process. The coder,
// the side decoder and the word decoder note the first fault they meet and
// go on harmlessly (reading zero bits, emitting nothing) until the driver
// sees it at the next byte and returns; the archive layer turns the fault
// into a status with the message the programs print for it.
#pragma once

namespace kelvra {

enum class Fault {
  kNone,
  // The decoder read far past the end of the coded data: a damaged archive.
  kCodedDataOverrun,
  // A decoded codeword names no word of the dictionary.
  kBadCodeword,
  // The side stream of line-break decisions ran out or is malformed.
  kDamagedSideStream,
  // A probability of 4096 or more reached the coder: an internal error.
  kProbabilityOutOfRange,
  // An x86 member's filtered image has a framing no image can have (a
  // table longer than the member, or too short to restore from).
  kDamagedX86Table,
  // An x86 member's image would be longer than any member can be.
  kMemberTooLong,
  // The run was asked to stop (Progress::stopped) while a member was coded
  // or decoded: no damage, the member is not finished.
  kStopped,
};

// Keeps the first fault of a run.
inline void noteFault(Fault* slot, Fault f) {
  if (*slot == Fault::kNone) *slot = f;
}

}  // namespace kelvra
