// ContextSlot and RunContextSlot: one context of one model.
//
// A slot owns a CounterTable (and, for a run slot, a RunTable). At each byte
// boundary the model gives it a new context hash through setContext(), which
// first applies the counter updates the slot owes for the byte just
// completed. On every bit one of the input operations selects the
// second-nibble set when bit 4 is next, remembers the counter it reads and
// hands that counter's evidence (plus, for a run slot, the run bonus) to the
// mixer input area. Counters are updated only once per byte, through the
// remembered locations, whatever set occupies them by then. A slot reaches
// its coder's shared state through the reference it is created with.
#pragma once

#include <cstdint>

#include "base/coding_state.h"
#include "models/counter_table.h"
#include "models/run_table.h"
#include "models/state_table.h"

namespace kelvra {

// What every slot of a model reads of the bit to be predicted, and the input
// area the model appends to: read once per model step instead of once per
// slot, with the count kept here and written back when the step is done.
// One lives only within one model's step (nothing else touches the input
// area meanwhile).
class BitInputs {
 public:
  explicit BitInputs(CodingState& s)
      : bitCount(s.bitCount),
        partialNibble(s.partialNibble),
        partialByte(s.partialByte()),
        s_(s),
        input0_(s.input0),
        input1_(s.input1),
        count_(s.inputCount) {}
  ~BitInputs() { s_.inputCount = count_; }
  BitInputs(const BitInputs&) = delete;
  BitInputs& operator=(const BitInputs&) = delete;

  void append(uint32_t a0, uint32_t a1) {
    input0_[count_] = static_cast<int>(a0);
    input1_[count_] = static_cast<int>(a1);
    count_++;
  }
  void addToLast(uint32_t a0, uint32_t a1) {
    input0_[count_ - 1] += static_cast<int>(a0);
    input1_[count_ - 1] += static_cast<int>(a1);
  }

  const int bitCount;
  const int partialNibble;
  const int partialByte;

 private:
  CodingState& s_;
  int* const input0_;
  int* const input1_;
  int count_;
};

// The three ways a slot hands the evidence for the next bit to the mixer;
// Slot supplies nextEvidence(in), which also remembers the counter read, and
// state(), the coder's shared state. Each comes with the model's BitInputs,
// and on its own (reading the state itself).
template <class Slot>
class SlotInputs {
 public:
  void addInput(BitInputs& in) {
    const Evidence e = self().nextEvidence(in);
    in.append(e.e0, e.e1);
  }
  // Evidence scaled by k/2, truncated.
  void addScaledInput(BitInputs& in, uint32_t k) {
    const Evidence e = self().nextEvidence(in);
    in.append((k * e.e0) >> 1, (k * e.e1) >> 1);
  }
  void addToLastInput(BitInputs& in) {
    const Evidence e = self().nextEvidence(in);
    in.addToLast(e.e0, e.e1);
  }

  void addInput() {
    BitInputs in(self().state());
    addInput(in);
  }
  void addScaledInput(uint32_t k) {
    BitInputs in(self().state());
    addScaledInput(in, k);
  }
  void addToLastInput() {
    BitInputs in(self().state());
    addToLastInput(in);
  }

 private:
  Slot& self() { return static_cast<Slot&>(*this); }
};

class ContextSlot : public SlotInputs<ContextSlot> {
 public:
  ContextSlot() = default;
  ContextSlot(const ContextSlot&) = delete;
  ContextSlot& operator=(const ContextSlot&) = delete;

  // Takes the slot's table of 2^indexBits zeroed sets from the state's
  // memory; the slot reads and writes that state from then on.
  void create(CodingState& state, int indexBits) {
    s_ = &state;
    table_.create(state.memory, indexBits);
    current_ = CounterTable::front(table_.buckets());
  }

  CodingState& state() const { return *s_; }

  // Table bytes a slot of 2^indexBits sets takes.
  static uint64_t bytesFor(int indexBits) { return CounterTable::bytesFor(indexBits); }

  // At a byte boundary: settles the pending counters with the completed byte
  // c1, then selects the set for h.
  void setContext(uint32_t h) {
    applyPending();
    hash_ = h;
    current_ = table_.select(h);
  }

  // Starts loading the memory setContext(h) will touch; models call it for
  // all their slots first so that the loads overlap.
  void prefetch(uint32_t h) const { table_.prefetch(h); }

  // Settles the pending counters now (setContext then finds none). A model
  // may settle all its slots before selecting any: the updates touch the
  // slot's own table only and the selects draw nothing, so every draw and
  // every counter comes out as with setContext alone.
  void settle() { applyPending(); }
  // The same within a model's run of draws.
  void settle(LagRandom::Batch& draws) { applyPending(draws); }

  // Back to the state after construction: table zeroed, nothing pending,
  // hash 0, the first set current.
  void reset() {
    table_.clear();
    for (uint8_t*& p : pending_) p = nullptr;
    hash_ = 0;
    current_ = CounterTable::front(table_.buckets());
  }

  // After the table's block was overwritten (a snapshot restored): the
  // current set is again whatever now has rank 0 in the current bucket.
  void refreshCurrent() { current_ = CounterTable::front(current_.bucket); }

  uint32_t hash() const { return hash_; }
  CounterTable& table() { return table_; }
  const CounterTable& table() const { return table_; }
  const CounterSet& current() const { return current_; }
  uint8_t** pending() { return pending_; }

