// How the members of a write are dealt out to the blocks of a container.
//
// Members are taken in member order; a block holds whole members up to the
// block size, and a member that does not fit in what is left of it closes
// it. A member larger than the block size is cut into parts at multiples of
// the block size, each the only member of its block, in consecutive blocks.
// The plan depends on the lengths and the block size alone, so the container
// is the same however many workers code it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

struct PlannedMember {
  size_t member = 0;   // index in member order
  int64_t offset = 0;  // of these bytes in the member
  int64_t length = 0;
  bool isPart = false;
  size_t partIndex = 0;  // parts: which one, from 0
  bool last = false;     // parts: no part follows
};

struct PlannedBlock {
  std::vector<PlannedMember> members;
  int64_t dataBytes = 0;
};

// The blocks for members of these lengths (blockBytes > 0).
std::vector<PlannedBlock> planBlocks(const std::vector<int64_t>& lengths, uint64_t blockBytes);

}  // namespace kelvra
