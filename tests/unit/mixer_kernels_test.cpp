// The mixer's loops, every kernel the machine runs and the dispatched entry,
// one row at a time and over many rows, against the plain element-by-element formulas: wrap-around
// products, negative steps, the floor of 1, weights that overflow, every length of the tail that a
// vector width leaves over, unaligned rows, and no write past the row.
#include "predictor/mixer_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "test_random.h"

namespace kelvra {
namespace {

struct Kernel {
  const char* name;
  bool dispatched;  // the entry the mixer calls, whatever kind it picks
  MixerKernel kind;
};
constexpr Kernel kKernels[] = {
    {"dispatched", true, MixerKernel::kPlain}, {"plain", false, MixerKernel::kPlain},
    {"sse2", false, MixerKernel::kSse2},       {"avx2", false, MixerKernel::kAvx2},
    {"avx512", false, MixerKernel::kAvx512},
};

void runDot(const Kernel& k, const int32_t* w, const int* x0, const int* x1, int n, uint32_t* s0,
            uint32_t* s1) {
  if (k.dispatched) {
    dotProducts(w, x0, x1, n, s0, s1);
  } else {
    dotProductsWith(k.kind, w, x0, x1, n, s0, s1);
  }
}

void runUpdate(const Kernel& k, int32_t* w, const int* x0, const int* x1, int n, uint32_t g0,
               uint32_t g1, uint32_t dither) {
  if (k.dispatched) {
    updateWeights(w, x0, x1, n, g0, g1, dither);
  } else {
    updateWeightsWith(k.kind, w, x0, x1, n, g0, g1, dither);
  }
}

void runDotRows(const Kernel& k, const int32_t* const* w, int rows, const int* x0, const int* x1,
                int n, uint32_t* s0, uint32_t* s1) {
  if (k.dispatched) {
    dotProductsRows(w, rows, x0, x1, n, s0, s1);
  } else {
    dotProductsRowsWith(k.kind, w, rows, x0, x1, n, s0, s1);
  }
}

void runUpdateRows(const Kernel& k, int32_t* const* w, int rows, const int* x0, const int* x1,
                   int n, const uint32_t* g0, const uint32_t* g1, const uint32_t* dither) {
  if (k.dispatched) {
    updateWeightsRows(w, rows, x0, x1, n, g0, g1, dither);
  } else {
    updateWeightsRowsWith(k.kind, w, rows, x0, x1, n, g0, g1, dither);
  }
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The values of one row and its update.
struct Row {
  std::vector<int32_t> w;
  std::vector<int> x0, x1;
  uint32_t g0, g1, dither;
};

enum class Values {
  kTraining,    // model-sized weights and inputs, a gain and a loss
  kWrapping,    // any 32-bit values: products and sums wrap
  kTopWeights,  // weights near the top and positive steps: the sum wraps
                // below 1 and is floored
  kFloor,       // small weights and large losses: floored to 1, or just not
  kEdgeValues,  // 0, 1, -1 and the limits everywhere
};

int32_t edgeValue(Xorshift32& g) {
  constexpr int32_t kEdges[] = {0,        1,        -1,     2,      kMax,   kMin,
                                kMax - 1, kMin + 1, 0x7FFF, 0x8000, -0x8000};
  return kEdges[g.next() % (sizeof kEdges / sizeof kEdges[0])];
}

Row makeRow(Values values, int n, Xorshift32& g) {
  const size_t count = static_cast<size_t>(n);
  Row r{std::vector<int32_t>(count), std::vector<int>(count), std::vector<int>(count), 0, 0, 0};
  const bool lossFirst = g.next() & 1;
  for (size_t k = 0; k < count; k++) {
    switch (values) {
      case Values::kTraining:
        r.w[k] = static_cast<int32_t>(1 + g.next() % 100000);
        r.x0[k] = static_cast<int>(g.next() % 4096) - 2048;
        r.x1[k] = static_cast<int>(g.next() % 4096) - 2048;
        break;
      case Values::kWrapping:
        r.w[k] = static_cast<int32_t>(g.next());
        r.x0[k] = static_cast<int>(g.next());
        r.x1[k] = static_cast<int>(g.next());
        break;
      case Values::kTopWeights:
        r.w[k] = kMax - static_cast<int32_t>(g.next() % (1u << 16));
        r.x0[k] = static_cast<int>(g.next() % 4096);
        r.x1[k] = static_cast<int>(g.next() % 4096);
        break;
      case Values::kFloor:
        r.w[k] = static_cast<int32_t>(1 + g.next() % 64);
        r.x0[k] = static_cast<int>(g.next() % 8);
        r.x1[k] = static_cast<int>(g.next() % 8);
        break;
      case Values::kEdgeValues:
        r.w[k] = edgeValue(g);
        r.x0[k] = edgeValue(g);
        r.x1[k] = edgeValue(g);
        break;
    }
  }
  switch (values) {
    case Values::kTraining: {
      const uint32_t gain = g.next() % (1u << 20);
      const uint32_t loss = 0u - g.next() % (1u << 16);
      r.g0 = lossFirst ? loss : gain;
      r.g1 = lossFirst ? gain : loss;
      break;
    }
    case Values::kWrapping:
      r.g0 = g.next();
      r.g1 = g.next();
      break;
    case Values::kTopWeights:
      // Steps up to about 65536, so about half the sums pass the top.
      r.g0 = 1u << 18;
      r.g1 = g.next() % (1u << 18);
      break;
    case Values::kFloor:
      // Steps of 0 down to about -28: a weight of 1 stays, others reach or
      // pass the floor.
      r.g0 = 0u - g.next() % (1u << 16);
      r.g1 = 0u - g.next() % (1u << 16);
      break;
    case Values::kEdgeValues:
      r.g0 = static_cast<uint32_t>(edgeValue(g));
      r.g1 = static_cast<uint32_t>(edgeValue(g));
      break;
  }
  r.dither = g.next() & 0x7FFF;
  return r;
}

// The formulas, element by element.
void plainDot(const Row& r, uint32_t* s0, uint32_t* s1) {
  *s0 = 0;
  *s1 = 0;
  for (size_t k = 0; k < r.w.size(); k++) {
    *s0 += static_cast<uint32_t>(r.w[k]) * static_cast<uint32_t>(r.x0[k]);
    *s1 += static_cast<uint32_t>(r.w[k]) * static_cast<uint32_t>(r.x1[k]);
  }
}

std::vector<int32_t> plainUpdate(const Row& r) {
  std::vector<int32_t> w = r.w;
  for (size_t k = 0; k < w.size(); k++) {
    int32_t step = static_cast<int32_t>(r.g0 * static_cast<uint32_t>(r.x0[k]) +
                                        r.g1 * static_cast<uint32_t>(r.x1[k]) + r.dither);
    int32_t v =
        static_cast<int32_t>(static_cast<uint32_t>(w[k]) + static_cast<uint32_t>(step >> 15));
    w[k] = v < 1 ? 1 : v;
  }
  return w;
}

const struct {
  const char* name;
  Values values;
} kValueCases[] = {
    {"training", Values::kTraining},      {"wrapping", Values::kWrapping},
    {"top weights", Values::kTopWeights}, {"floor", Values::kFloor},
    {"edge values", Values::kEdgeValues},
};

TEST(MixerKernelsTest, EveryKernelMatchesThePlainFormulas) {
  const auto& cases = kValueCases;
  constexpr size_t kGuard = 8;  // elements around the row that must stay as they were
  constexpr int32_t kGuardValue = 0x5A5A5A5A;
  Xorshift32 g{0xC0FFEEu};
  int floored = 0;
  for (const auto& c : cases) {
    for (int n = 0; n <= 72; n++) {
      const size_t count = static_cast<size_t>(n);
      for (size_t round = 0; round < 4; round++) {
        const Row r = makeRow(c.values, n, g);
        const size_t offset = round;  // rows at every alignment
        // Inputs around the row are not 0, so that a read or a write past
        // the row shows in the sums or in the guard.
        std::vector<int> in0(count + kGuard + offset, 1234), in1(count + kGuard + offset, -4321);
        std::copy(r.x0.begin(), r.x0.end(), in0.data() + offset);
        std::copy(r.x1.begin(), r.x1.end(), in1.data() + offset);
        uint32_t e0, e1;
        plainDot(r, &e0, &e1);
        const std::vector<int32_t> expected = plainUpdate(r);
        for (size_t k = 0; k < count; k++) floored += expected[k] == 1 && r.w[k] != 1;

        for (const Kernel& kernel : kKernels) {
          if (!mixerKernelAvailable(kernel.kind)) continue;
          SCOPED_TRACE(std::string(c.name) + ", " + kernel.name + ", n " + std::to_string(n) +
                       ", offset " + std::to_string(offset));
          std::vector<int32_t> buffer(2 * kGuard + offset + count, kGuardValue);
          int32_t* w = buffer.data() + kGuard + offset;
          std::copy(r.w.begin(), r.w.end(), w);
          uint32_t s0 = 1, s1 = 1;
          runDot(kernel, w, in0.data() + offset, in1.data() + offset, n, &s0, &s1);
          EXPECT_EQ(s0, e0);
          EXPECT_EQ(s1, e1);

          runUpdate(kernel, w, in0.data() + offset, in1.data() + offset, n, r.g0, r.g1, r.dither);
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), w));
          for (size_t k = 0; k < kGuard + offset; k++) ASSERT_EQ(buffer[k], kGuardValue) << k;
          for (size_t k = kGuard + offset + count; k < buffer.size(); k++) {
            ASSERT_EQ(buffer[k], kGuardValue) << k;
          }
        }
      }
    }
  }
  EXPECT_GT(floored, 1000) << "the rows should reach the floor of 1 often";
}

