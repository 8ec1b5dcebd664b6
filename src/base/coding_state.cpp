/*
 * Brings a coder's state to its start-up values, allocates its history ring and copies the state
 * into views. Seeding must come before the random tables are filled, since they take the
 * generator's first 2048 draws and later draws continue from there.
 */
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
  // Level 6 gives 2^22 bytes and level 7 gives 2^24. The size must be a power of two, because
  // historyMask is size - 1.
  return memLevel <= 6 ? (1 << (16 + memLevel)) : (1 << (17 + memLevel));
}

CodingState::CodingState() { reset(); }

void SharedTables::reset() {
  rng.seed();
  fillRandomTables();
  buildStretchTable();
}

void SharedTables::fillRandomTables() {
  for (int t = 7; t >= 0; t--) {
    for (int v = 0; v < 256; v++) randomTable[t][v] = nextRandom();
  }
}

void SharedTables::buildStretchTable() {
  for (int j = 0; j < 4096; j++) {
    double x = std::log((j + 0.5) / (4095.5 - j)) * 64 + 512;
    stretchTable[j] = static_cast<int>(x);
  }
  // The formula leaves 0..1023 only at the ends: entry 0 would be -64 and entry 4095 would be
  // 1088, while entries 1 and 4094 give 5 and 1018.
  stretchTable[4095] = 1023;
  stretchTable[0] = 0;
}

void HistoryRing::clearRing() {
  std::memset(history, 0, static_cast<size_t>(historySize));
  history[0] = 1;
  position = 0;
  bitCount = 0;
  partialNibble = 1;
}

void HistoryRing::reset() {
  position = 0;
  bitCount = 0;
  partialNibble = 1;
  recentBits = 0;
  if (history != nullptr) clearRing();
}

void HistoryRing::copyTo(HistoryRing& other) const {
  other.position = position;
  other.bitCount = bitCount;
  other.partialNibble = partialNibble;
  other.recentBits = recentBits;
  for (int k = 0; k < VIEW_BYTES; k++) {
    // Each ring wraps with its own mask, so sizes may differ, but the other must already be
    // allocated. k = 0 is the partial byte.
    other.history[(position - k) & other.historyMask] = history[(position - k) & historyMask];
  }
}

void CodingState::releaseHistory() {
  historyBlock_.reset();
  history = nullptr;
  historySize = 0;
  historyMask = 0;
}

void CodingState::allocateHistory(int level) {
  releaseHistory();
  const int size = historyBytesForLevel(level);
  historyBlock_ = TableBlock(memory, static_cast<size_t>(size));
  history = historyBlock_.data();
  historySize = size;
  historyMask = size - 1;
  clearHistory();
}

void CodingState::copyViewTo(CodingState& view) const {
  RunSettings::copyTo(view);
  MemberSettings::copyTo(view);
  HistoryRing::copyTo(view);
  ByteStatistics::copyTo(view);
  SharedTables::copyTo(view);
}

void CodingState::reset() {
  RunSettings::reset();
  MemberSettings::reset();
  HistoryRing::reset();
  // Also clears lastPositions, which clearRing() leaves alone.
  ByteStatistics::reset();
  SharedTables::reset();
  MixerInputs::reset();
}

}  // namespace kelvra
