// The mixer's vector loops against the plain element-by-element formulas:
// wrap-around products, negative steps, the floor of 1 and every length of
// the tail that the vector width leaves over.
#include "predictor/mixer_kernels.h"

#include <gtest/gtest.h>

#include "test_random.h"

#include <cstdint>
#include <vector>

namespace kelvra {
namespace {


TEST(MixerKernelsTest, MatchPlainArithmeticForEveryLength) {
  Xorshift32 g{0xC0FFEEu};
  for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 58, 65}) {
    for (int round = 0; round < 20; round++) {
      std::vector<int32_t> w(n), expected(n);
      std::vector<int> x0(n), x1(n);
      for (int k = 0; k < n; k++) {
        // Mostly model-sized values, sometimes huge ones that wrap.
        w[k] = static_cast<int32_t>(round % 4 == 0 ? g.next() : 1 + g.next() % 100000);
        x0[k] = static_cast<int>(round % 5 == 0 ? g.next() : g.next() % 600);
        x1[k] = static_cast<int>(round % 5 == 0 ? g.next() : g.next() % 600);
      }

      uint32_t s0 = 1, s1 = 1, e0 = 0, e1 = 0;
      for (int k = 0; k < n; k++) {
        e0 += static_cast<uint32_t>(w[k]) * static_cast<uint32_t>(x0[k]);
        e1 += static_cast<uint32_t>(w[k]) * static_cast<uint32_t>(x1[k]);
      }
      dotProducts(w.data(), x0.data(), x1.data(), n, &s0, &s1);
      EXPECT_EQ(s0, e0) << "n " << n;
      EXPECT_EQ(s1, e1) << "n " << n;

      // A gain on one side, a loss (negative) on the other, as in training.
      const uint32_t gain = g.next() % (1u << 20);
      const uint32_t loss = 0u - g.next() % (1u << 16);
      const uint32_t g0 = round & 1 ? gain : loss;
      const uint32_t g1 = round & 1 ? loss : gain;
      const uint32_t dither = g.next() & 0x7FFF;
      for (int k = 0; k < n; k++) {
        int32_t step = static_cast<int32_t>(g0 * static_cast<uint32_t>(x0[k]) +
                                            g1 * static_cast<uint32_t>(x1[k]) + dither);
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(w[k]) + static_cast<uint32_t>(step >> 15));
        expected[k] = v < 1 ? 1 : v;
      }
      updateWeights(w.data(), x0.data(), x1.data(), n, g0, g1, dither);
      EXPECT_EQ(w, expected) << "n " << n;
    }
  }
}

}  // namespace
}  // namespace kelvra
