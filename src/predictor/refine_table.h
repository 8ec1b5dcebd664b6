// Final refinement of the mixer's probability.
//
// Five RefineTables, each indexed by a small context and by the stretched
// mixer probability, record what was actually observed in that situation.
// The probability that is coded is a fixed weighted average of the mixer's
// output and the five table outputs, with weights chosen by textMode. The
// tables and the per-bit choice of row and cell live in a FinalRefinement
// owned by the Predictor.
#pragma once

#include "base/coding_state.h"
#include "predictor/refine_cell.h"

namespace kelvra {

inline constexpr int REFINE_TABLES = 5;
inline constexpr int REFINE_ROWS = 2048;

// 2048 context rows of 33 cells.
struct RefineTable {
  RefineCell cells[REFINE_ROWS][REFINE_CELLS];

  // Every row on the initial curve (hit counts rounded with 2048).
  void fillInitial(const int* stretchTable);
};

// The five tables, the row and cell chosen for the current bit, and the
// resulting probability.
struct FinalRefinement {
  // The tables come from the state's table memory, where huge pages can
  // back them (five cells at random rows are read per bit).
  explicit FinalRefinement(CodingState& state) : FinalRefinement(state, state.memory) {}
  // Reads the coding state through view and takes the tables from memory
  // (a pipelined coder's coding thread has a view of its own).
  FinalRefinement(CodingState& view, TableMemory& memory);
  // Bytes of the five tables.
  static constexpr uint64_t tableBytes() { return sizeof(RefineTable) * REFINE_TABLES; }
  FinalRefinement(const FinalRefinement&) = delete;
  FinalRefinement& operator=(const FinalRefinement&) = delete;

  int finalBlend = 0;
  int finalBucket = 0;
  int finalCtx[REFINE_TABLES] = {};
  int pr = 2048;

  // Refills the five tables with their initial contents and sets pr = 2048.
  void reset();

  // Sets pr from the mixer's probability pm (0..4095), with the bit
  // position already advanced to the bit to be predicted.
  void refine(int pm);

  // Counts bit y in the cells chosen by the last refine(); does nothing
  // until a prediction has been made since the last reset.
  void learn(int y);

  RefineTable* tables = nullptr;  // REFINE_TABLES of them, in block_

 private:
  CodingState& s_;
  TableBlock block_;
};

}  // namespace kelvra
