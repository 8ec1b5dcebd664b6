#include "predictor/refine_table.h"

#include "base/coding_state.h"

namespace kelvra {

namespace {

// The coded probability is a weighted average of the mixer's pm and the
// five tables' outputs S1..S5 (each a probability times 32):
//   pr = (MIXER * pm + ((SCALE * sum of TABLE[i] * Si) >> 5) + ROUNDING) / DIVISOR,
// DIVISOR = MIXER * (1 + SCALE) so that the weights add up (the TABLE
// weights add up to 19 for text, 14 otherwise, times 32 from Si). Text
// leans on the tables of the partial byte and the recent bits; other data
// spreads its trust more evenly and trusts the mixer less.
struct RefineWeights {
  int mixer;
  int scale;
  int table[REFINE_TABLES];
  int rounding;
  int divisor;
};
constexpr RefineWeights kTextWeights{19, 10, {6, 6, 3, 2, 2}, 9, 209};
constexpr RefineWeights kOtherWeights{14, 13, {3, 4, 3, 2, 2}, 7, 196};
static_assert(kTextWeights.divisor == kTextWeights.mixer * (1 + kTextWeights.scale));
static_assert(kOtherWeights.divisor == kOtherWeights.mixer * (1 + kOtherWeights.scale));

// The probability before the first prediction: even.
constexpr int kInitialProbability = 2048;

// Fewer inputs than this mean no prediction since the last reset.
constexpr int kInputsOfAPrediction = 2;

// Weighted average of pm and the tables' outputs.
inline int blendTables(const RefineWeights& w, int pm, const int sum[REFINE_TABLES]) {
  return (w.mixer * pm +
          ((w.scale * (w.table[0] * sum[0] + w.table[1] * sum[1] + w.table[2] * sum[2] +
                       w.table[3] * sum[3] + w.table[4] * sum[4])) >>
           5) +
          w.rounding) /
         w.divisor;
}

}  // namespace

void RefineTable::fillInitial(const int* stretchTable) {
  fillInitialRow(cells[0], FINAL_CELL_ROUNDING, stretchTable);
  for (int r = 1; r < REFINE_ROWS; r++) {
    for (int c = 0; c < REFINE_CELLS; c++) cells[r][c] = cells[0][c];
  }
}

FinalRefinement::FinalRefinement(CodingState& view, TableMemory& memory)
    : s_(view), block_(memory, tableBytes()) {
  tables = block_.as<RefineTable>();
}

void FinalRefinement::reset() {
  for (int i = 0; i < REFINE_TABLES; i++) tables[i].fillInitial(s_.stretchTable);
  finalBlend = 0;
  finalBucket = 0;
  for (int& c : finalCtx) c = 0;
  pr = kInitialProbability;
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
  pr = s.textMode ? blendTables(kTextWeights, pm, sum) : blendTables(kOtherWeights, pm, sum);
}

void FinalRefinement::learn(int y) {
  if (s_.inputCount < kInputsOfAPrediction) return;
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
