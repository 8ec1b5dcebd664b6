// RefineCell: one observation counter of the refinement tables.
//
// Both the mixer's sub-mixers and the final refinement keep, per context and
// per interpolation bucket of the stretched probability, a pair of bytes:
// how many of the observed bits were 1 (`hits`) out of how many (`count`).
// The initial contents of a row come from a fixed curve; the two users
// differ only in the rounding of the initial hit counts.
#pragma once

#include <cstdint>

namespace kelvra {

struct RefineCell {
  uint8_t hits;
  uint8_t count;
};

// Cells per row: 32 buckets of the stretched probability plus the end point.
inline constexpr int REFINE_CELLS = 33;

// Estimated probability of a 1 held by the cell, scale 4096.
inline int cellRatio(const RefineCell& c) { return 4096 * c.hits / c.count; }

// Counts bit y; past 254 observations both counts are halved.
inline void learnCell(RefineCell& c, int y) {
  int h = (c.hits + y) & 0xFF;
  int n = c.count + 1;
  if (n > 254) {
    h >>= 1;
    n >>= 1;
  }
  c.hits = static_cast<uint8_t>(h);
  c.count = static_cast<uint8_t>(n);
}

// Fills one row of 33 cells with the initial curve; `rounding` is added to
// d * n before the division by 4096 (512 in the sub-mixers, 2048 in the final
// refinement). Reads codingState.stretchTable.
void fillInitialRow(RefineCell* row, int rounding);

}  // namespace kelvra
