// Helpers that drive a context model bit by bit the way the update cycle
// does: advance the shared state, let the mixer's bias pairs stand
// (inputCount = 10), run the model, look at what it appended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/coding_state.h"

namespace kelvra {
namespace testing_support {

// Fresh shared state with a history for the level.
inline void startCoding(int memLevel, int fileLength = 0) {
  resetCodingState();
  codingState.memLevel = memLevel;
  allocateHistory();
  codingState.fileLength = fileLength;
}

// Fresh shared state keeping the allocated history (cleared).
inline void restartCoding(int memLevel, int fileLength = 0) {
  resetCodingState();
  codingState.memLevel = memLevel;
  clearHistory();
  codingState.fileLength = fileLength;
}

// Every input pair a model appended, bit after bit, flattened.
using Trace = std::vector<int>;

// Codes byte v through the model. beforeStep, when given, runs after the bit
// has entered the shared state and before the model's step.
template <class Model>
void codeByte(Model& model, int v, Trace* trace = nullptr, std::vector<int>* counts = nullptr,
              const std::function<void(int bit)>& beforeStep = nullptr) {
  for (int i = 7; i >= 0; i--) {
    advanceBit((v >> i) & 1);
    codingState.inputCount = 10;
    if (beforeStep) beforeStep(i);
    model.step();
    if (counts != nullptr) counts->push_back(codingState.inputCount - 10);
    if (trace != nullptr) {
      for (int k = 10; k < codingState.inputCount; k++) {
        trace->push_back(codingState.input0[k]);
        trace->push_back(codingState.input1[k]);
      }
    }
  }
}

template <class Model>
void codeText(Model& model, const std::string& text, Trace* trace = nullptr,
              std::vector<int>* counts = nullptr) {
  for (unsigned char c : text) codeByte(model, c, trace, counts);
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
