// The failures every reader reports in the same words (the place of a
// member below the extraction folder is archive/files/member_place.h).
#pragma once

#include <string>

#include "archive/engine/memory_limit.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// "side stream damaged" (kMalformed): the side stream cannot be read.
Status sideStreamDamaged();
Status notOurFormat(const std::string& archiveName);
// "NAME already exists", kExists.
Status fileExists(const std::string& name);
// "Archive NAME is damaged: WHAT" where a check caught it (kCorruption);
// where no check covers the bytes that break a rule, "Archive NAME is
// malformed: WHAT" (kMalformed): "damaged" is said only of what ends a
// program with status 2.
Status archiveDamaged(const std::string& archiveName, const std::string& what,
                      Status::Code code = Status::Code::kCorruption);
Status memberWriteFailed(const std::string& path, int error);
// The cost of a block beside what `held` keeps in memory (a split member
// held until its whole CRC agrees): a reader takes a block in only where
// the two fit its memory limit, and moves the held bytes to their file
// where they do not fit with no other block in hand (BlockBudget admits a
// block alone, whatever it holds beside).
inline BlockCost besides(BlockCost cost, const HeldBytes& held) {
  cost.held += held.memoryBytes();
  return cost;
}

}  // namespace kelvra
