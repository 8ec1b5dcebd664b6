// The -l listing: one line per member (size, mode, time, CRC-32, name) and
// the totals, from the header and member list alone.
#pragma once

#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

// The listing of archiveName's members (those set in `selected`, or all
// when it is empty); archiveBytes is the archive's size.
std::string memberListing(const std::string& archiveName, int64_t archiveBytes,
                          const Options& options, const std::vector<Member>& members,
                          const std::vector<bool>& selected);

}  // namespace kelvra
