/*
 * Goes through the lengths once with a single open block, which close() moves to the result, and
 * never returns to an earlier block to fill leftover space.
 */
#include "archive/format/block_plan.h"

#include <algorithm>
#include <utility>

namespace kelvra {

std::vector<PlannedBlock> planBlocks(const std::vector<int64_t>& lengths, uint64_t blockBytes) {
  const int64_t size = static_cast<int64_t>(blockBytes);
  std::vector<PlannedBlock> blocks;
  PlannedBlock open;
  auto close = [&]() {
    if (!open.members.empty()) blocks.push_back(std::move(open));
    // Moving from open doesn't clear its dataBytes, so the next block needs a fresh one.
    open = PlannedBlock();
  };
  for (size_t i = 0; i < lengths.size(); i++) {
    const int64_t length = lengths[i];
    if (length > size) {
      close();
      size_t part = 0;
      // With 100-byte blocks, 250 bytes give parts at 0, 100 and 200, the last one 50 long.
      for (int64_t at = 0; at < length; at += size, part++) {
        PlannedMember m;
        m.member = i;
        m.offset = at;
        m.length = std::min(size, length - at);
        m.isPart = true;
        m.partIndex = part;
        m.last = at + m.length == length;
        open.members.push_back(m);
        open.dataBytes = m.length;
        close();
      }
      continue;
    }
    // An exact fit stays: lengths 30, 70 and 1 give {30, 70} and {1}.
    if (!open.members.empty() && open.dataBytes + length > size) close();
    PlannedMember m;
    m.member = i;
    m.length = length;
    open.members.push_back(m);
    open.dataBytes += length;
  }
  close();
  return blocks;
}

}  // namespace kelvra
