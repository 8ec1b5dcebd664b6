// CodingState: the record every part of one coder shares.
//
// It is made of named parts: the run settings, the member being coded (with
// its kind), the ring of coded bytes with the position of the current bit,
// byte statistics several models read, the shared random generator with its
// tables and the stretch table, the input area through which every context
// model hands evidence to the mixer; and the table memory all models take
// their tables from. Each coder owns exactly one; every model, the mixer and
// the transform hold a reference to it, so two coders in one process never
// meet.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/format_constants.h"
#include "base/table_memory.h"
#include "base/transform_flags.h"

namespace kelvra {

// Lagged-Fibonacci style generator shared by the mixer's training and the
// counters' probabilistic moves. Every draw is part of the coded format.
struct LagRandom {
  uint32_t rngTable[55];
  int rngIndex;
  // Draws made so far (wrapping): lets a second copy of the generator
  // stay in step by skipping the draws another thread made.
  uint32_t drawn = 0;

  // Fixed seed: 123456789, 987654321, then t[i] = 11 t[i-1] + (23 t[i-2] >> 4).
  void seed();
  uint32_t next() {
    const int i = nextIndex(rngIndex);
    rngTable[i] ^= rngTable[partnerOf(i)];
    rngIndex = i;
    drawn++;
    return rngTable[i];
  }
  static int nextIndex(int i) { return i == 54 ? 0 : i + 1; }
  // (i + 31) % 55 for i = 0..54.
  static int partnerOf(int i) { return i < 24 ? i + 31 : i - 24; }

  // Draws in a row, the same as next() one after another, with the place
  // in the table held here and written back at the end: between the draws
  // of the counter updates the bytes they write could be the generator's
  // own, so next() would store and reload its place at every draw. Nothing
  // else may draw while a Batch lives.
  class Batch {
   public:
    explicit Batch(LagRandom& g) : g_(g), table_(g.rngTable), index_(g.rngIndex) {}
    ~Batch() {
      g_.rngIndex = index_;
      g_.drawn += count_;
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    uint32_t next() {
      const int i = nextIndex(index_);
      const uint32_t v = table_[i] ^ table_[partnerOf(i)];
      table_[i] = v;
      index_ = i;
      count_++;
      return v;
    }

   private:
    LagRandom& g_;
    uint32_t* const table_;
    int index_;
    uint32_t count_ = 0;
  };
  // Advances by n draws whose values are not needed here.
  void skip(uint32_t n) {
    for (uint32_t k = 0; k < n; k++) next();
  }
};

// History size in bytes for a level: 2^(16+L) for L <= 6, 2^(17+L) above.
int historyBytesForLevel(int memLevel);

// What kind of member is being coded, decided once from its listed length:
// a member of LENGTH_FAX_IMAGE bytes is coded with the image model in place
// of several general models, and with rates and floors of its own.
enum class MemberKind : uint8_t { kGeneral, kFaxImage };

inline MemberKind memberKindOf(int64_t length) {
  return length == LENGTH_FAX_IMAGE ? MemberKind::kFaxImage : MemberKind::kGeneral;
}

// The parts of CodingState. Each lists its fields once, with their start-up
// values, and has its own reset() (back to those values) and copyTo() (what
// a pipelined coder's views take over from the coder's state).

// Run settings, written by the archive layer before the Predictor is built.
struct RunSettings {
  int memLevel = 5;
  int x86Mode = 0;
  int wOption = -1;
  int iOption = -1;
  int jOption = -1;  // already multiplied by 8

  void reset() { *this = RunSettings(); }
  void copyTo(RunSettings& other) const { other = *this; }
};

// The member being coded: set by the member lifecycle before its bytes.
class MemberSettings {
 public:
  // The member's listed length, the tuning key of several models, and its
  // kind, computed from it here and nowhere else.
  int fileLength() const { return fileLength_; }
  MemberKind memberKind() const { return memberKind_; }
  bool faxImage() const { return memberKind_ == MemberKind::kFaxImage; }
  void setMemberLength(int length) {
    fileLength_ = length;
    memberKind_ = memberKindOf(length);
  }

  int sseWeight = 16;  // the refinement balance of the member
  int notFirstFile = 0;

  void reset() { *this = MemberSettings(); }
  void copyTo(MemberSettings& other) const { other = *this; }

 private:
  int fileLength_ = 0;
  MemberKind memberKind_ = MemberKind::kGeneral;
};

// The ring of coded bytes and the position of the current bit in it.
struct HistoryRing {
  // The last bytes a view needs: the mixer and the refinement tables look
  // at most three bytes back, the margin keeps them clear of the partial one.
  static constexpr int VIEW_BYTES = 16;

  uint8_t* history = nullptr;
  int historySize = 0;
  int historyMask = 0;
  int position = 0;
  int bitCount = 0;
  int partialNibble = 1;
  uint8_t recentBits = 0;

  // Byte k back: history[(position - k) & historyMask].
  int byteBack(int k) const { return history[(position - k) & historyMask]; }
  // The partial byte: a leading 1 and the bits of the current byte so far.
  int partialByte() const { return history[position & historyMask]; }

