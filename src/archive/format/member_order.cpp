/*
 * Finds a new member's slot by stepping back over strictly smaller flags: 3 among 5, 3, 1 gets
 * index 2.
 */
#include "archive/format/member_order.h"

#include "base/format_constants.h"

namespace kelvra {

size_t memberInsertPosition(const std::vector<int>& flags, int newFlags, int64_t length) {
  if (length == LENGTH_SNAPSHOT) return 0;
  size_t i = flags.size();
  while (i > 0 && flags[i - 1] < newFlags) i--;
  return i;
}

}  // namespace kelvra
