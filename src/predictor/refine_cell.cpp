#include "predictor/refine_cell.h"

#include <algorithm>

namespace kelvra {

namespace {

constexpr int INITIAL_CONFIDENCE = 1 << 24;

}  // namespace

void fillInitialRow(RefineCell* row, int rounding, const int* stretchTable) {
  // Each d writes the cells from its bucket k up to the previous d's bucket,
  // so every cell ends up with the values of the largest d not above it.
  int previousK = REFINE_CELLS;
  for (int d = 4095; d >= 0; d--) {
    // About 2^24 / variance observations: confident near the ends, few in
    // the middle, never more than a cell holds.
    int n = std::min(CELL_COUNT_LIMIT, INITIAL_CONFIDENCE / ((d + 1) * (4096 - d)) + 1);
    int h = (d * n + rounding) / 4096;
    int k = (stretchTable[d] + 16) >> 5;
    for (int cell = k; cell < previousK; cell++) {
      row[cell].hits = static_cast<uint8_t>(h);
      row[cell].count = static_cast<uint8_t>(n);
    }
    previousK = k;
  }
}

}  // namespace kelvra