  // Bit position and recentBits back to the start; the history, when
  // allocated, cleared to zero with history[0] = 1.
  void reset();
  // The history cleared to zero with history[0] = 1, and the bit position
  // back to the start (recentBits is kept).
  void clearRing();
  // The bit position, recentBits and the last VIEW_BYTES bytes (the other
  // ring may be smaller).
  void copyTo(HistoryRing& other) const;
};

// Statistics of the bytes coded so far that several models read.
struct ByteStatistics {
  uint8_t byteSlot[256] = {};
  int lastPositions[4][256] = {};
  int textMode = 0;
  int highByteCount = 0;
  int wordLength = 0;
  int tokenLength = 0;

  void reset() { *this = ByteStatistics(); }
  void copyTo(ByteStatistics& other) const { other = *this; }
};

// The shared generator and the tables built from it or fixed at start-up.
struct SharedTables {
  LagRandom rng;
  uint32_t randomTable[8][256];
  int stretchTable[4096];

  uint32_t nextRandom() { return rng.next(); }

  // Generator seeded, random tables filled, stretch table built.
  void reset();
  void copyTo(SharedTables& other) const { other = *this; }

  // Fills randomTable: tables 7 down to 0, entries 0..255, one draw each.
  void fillRandomTables();

  // stretchTable[j] = trunc(ln((j + 0.5) / (4095.5 - j)) * 64 + 512),
  // then entry 0 = 0 and entry 4095 = 1023.
  void buildStretchTable();
};

// The mixer's input area: pairs (input0[k], input1[k]) for k < inputCount.
// Every coder and view keeps its own; it is never copied.
struct MixerInputs {
  // Room for the most pairs a bit may have, with a margin.
  static constexpr int CAPACITY = 72;

  int input0[CAPACITY] = {};
  int input1[CAPACITY] = {};
  int inputCount = 0;

  void reset() { *this = MixerInputs(); }

  // Appends the pair (a0, a1) as a new mixer input.
  void appendInput(uint32_t a0, uint32_t a1) {
    input0[inputCount] = static_cast<int>(a0);
    input1[inputCount] = static_cast<int>(a1);
    inputCount++;
  }

  // Adds the pair (a0, a1) onto the input appended last.
  void addToLastPair(uint32_t a0, uint32_t a1) {
    input0[inputCount - 1] += static_cast<int>(a0);
    input1[inputCount - 1] += static_cast<int>(a1);
  }
};

class CodingState : public RunSettings,
                    public MemberSettings,
                    public HistoryRing,
                    public ByteStatistics,
                    public SharedTables,
                    public MixerInputs {
 public:
  // The start-up state: generator seeded, random tables and stretch table
  // built, settings at their defaults, no history yet.
  CodingState();
  CodingState(const CodingState&) = delete;
  CodingState& operator=(const CodingState&) = delete;

  // Back to the start-up state, keeping the history allocation (cleared).
  void reset();

  // Where this coder's tables come from.
  TableMemory memory;

 private:
  TableBlock historyBlock_;  // owns the ring that history points into

 public:
  // (Re)allocates the history for a level (memLevel when not given),
  // zero-filled, with history[0] = 1, and resets position, bitCount,
  // partialNibble and lastPositions.
  void allocateHistory() { allocateHistory(memLevel); }
  void allocateHistory(int level);
  void releaseHistory();

  // Clears the history to zero with history[0] = 1 and resets position,
  // bitCount, partialNibble and lastPositions (the history part of a member
  // reset).
  void clearHistory() {
    clearRing();
    std::memset(lastPositions, 0, sizeof(lastPositions));
  }

  // Makes view agree with this state in everything the mixer and the
  // refinement tables read: every part but the input area, which the
  // view's mixer keeps, and of the history only the last bytes (view's
  // history may be smaller). A pipelined coder keeps such views for its
  // threads.
  void copyViewTo(CodingState& view) const;

  // Advances the bit position by one coded bit y and recomputes textMode.
  void advanceBit(int y) {
    uint8_t* slot = &history[position & historyMask];
    *slot = static_cast<uint8_t>(*slot * 2 + y);
    recentBits = static_cast<uint8_t>(recentBits * 2 + y);
    bitCount++;
    partialNibble = partialNibble * 2 + y;
    if (partialNibble > 15) {
      partialNibble = 1;
      bitCount &= 7;
      if (bitCount == 0) {
        int p = position;
        int v = history[p & historyMask];
        position = p + 1;
        byteSlot[v] = static_cast<uint8_t>((byteSlot[v] + 1) & 3);
        lastPositions[byteSlot[v]][v] = p;
        history[(p + 1) & historyMask] = 1;
        if (recentBits >= 128) highByteCount++;
      }
    }
    uint32_t oldestSpace = static_cast<uint32_t>(lastPositions[(byteSlot[32] + 1) & 3][32]);
    textMode = oldestSpace > static_cast<uint32_t>(lastPositions[byteSlot[0]][0]) &&
               oldestSpace > static_cast<uint32_t>(lastPositions[byteSlot[255]][255]);
  }
};

}  // namespace kelvra
