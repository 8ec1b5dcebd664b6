// Predictor: the one object per run that turns bytes into coded bits and back.
//
// It owns the context models, the match model, the arithmetic coder and the
// final-refinement fields, and runs the per-bit update cycle in its fixed
// order: code the bit, learn, advance the shared state, train the mixer, let
// every model learn and append evidence, mix, refine, normalise. The decoder
// runs the very same cycle on the decoded bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace kelvra {

class Predictor {
 public:
  // Sizes every table from codingState.memLevel (levels 0..9), all memory
  // taken once and zero-filled; "Out of memory\n" and status 1 on failure.
  // Destruction gives the memory back (tests build several in one process).
  Predictor();
  ~Predictor();
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // Starts the arithmetic coder: mode 0 compresses onto archive, mode 1
  // decompresses from it. When decompressing, the coded data ends at the
  // absolute file offset streamEnd: from there on the coder reads zero bits.
  void startCoder(int mode, std::FILE* archive, int64_t streamEnd = INT64_MAX);

  // Codes byte v (0..255), with the "+"/";" and "/"/"?" remapping.
  void encodeByte(int v);
  // Decodes one byte, undoing the same remapping.
  int decodeByte();
  // One step of the cycle when compressing.
  void update(int bit);
  // Writes the coder's last bits (compression only).
  void flushCoder();

  // KelvraCC member handling (no effect in Kelvra): called after each
  // member's transform mode byte, and after a 610856-byte member of an
  // archive of several members.
  void memberStart();
  void takeSnapshot();

  // Number of mixer inputs present at the last predict (65 for a normal bit,
  // 58 for a bit of a 513216-byte file).
  int inputsAtLastPredict() const { return lastInputCount_; }

  // The probability the next bit will be coded with (0..4095).
  int probability() const;

 private:
  struct Impl;
  // One cycle for bit y; when decoding, y is ignored and the decoded bit
  // is returned.
  template <bool kDecoding>
  int cycle(int y);
  void memberReset();

  std::unique_ptr<Impl> impl_;
  int lastInputCount_ = 0;
};

}  // namespace kelvra
