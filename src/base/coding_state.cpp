#include "base/coding_state.h"

#include <cmath>
#include <cstring>

#include "base/table_memory.h"

namespace kelvra {

CodingState codingState;

void LagRandom::seed() {
  rngTable[0] = 123456789u;
  rngTable[1] = 987654321u;
  for (int i = 2; i < 55; i++) {
    rngTable[i] = 11u * rngTable[i - 1] + ((23u * rngTable[i - 2]) >> 4);
  }
  rngIndex = 0;
}

void fillRandomTables() {
  for (int t = 7; t >= 0; t--) {
    for (int v = 0; v < 256; v++) codingState.randomTable[t][v] = nextRandom();
  }
}

void buildStretchTable() {
  for (int j = 0; j < 4096; j++) {
    double x = std::log((j + 0.5) / (4095.5 - j)) * 64 + 512;
    codingState.stretchTable[j] = static_cast<int>(x);
  }
  codingState.stretchTable[4095] = 1023;
  codingState.stretchTable[0] = 0;
}

int historyBytesForLevel(int memLevel) {
  return memLevel <= 6 ? (1 << (16 + memLevel)) : (1 << (17 + memLevel));
}

void clearHistory() {
  CodingState& s = codingState;
  std::memset(s.history, 0, static_cast<size_t>(s.historySize));
  s.history[0] = 1;
  s.position = 0;
  s.bitCount = 0;
  s.partialNibble = 1;
  std::memset(s.lastPositions, 0, sizeof(s.lastPositions));
}

void allocateHistory() {
  CodingState& s = codingState;
  if (s.history != nullptr) releaseZeroed(s.history, static_cast<size_t>(s.historySize));
  s.historySize = historyBytesForLevel(s.memLevel);
  s.historyMask = s.historySize - 1;
  s.history = static_cast<uint8_t*>(allocateZeroed(static_cast<size_t>(s.historySize)));
  clearHistory();
}

void resetCodingState() {
  CodingState& s = codingState;
  uint8_t* history = s.history;
  int historySize = s.historySize;
  int historyMask = s.historyMask;
  int64_t startTime = s.startTimeMs;
  s = CodingState();
  std::memset(s.byteSlot, 0, sizeof(s.byteSlot));
  std::memset(s.lastPositions, 0, sizeof(s.lastPositions));
  std::memset(s.input0, 0, sizeof(s.input0));
  std::memset(s.input1, 0, sizeof(s.input1));
  s.history = history;
  s.historySize = historySize;
  s.historyMask = historyMask;
  s.startTimeMs = startTime;
  s.rng.seed();
  fillRandomTables();
  buildStretchTable();
}

}  // namespace kelvra
