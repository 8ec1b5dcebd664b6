#include "predictor/refine_table.h"

#include "base/coding_state.h"

namespace kelvra {

void RefineTable::fillInitial(const int* stretchTable) {
  fillInitialRow(cells[0], 2048, stretchTable);
  for (int r = 1; r < REFINE_ROWS; r++) {
    for (int c = 0; c < REFINE_CELLS; c++) cells[r][c] = cells[0][c];
  }
}

FinalRefinement::FinalRefinement(CodingState& view, TableMemory& memory)
    : tables(static_cast<RefineTable*>(memory.allocate(sizeof(RefineTable) * REFINE_TABLES))),
      s_(view),
      memory_(memory) {}

FinalRefinement::~FinalRefinement() {
  memory_.release(tables, sizeof(RefineTable) * REFINE_TABLES);
}

void FinalRefinement::reset() {
  for (int i = 0; i < REFINE_TABLES; i++) tables[i].fillInitial(s_.stretchTable);
  finalBlend = 0;
  finalBucket = 0;
  for (int& c : finalCtx) c = 0;
  pr = 2048;
}

void FinalRefinement::refine(int pm) {
  const CodingState& s = s_;
  const int b1 = s.byteBack(1), b2 = s.byteBack(2), b3 = s.byteBack(3);
  const int cur = s.history[s.position & s.historyMask];
  const int bc = s.bitCount;
  const int rb = s.recentBits;
  const int eq = s.wordLength == s.tokenLength;

  const int v = s.stretchTable[pm];
  finalBlend = v & 31;
  finalBucket = v >> 5;

  finalCtx[0] = 8 * cur + 2 * (b1 >> 6) + s.textMode * eq;
  finalCtx[1] = 8 * rb + bc;
  finalCtx[2] = 256 * bc + (b1 >> 5) + 8 * (b2 >> 5) + (b3 & 0xC0);
  finalCtx[3] = 8 * b1 + (b2 >> 5);
  finalCtx[4] = s.textMode ? (s.wordLength % 16) + 16 * eq : 8 * rb + (b1 >> 5);

  int sum[REFINE_TABLES];
  for (int i = 0; i < REFINE_TABLES; i++) {
    const RefineCell* c = &tables[i].cells[finalCtx[i]][finalBucket];
    sum[i] = cellRatio(c[0]) * (32 - finalBlend) + cellRatio(c[1]) * finalBlend;
  }
  if (s.textMode) {
    pr = (19 * pm + ((10 * (6 * sum[0] + 6 * sum[1] + 3 * sum[2] + 2 * sum[3] + 2 * sum[4])) >> 5) +
          9) / 209;
  } else {
    pr = (14 * pm + ((13 * (3 * sum[0] + 4 * sum[1] + 3 * sum[2] + 2 * sum[3] + 2 * sum[4])) >> 5) +
          7) / 196;
  }
}

void FinalRefinement::learn(int y) {
  // Fewer than two inputs means no prediction since the last reset.
  if (s_.inputCount < 2) return;
  for (int i = 0; i < REFINE_TABLES; i++) {
    learnCell(tables[i].cells[finalCtx[i]][finalBucket], y);
  }
  if (finalBlend != 0) {
    for (int i = 0; i < REFINE_TABLES; i++) {
      learnCell(tables[i].cells[finalCtx[i]][finalBucket + 1], y);
    }
  }
}

}  // namespace kelvra