  // Selects the nibble's set when bit 4 is next, remembers the counter of the
  // current node and returns its evidence.
  Evidence nextEvidence(const BitInputs& in) {
    const int bitCount = in.bitCount;
    // Bits 3 and 4 only: the rest of the cycle stays small enough to inline.
    if (static_cast<unsigned>(bitCount - 3) < 2) [[unlikely]]
      nibbleEdge(bitCount);
    uint8_t* counter = current_.counter(in.partialNibble);
    pending_[bitCount] = counter;
    return evidenceOf(*counter);
  }
  void evidence(uint32_t* a0, uint32_t* a1) {
    const Evidence e = nextEvidence(BitInputs(*s_));
    *a0 = e.e0;
    *a1 = e.e1;
  }

 private:
  // With bit 4 next: selects the second nibble's set. With bit 3 next, one
  // bit before that select: starts loading the header lines of both buckets
  // it may pick, so the select finds them in cache.
  __attribute__((noinline)) void nibbleEdge(int bitCount) {
    const CodingState& s = *s_;
    const int c0 = s.partialByte();
    if (bitCount == 4) {
      hash_ ^= s.randomTable[0][c0 & 15];
      const CounterSet next = table_.select(hash_);
      if (next.bucket == current_.bucket) followFront(next.slot);
      current_ = next;
    } else {
      table_.prefetch(hash_ ^ s.randomTable[0][(2 * c0) & 15]);
      table_.prefetch(hash_ ^ s.randomTable[0][(2 * c0 + 1) & 15]);
    }
  }

  // A remembered location stands for a node of rank 0 of its bucket, as the
  // set it was read from had rank 0 then; it keeps standing for rank 0 when
  // a later select in that bucket puts another set there. Node 1 of rank 0
  // has a fixed place in the header; the other nodes follow rank 0 to the
  // slot it has now. Only the second-nibble select can move sets under
  // remembered locations (setContext settles them all before selecting).
  void followFront(uint8_t* slot) {
    const uintptr_t from = reinterpret_cast<uintptr_t>(current_.slot);
    if (reinterpret_cast<uintptr_t>(slot) == from) return;
    for (int k = 0; k < 4; k++) {
      const uintptr_t p = reinterpret_cast<uintptr_t>(pending_[k]);
      if (p - from < COUNTER_SLOT_BYTES) pending_[k] = slot + (p - from);
    }
  }

  void applyPending() {
    LagRandom::Batch draws(s_->rng);
    applyPending(draws);
  }
  void applyPending(LagRandom::Batch& draws) {
    int c1 = s_->byteBack(1);
    for (int k = 0; k < 8; k++) {
      if (pending_[k] != nullptr) {
        updateCounterWith(draws, pending_[k], (c1 >> (7 - k)) & 1);
        pending_[k] = nullptr;
      }
    }
  }

  CodingState* s_ = nullptr;
  uint32_t hash_ = 0;
  CounterTable table_;
  CounterSet current_;
  uint8_t* pending_[8] = {};
};

// A ContextSlot that also remembers, per context, the byte that followed it
// last and how often in a row; a predicted byte that agrees with the bits
// coded so far adds its run strength to the evidence for its next bit.
class RunContextSlot : public SlotInputs<RunContextSlot> {
 public:
  RunContextSlot() = default;
  RunContextSlot(const RunContextSlot&) = delete;
  RunContextSlot& operator=(const RunContextSlot&) = delete;

  // Counter table and run table both get indexBits index bits.
  void create(CodingState& state, int indexBits) {
    counters_.create(state, indexBits);
    runs_.create(state.memory, indexBits);
    currentRun_ = runs_.records();
  }

  CodingState& state() const { return counters_.state(); }

  // Table bytes of a run slot: its counter table and its run table.
  static uint64_t bytesFor(int indexBits) {
    return CounterTable::bytesFor(indexBits) + RunTable::bytesFor(indexBits);
  }

  // At a byte boundary: the current run record learns the completed byte,
  // the record for h is selected, then the counters as in ContextSlot.
  void setContext(uint32_t h) {
    updateRunRecord(currentRun_, counters_.state().byteBack(1));
    currentRun_ = runs_.select(h);
    counters_.setContext(h);
  }

  void prefetch(uint32_t h) const {
    counters_.prefetch(h);
    runs_.prefetch(h);
  }

  // As ContextSlot::settle (the run record is not touched).
  void settle() { counters_.settle(); }
  void settle(LagRandom::Batch& draws) { counters_.settle(draws); }

  void reset() {
    counters_.reset();
    runs_.clear();
    currentRun_ = runs_.records();
  }

  uint8_t* currentRun() const { return currentRun_; }

 private:
  friend class SlotInputs<RunContextSlot>;

  // Counter evidence plus the run bonus for the bit to be predicted.
  Evidence nextEvidence(const BitInputs& in) {
    Evidence ev = counters_.nextEvidence(in);
    const int c0 = in.partialByte;
    int e = (currentRun_[0] + 256) >> (7 - in.bitCount);
    // The predicted byte agrees with the bits so far when e is 2 c0 or
    // 2 c0 + 1; its next bit (e & 1) picks the side. Masks instead of
    // branches: whether the run still agrees is hard to predict.
    const uint32_t agrees = 0u - static_cast<uint32_t>((e >> 1) == c0);
    const uint32_t one = 0u - static_cast<uint32_t>(e & 1);
    const uint32_t bonus = runStrength(currentRun_) & agrees;
    ev.e0 += bonus & ~one;
    ev.e1 += bonus & one;
    return ev;
  }

  ContextSlot counters_;
  RunTable runs_;
  uint8_t* currentRun_ = nullptr;
};

}  // namespace kelvra
