// Codes text through the mixer, the final refinement and the coder with a
// small stand-in model, and decodes it back: both sides must make the very
// same arithmetic and random draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "predictor/arithmetic_coder.h"
#include "base/coding_state.h"
#include "predictor/mixer.h"
#include "predictor/refine_table.h"
#include "predictor/startup.h"

namespace kelvra {
namespace {

// Order-0 and order-1 bit counts, spread over all 55 model inputs.
struct CountModel {
  std::vector<int> n0 = std::vector<int>(65536), n1 = std::vector<int>(65536);
  int last = 0;

  void learnAndAppend(int y) {
    CodingState& s = codingState;
    (y ? n1 : n0)[last]++;
    int cur = s.history[s.position & s.historyMask];
    last = cur + 256 * byteBack(1);
    for (int k = 0; k < 55; k++) {
      int idx = (k & 1) ? last : cur;
      s.input0[s.inputCount] = n0[idx] * (k % 5 + 1);
      s.input1[s.inputCount] = n1[idx] * (k % 5 + 1);
      s.inputCount++;
    }
  }
};

std::string sampleText() {
  std::string t;
  const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog. "};
  uint32_t x = 12345;
  while (t.size() < 4000) {
    x = x * 1103515245u + 12345u;
    t += words[(x >> 16) % 8];
    if ((x >> 8) % 13 == 0) t += "\n";
  }
  return t;
}

// One coding of `bytes` (mode 0) or of `count` bytes (mode 1).
std::string runCycle(int mode, std::FILE* f, const std::string& bytes, size_t count) {
  startUp();
  codingState.memLevel = 0;
  codingState.fileLength = static_cast<int>(count);
  allocateHistory();
  FinalRefinement refine;
  refine.reset();
  CountModel model;
  ArithmeticCoder coder;
  coder.start(mode, f);
  std::string out;
  for (size_t i = 0; i < count; i++) {
    int c = 0;
    for (int b = 7; b >= 0; b--) {
      int y;
      if (mode == 0) {
        y = (static_cast<unsigned char>(bytes[i]) >> b) & 1;
        coder.encode(y, refine.pr);
      } else {
        y = coder.decode(refine.pr);
      }
      c = 2 * c + y;
      refine.learn(y);
      advanceBit(y);
      mixer.train(y);
      model.learnAndAppend(y);
      refine.refine(mixer.predict());
      coder.normalize();
    }
    out += static_cast<char>(c);
  }
  coder.flush();
  return out;
}

TEST(CodingLoop, TextRoundTrip) {
  std::string text = sampleText();
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  runCycle(0, f, text, text.size());
  long size = std::ftell(f);
  EXPECT_LT(size, static_cast<long>(text.size()) / 3);
  std::rewind(f);
  std::string back = runCycle(1, f, "", text.size());
  EXPECT_EQ(back, text);
  std::fclose(f);
}

}  // namespace
}  // namespace kelvra
