#include "base/coding_state.h"

#include <cmath>
#include <cstring>

namespace kelvra {

void LagRandom::seed() {
  rngTable[0] = 123456789u;
  rngTable[1] = 987654321u;
  for (int i = 2; i < 55; i++) {
    rngTable[i] = 11u * rngTable[i - 1] + ((23u * rngTable[i - 2]) >> 4);
  }
  rngIndex = 0;
}

int historyBytesForLevel(int memLevel) {
  return memLevel <= 6 ? (1 << (16 + memLevel)) : (1 << (17 + memLevel));
}

CodingState::CodingState() { reset(); }

CodingState::~CodingState() { releaseHistory(); }

void CodingState::fillRandomTables() {
  for (int t = 7; t >= 0; t--) {
    for (int v = 0; v < 256; v++) randomTable[t][v] = nextRandom();
  }
}

void CodingState::buildStretchTable() {
  for (int j = 0; j < 4096; j++) {
    double x = std::log((j + 0.5) / (4095.5 - j)) * 64 + 512;
    stretchTable[j] = static_cast<int>(x);
  }
  stretchTable[4095] = 1023;
  stretchTable[0] = 0;
}

void CodingState::clearHistory() {
  std::memset(history, 0, static_cast<size_t>(historySize));
  history[0] = 1;
  position = 0;
  bitCount = 0;
  partialNibble = 1;
  std::memset(lastPositions, 0, sizeof(lastPositions));
}

void CodingState::releaseHistory() {
  if (history != nullptr) memory.release(history, static_cast<size_t>(historySize));
  history = nullptr;
  historySize = 0;
  historyMask = 0;
}

void CodingState::allocateHistory() {
  releaseHistory();
  const int size = historyBytesForLevel(memLevel);
  history = static_cast<uint8_t*>(memory.allocate(static_cast<size_t>(size)));
  historySize = size;
  historyMask = size - 1;
  clearHistory();
}

void CodingState::copyViewTo(CodingState& view) const {
  view.x86Mode = x86Mode;
  view.wOption = wOption;
  view.iOption = iOption;
  view.jOption = jOption;
  view.sseWeight = sseWeight;
  view.fileLength = fileLength;
  view.notFirstFile = notFirstFile;
  view.position = position;
  view.bitCount = bitCount;
  view.partialNibble = partialNibble;
  view.recentBits = recentBits;
  for (int k = 0; k < 16; k++) {
    view.history[(position - k) & view.historyMask] = history[(position - k) & historyMask];
  }
  std::memcpy(view.byteSlot, byteSlot, sizeof(byteSlot));
  std::memcpy(view.lastPositions, lastPositions, sizeof(lastPositions));
  view.textMode = textMode;
  view.highByteCount = highByteCount;
  view.wordLength = wordLength;
  view.tokenLength = tokenLength;
  view.rng = rng;
  std::memcpy(view.randomTable, randomTable, sizeof(randomTable));
  std::memcpy(view.stretchTable, stretchTable, sizeof(stretchTable));
  view.transformFlags = transformFlags;
}

void CodingState::reset() {
  memLevel = 5;
  x86Mode = 0;
  wOption = iOption = jOption = -1;
  sseWeight = 16;
  fileLength = 0;
  notFirstFile = 0;
  position = 0;
  bitCount = 0;
  partialNibble = 1;
  recentBits = 0;
  std::memset(byteSlot, 0, sizeof(byteSlot));
  std::memset(lastPositions, 0, sizeof(lastPositions));
  textMode = 0;
  highByteCount = 0;
  wordLength = 0;
  tokenLength = 0;
  std::memset(input0, 0, sizeof(input0));
  std::memset(input1, 0, sizeof(input1));
  inputCount = 0;
  transformFlags = DEFAULT_TRANSFORM_FLAGS;
  if (history != nullptr) clearHistory();
  rng.seed();
  fillRandomTables();
  buildStretchTable();
}

}  // namespace kelvra
