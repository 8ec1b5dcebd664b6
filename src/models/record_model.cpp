/*
 * Detects repeating distances between equal byte values and uses them as record lengths for twelve
 * hashed slots. At a byte boundary step() first lets Lengths::learn() digest the completed byte,
 * then byteContexts() hashes the bytes found at those lengths, and the slots are selected in
 * RECORD_ORDER. The position tables in the coding state must already include that byte. settle()
 * comes before step() and follows the same slot order for its random draws.
 */
#include "models/record_model.h"

#include <utility>

#include "base/format_constants.h"

namespace kelvra {

namespace {

// Byte d back for any non-negative distance (the ring wraps).
inline int back(const CodingState& s, uint32_t d) {
  // Unsigned subtraction may pass zero: position 5 with d = 8 gives 0xFFFFFFFD, which the mask
  // turns into an index near the end of the ring.
  uint32_t i = static_cast<uint32_t>(s.position) - d;
  return s.history[i & static_cast<uint32_t>(s.historyMask)];
}

// Contexts of the bytes one and two records of length n back.
inline uint32_t twoRecordsBack(const CodingState& s_, int n) {
  const auto& rt = s_.randomTable;
  return rt[0][back(s_, static_cast<uint32_t>(n))] +
         rt[1][back(s_, 2u * static_cast<uint32_t>(n))] + rt[2][n & 255];
}

inline uint32_t lastAndRecordBack(const CodingState& s_, int n) {
  const auto& rt = s_.randomTable;
  return rt[0][back(s_, 1)] + rt[1][back(s_, static_cast<uint32_t>(n))] +
         rt[2][back(s_, static_cast<uint32_t>(n) + 1)] + rt[3][n & 255];
}

// Slot 11, a second order-1 context, is set right after slot 0.
constexpr int RECORD_ORDER[12] = {0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Index bits of slot i: the small order-1..3 contexts have fixed sizes.
int slotBits(int i, int memLevel) {
  if (i == 0 || i == 11) return 7;
  if (i == 1) return 9;
  if (i == 2) return 10;
  return memLevel + 10;
}

}  // namespace

uint64_t RecordModel::tableBytes(int memLevel) {
  uint64_t bytes = 0;
  for (int i = 0; i < 12; i++) bytes += RunContextSlot::bytesFor(slotBits(i, memLevel));
  return bytes;
}

RecordModel::RecordModel(CodingState& state, int memLevel) : s_(state) {
  for (int i = 0; i < 12; i++) slot_[i].create(s_, slotBits(i, memLevel));
}

void RecordModel::Lengths::learn(const CodingState& s, int c) {
  int newest = s.byteSlot[c];
  // lastPositions is a ring of four per byte value, so p0 to p3 run from newest to oldest; with &
  // 3, adding 2 or 1 equals going back 2 or 3.
  int p0 = s.lastPositions[newest][c];
  int p1 = s.lastPositions[(newest - 1) & 3][c];
  int p2 = s.lastPositions[(newest + 2) & 3][c];
  int p3 = s.lastPositions[(newest + 1) & 3][c];
  int g = p0 - p1;
  // Gaps of 1 and 2 are not learned. Together with the nonzero initial lengths this keeps the
  // divisor in position % R from being zero.
  if (g <= 2) return;

  if (p1 - p2 == g && p2 - p3 == g) {
    if (g == lenCandidate_) {
      countCandidate_++;
      // A tie is enough to swap. From the initial state, a value at 100, 200, 300 and 400 makes
      // 100 the candidate with count 0; at 500 its count becomes 1, at least countRecord_ = 0, so
      // 100 becomes the record length.
      if (countCandidate_ >= countRecord_) {
        std::swap(lenCandidate_, lenRecord_);
        std::swap(countCandidate_, countRecord_);
      }
    } else if (g == lenRecord_) {
      countRecord_++;
    } else {
      lenCandidate_ = g;
      countCandidate_ = 0;
    }
  }

  // From (gapNew_, gapRepeat_) = (2, 3), gap 8 gives (8, 3) and a second 8 gives (3, 8). A gap
  // equal to gapRepeat_ leaves gapNew_ alone, so the two sightings of a new gap need not be
  // adjacent.
  if (g == gapNew_) std::swap(gapNew_, gapRepeat_);
  if (g != gapRepeat_) gapNew_ = g;
}

void RecordModel::byteContexts(const Lengths& lengths, uint32_t context[12]) const {
  const CodingState& s = s_;
  {
    int c1 = back(s_, 1);
    const auto& rt = s.randomTable;
    int c2 = back(s_, 2);
    int c3 = back(s_, 3);
    const int R = lengths.lenRecord_;
    const int Q = lengths.lenCandidate_;
    const int G = lengths.gapRepeat_;
    context[0] = rt[1][0] + rt[0][c1];
    context[11] = rt[1][9] + rt[0][c1];
    context[1] = rt[2][1] + rt[0][c1] + rt[1][c2];
    context[2] = rt[3][2] + rt[0][c1] + rt[1][c2] + rt[2][c3];
    context[3] = twoRecordsBack(s_, R);
    context[4] = lastAndRecordBack(s_, R);
    context[5] = rt[0][back(s_, static_cast<uint32_t>(R))] + rt[1][(s.position % R) & 255];
    context[6] = twoRecordsBack(s_, Q);
    context[7] = lastAndRecordBack(s_, Q);
    context[8] = twoRecordsBack(s_, G);
    context[9] = lastAndRecordBack(s_, G);
    context[10] = rt[0][back(s_, static_cast<uint32_t>(G))] + rt[1][G & 255];
  }
}

void RecordModel::prefetchContexts() const {
  // Learning on a copy yields the contexts step() will compute without counting the byte twice.
  Lengths lengths = lengths_;
  lengths.learn(s_, back(s_, 1));
  uint32_t context[12];
  byteContexts(lengths, context);
  for (int k : RECORD_ORDER) slot_[k].prefetch(context[k]);
}

void RecordModel::step() {
  CodingState& s = s_;
  if (s.bitCount == 0) {
    lengths_.learn(s_, back(s_, 1));
    uint32_t context[12];
    byteContexts(lengths_, context);
    for (int k : RECORD_ORDER) slot_[k].setContext(context[k]);
  }

  BitInputs in(s_);
  if (!s.faxImage()) {
    slot_[0].addInput(in);
    // Shares the input of slot 0, so it must directly follow it; twelve slots thus give eleven
    // inputs.
    slot_[11].addToLastInput(in);
    slot_[1].addScaledInput(in, s.textMode ? 5 : 4);
    slot_[2].addScaledInput(in, s.textMode ? 6 : 3);
    slot_[8].addInput(in);
    slot_[9].addInput(in);
    slot_[10].addInput(in);
    slot_[4].addInput(in);
  }
  slot_[3].addInput(in);
  slot_[5].addInput(in);
  slot_[6].addInput(in);
  slot_[7].addInput(in);
}

void RecordModel::reset() {
  for (RunContextSlot& slot : slot_) slot.reset();
}

void RecordModel::resetLengths() { lengths_ = Lengths(); }

void RecordModel::settle() {
  LagRandom::Batch draws(s_.rng);
  for (int k : RECORD_ORDER) slot_[k].settle(draws);
}

}  // namespace kelvra
