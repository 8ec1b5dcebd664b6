// CodingState: the one process-wide record every part of the coder shares.
//
// It holds the run settings the front end writes, the ring of coded bytes
// with the position of the current bit, byte statistics several models read,
// the shared random generator and its tables, the stretch table and the
// input area through which every context model hands evidence to the mixer.
// There is exactly one instance, `codingState`; the per-bit path reads it
// directly instead of passing state around.
#pragma once

#include <cstdint>

namespace kelvra {

class FaxImageModel;

// Lagged-Fibonacci style generator shared by the mixer's training and the
// counters' probabilistic moves. Every draw is part of the coded format.
struct LagRandom {
  uint32_t rngTable[55];
  int rngIndex;

  // Fixed seed: 123456789, 987654321, then t[i] = 11 t[i-1] + (23 t[i-2] >> 4).
  void seed();
  uint32_t next() {
    int i = rngIndex + 1;
    if (i > 54) i = 0;
    rngTable[i] ^= rngTable[(i + 31) % 55];
    rngIndex = i;
    return rngTable[i];
  }
};

struct CodingState {
  // Run settings (front end).
  int memLevel = 5;
  int x86Mode = 0;
  int wOption = -1;
  int iOption = -1;
  int jOption = -1;  // already multiplied by 8
  int sseWeight = 16;
  int fileLength = 0;
  int notFirstFile = 0;
  FaxImageModel* specialModel = nullptr;

  // History ring and bit position.
  uint8_t* history = nullptr;
  int historySize = 0;
  int historyMask = 0;
  int position = 0;
  int bitCount = 0;
  int partialNibble = 1;
  uint8_t recentBits = 0;

  // Byte statistics.
  uint8_t byteSlot[256];
  int lastPositions[4][256];
  int textMode = 0;
  int highByteCount = 0;
  int wordLength = 0;
  int tokenLength = 0;

  // Shared tables.
  LagRandom rng;
  uint32_t randomTable[8][256];
  int stretchTable[4096];

  // Mixer input area: pairs (input0[k], input1[k]) for k < inputCount.
  int input0[72];
  int input1[72];
  int inputCount = 0;

  // Word-transform switches of the member being coded.
  int transformFlags = 0x3AC;

  // Process clock (ms) read at start-up; the summary line measures from it.
  int64_t startTimeMs = 0;
};

extern CodingState codingState;

inline uint32_t nextRandom() { return codingState.rng.next(); }

// Byte k back: history[(position - k) & historyMask].
inline int byteBack(int k) {
  const CodingState& s = codingState;
  return s.history[(s.position - k) & s.historyMask];
}

// Fills randomTable: tables 7 down to 0, entries 0..255, one draw each.
void fillRandomTables();

// stretchTable[j] = trunc(ln((j + 0.5) / (4095.5 - j)) * 64 + 512),
// then entry 0 = 0 and entry 4095 = 1023.
void buildStretchTable();

// History size in bytes for a level: 2^(16+L) for L <= 6, 2^(17+L) above.
int historyBytesForLevel(int memLevel);

// (Re)allocates the history for codingState.memLevel, zero-filled, with
// history[0] = 1, and resets position, bitCount, partialNibble and
// lastPositions. Releases an earlier history.
void allocateHistory();

// Clears the history to zero with history[0] = 1 and resets position,
// bitCount, partialNibble and lastPositions (the history part of a member
// reset).
void clearHistory();

// Advances the bit position by one coded bit y and recomputes textMode.
inline void advanceBit(int y) {
  CodingState& s = codingState;
  uint8_t* slot = &s.history[s.position & s.historyMask];
  *slot = static_cast<uint8_t>(*slot * 2 + y);
  s.recentBits = static_cast<uint8_t>(s.recentBits * 2 + y);
  s.bitCount++;
  s.partialNibble = s.partialNibble * 2 + y;
  if (s.partialNibble > 15) {
    s.partialNibble = 1;
    s.bitCount &= 7;
    if (s.bitCount == 0) {
      int p = s.position;
      int v = s.history[p & s.historyMask];
      s.position = p + 1;
      s.byteSlot[v] = static_cast<uint8_t>((s.byteSlot[v] + 1) & 3);
      s.lastPositions[s.byteSlot[v]][v] = p;
      s.history[(p + 1) & s.historyMask] = 1;
      if (s.recentBits >= 128) s.highByteCount++;
    }
  }
  uint32_t oldestSpace =
      static_cast<uint32_t>(s.lastPositions[(s.byteSlot[32] + 1) & 3][32]);
  s.textMode =
      oldestSpace > static_cast<uint32_t>(s.lastPositions[s.byteSlot[0]][0]) &&
      oldestSpace > static_cast<uint32_t>(s.lastPositions[s.byteSlot[255]][255]);
}

// Resets every field of codingState to its start-up value except the history
// allocation (which Predictor construction makes), then seeds the generator,
// fills the random tables and builds the stretch table. Part of start-up;
// tests call it (through startUp()) to begin a fresh coding in one process.
void resetCodingState();

}  // namespace kelvra
