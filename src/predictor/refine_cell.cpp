#include "predictor/refine_cell.h"

#include <algorithm>


namespace kelvra {

void fillInitialRow(RefineCell* row, int rounding, const int* stretchTable) {
  // Each d writes the cells from its bucket k up to the previous d's bucket,
  // so every cell ends up with the values of the largest d not above it.
  int previousK = REFINE_CELLS;
  for (int d = 4095; d >= 0; d--) {
    int n = std::min(254, 16777216 / ((d + 1) * (4096 - d)) + 1);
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
