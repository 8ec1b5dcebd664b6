// Helpers that drive a context model bit by bit the way the update cycle
// does: advance the coder's shared state, let the mixer's bias pairs stand
// (inputCount = 10), run the model, look at what it appended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/coding_state.h"

namespace kelvra {
namespace testing_support {

// The state back to start-up, with a fresh history for the level.
inline void startCoding(CodingState& s, int memLevel, int fileLength = 0) {
  s.reset();
  s.memLevel = memLevel;
  s.allocateHistory();
  s.setMemberLength(fileLength);
}

// The state back to start-up, keeping the allocated history (cleared).
inline void restartCoding(CodingState& s, int memLevel, int fileLength = 0) {
  s.reset();
  s.memLevel = memLevel;
  s.clearHistory();
  s.setMemberLength(fileLength);
}

// Every input pair a model appended, bit after bit, flattened.
using Trace = std::vector<int>;

// Codes byte v through the model, which must be built on s. beforeStep,
// when given, runs after the bit has entered the shared state and before
// the model's step.
template <class Model>
void codeByte(CodingState& s, Model& model, int v, Trace* trace = nullptr,
              std::vector<int>* counts = nullptr,
              const std::function<void(int bit)>& beforeStep = nullptr) {
  for (int i = 7; i >= 0; i--) {
    s.advanceBit((v >> i) & 1);
    s.inputCount = 10;
    if (beforeStep) beforeStep(i);
    model.step();
    if (counts != nullptr) counts->push_back(s.inputCount - 10);
    if (trace != nullptr) {
      for (int k = 10; k < s.inputCount; k++) {
        trace->push_back(s.input0[k]);
        trace->push_back(s.input1[k]);
      }
    }
  }
}

template <class Model>
void codeText(CodingState& s, Model& model, const std::string& text, Trace* trace = nullptr,
              std::vector<int>* counts = nullptr) {
  for (char c : text) codeByte(s, model, static_cast<unsigned char>(c), trace, counts);
}

// Deterministic test data: n bytes drawn from the given alphabet.
inline std::string sampleText(size_t n, const std::string& alphabet, uint32_t seed) {
  std::string s;
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s.push_back(alphabet[(x >> 16) % alphabet.size()]);
  }
  return s;
}

}  // namespace testing_support
}  // namespace kelvra
