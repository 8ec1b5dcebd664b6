// The order members are coded in: by transform flags, descending, equal
// flags in the order given; a member of the snapshot length goes first when
// it is added, so later text members can start from the snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra {

// Where a member with these flags and this length goes among `flags`, the
// flags of the members placed so far, in order.
size_t memberInsertPosition(const std::vector<int>& flags, int newFlags, int64_t length);

}  // namespace kelvra
