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

// A cell counts up to this many observations, then both counts are halved:
// old observations fade, and the counts stay within a byte.
inline constexpr int CELL_COUNT_LIMIT = 254;

// The rounding of the initial hit counts (see fillInitialRow): the
// sub-mixers' cells start a little lower than the final refinement's.
inline constexpr int SUB_MIXER_CELL_ROUNDING = 512;
inline constexpr int FINAL_CELL_ROUNDING = 2048;

// floor(2^40 / n) + 1 for n = 1..255 (0 for n = 0): floor(v / n) is then
// (v * r[n]) >> 40 exactly for every v below 2^20, which saves a division.
struct RatioReciprocals {
  uint64_t r[256];
  constexpr RatioReciprocals() : r() {
    for (int n = 1; n < 256; n++) r[n] = (uint64_t{1} << 40) / static_cast<uint64_t>(n) + 1;
  }
};
inline constexpr RatioReciprocals kRatioReciprocals;

// Estimated probability of a 1 held by the cell, scale 4096:
// 4096 * hits / count, truncated (count is never 0).
inline int cellRatio(const RefineCell& c) {
  uint64_t v = uint64_t{4096} * c.hits;
  return static_cast<int>((v * kRatioReciprocals.r[c.count]) >> 40);
}

// Counts bit y; past 254 observations both counts are halved.
inline void learnCell(RefineCell& c, int y) {
  int h = (c.hits + y) & 0xFF;
  int n = c.count + 1;
  if (n > CELL_COUNT_LIMIT) {
    h >>= 1;
    n >>= 1;
  }
  c.hits = static_cast<uint8_t>(h);
  c.count = static_cast<uint8_t>(n);
}

// Fills one row of 33 cells with the initial curve; `rounding` is added to
// d * n before the division by 4096 (512 in the sub-mixers, 2048 in the final
// refinement). stretchTable is the coder's stretch table.
void fillInitialRow(RefineCell* row, int rounding, const int* stretchTable);

}  // namespace kelvra