// The entries over several rows, as the mixer calls them: every row with
// its own gain, loss and dither against the formulas, at every length
// (among them the mixer's 65 and 58, which have code of their own), the
// rows packed in one buffer at odd distances, nothing written between them.
TEST(MixerKernelsTest, TheEntriesOverRowsMatchThePlainFormulas) {
  constexpr int kRows = 12;
  constexpr int32_t kGuardValue = 0x5A5A5A5A;
  Xorshift32 g{0xBEEF01u};
  for (const auto& c : kValueCases) {
    for (int n = 0; n <= 72; n++) {
      // One set of inputs for all rows, as in the mixer.
      Row rows[kRows];
      for (Row& r : rows) r = makeRow(c.values, n, g);
      for (int i = 1; i < kRows; i++) {
        rows[i].x0 = rows[0].x0;
        rows[i].x1 = rows[0].x1;
      }
      uint32_t e0[kRows], e1[kRows], g0[kRows], g1[kRows], dither[kRows];
      std::vector<int32_t> expected[kRows];
      for (int i = 0; i < kRows; i++) {
        plainDot(rows[i], &e0[i], &e1[i]);
        expected[i] = plainUpdate(rows[i]);
        g0[i] = rows[i].g0;
        g1[i] = rows[i].g1;
        dither[i] = rows[i].dither;
      }
      // Row i starts i + 1 elements after the end of row i - 1.
      const size_t count = static_cast<size_t>(n);
      size_t start[kRows];
      for (size_t i = 0, at = 1; i < kRows; i++, at += count + i + 1) start[i] = at;
      const size_t bufferSize = start[kRows - 1] + count + kRows + 1;

      for (const Kernel& kernel : kKernels) {
        if (!mixerKernelAvailable(kernel.kind)) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + kernel.name + ", n " + std::to_string(n));
        std::vector<int32_t> buffer(bufferSize, kGuardValue);
        int32_t* w[kRows];
        for (int i = 0; i < kRows; i++) {
          w[i] = buffer.data() + start[i];
          std::copy(rows[i].w.begin(), rows[i].w.end(), w[i]);
        }
        uint32_t s0[kRows], s1[kRows];
        std::fill(s0, s0 + kRows, 1u);
        std::fill(s1, s1 + kRows, 1u);
        runDotRows(kernel, w, kRows, rows[0].x0.data(), rows[0].x1.data(), n, s0, s1);
        runUpdateRows(kernel, w, kRows, rows[0].x0.data(), rows[0].x1.data(), n, g0, g1, dither);
        std::vector<bool> inRow(bufferSize, false);
        for (int i = 0; i < kRows; i++) {
          EXPECT_EQ(s0[i], e0[i]) << "row " << i;
          EXPECT_EQ(s1[i], e1[i]) << "row " << i;
          EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), w[i])) << "row " << i;
          for (size_t k = 0; k < count; k++) inRow[start[i] + k] = true;
        }
        for (size_t k = 0; k < bufferSize; k++) {
          if (!inRow[k]) {
            ASSERT_EQ(buffer[k], kGuardValue) << k;
          }
        }
      }
    }
  }
}

// The kernels above are skipped where unavailable; make sure that is only
// where the machine lacks them.
TEST(MixerKernelsTest, TheVectorKernelsRunWhereTheMachineHasThem) {
  EXPECT_TRUE(mixerKernelAvailable(MixerKernel::kPlain));
#if defined(__x86_64__)
  EXPECT_TRUE(mixerKernelAvailable(MixerKernel::kSse2));
  __builtin_cpu_init();
  EXPECT_EQ(mixerKernelAvailable(MixerKernel::kAvx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(mixerKernelAvailable(MixerKernel::kAvx512), __builtin_cpu_supports("avx512f") != 0);
#endif
  EXPECT_TRUE(mixerKernelAvailable(widestMixerKernel()));
}

}  // namespace
}  // namespace kelvra
