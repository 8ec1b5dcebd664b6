#include "predictor/mixer.h"

#include <cstring>

#include "base/build_setting.h"
#include "base/coding_state.h"
#include "base/format_constants.h"
#include "predictor/mixer_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
// GCC 12 warns of the uninitialised vectors some 512-bit intrinsics start
// from on purpose (their lanes are all written).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define KELVRA_WIDE_MIXER_MATH 1
#endif

namespace kelvra {

namespace {

// Which context each sub-mixer uses; sub-mixers come in pairs that share a
// context and differ in their learning rate (even: rate I, odd: rate J).
enum ContextKind { CTX_A, CTX_B, CTX_C, CTX_D, CTX_E, CTX_F };
constexpr ContextKind kSubMixerContext[SUB_MIXERS] = {CTX_D, CTX_D, CTX_A, CTX_A, CTX_F, CTX_F,
                                                      CTX_B, CTX_B, CTX_E, CTX_E, CTX_C, CTX_C};

// Weight rows of a sub-mixer: one per value of its context (A and B stay
// below 256, the others below 2048).
constexpr int kContextRows[] = {256, 256, 2048, 2048, 2048, 2048};
int weightRowsOf(int i) { return kContextRows[kSubMixerContext[i]]; }

// Each sub-mixer draws one word from the shared generator while training,
// in this order, which is fixed.
constexpr int kTrainingOrder[SUB_MIXERS] = {2, 7, 6, 3, 10, 11, 0, 1, 8, 9, 4, 5};

// The bias pairs (z, o): fixed leanings the weights scale, from a sure 0
// (1, 0) through even (16, 16) to a sure 1 (0, 1).
constexpr int kBias0[BIAS_INPUTS] = {1, 2, 4, 8, 0, 1, 16, 1, 1, 1};
constexpr int kBias1[BIAS_INPUTS] = {0, 1, 1, 1, 1, 1, 16, 2, 4, 8};

// Start-up weights: every input at 16, but inputs 4..11 (the even and
// leaning-to-1 bias pairs, order 0 and order 1) at half that, 8.
constexpr int32_t kInitialWeight = 16;
constexpr int32_t kHalfWeight = 8;
constexpr int kHalfWeightFirst = 4;
constexpr int kHalfWeightLast = 11;
inline int32_t initialWeight(int k) {
  return (k >= kHalfWeightFirst && k <= kHalfWeightLast) ? kHalfWeight : kInitialWeight;
}
// Start-up weight of every sub-mixer in the second layer.
constexpr int kInitialFinalWeight = 3;

// The learning rates (rate I for the even sub-mixers, rate J for the odd)
// when -i and -j are not both given, by kind of data: fast for executables
// and binary data, slower for text, slowest for long members and the fax
// image, whose statistics are steady.
struct LearningRates {
  int rateI;
  int rateJ;
};
constexpr LearningRates kX86Rates{8, 160};
constexpr LearningRates kSlowRates{0, 16};  // members of LENGTH_SLOW_LEARNING or more
constexpr LearningRates kFaxRates{0, 8};
constexpr LearningRates kTextRates{2, 64};
constexpr LearningRates kBinaryRates{8, 160};

// Learning rates from the options, or per bit from the kind of data.
void learningRates(const CodingState& s, int* rateI, int* rateJ) {
  LearningRates r;
  if (s.iOption >= 0 && s.jOption >= 0) {
    r = {s.iOption, s.jOption};
  } else if (s.x86Mode) {
    r = kX86Rates;
  } else if (s.fileLength() >= LENGTH_SLOW_LEARNING) {
    r = kSlowRates;
  } else if (s.faxImage()) {
    r = kFaxRates;
  } else if (s.textMode) {
    r = kTextRates;
  } else {
    r = kBinaryRates;
  }
  *rateI = r.rateI;
  *rateJ = r.rateJ;
}

// Lower bound of the second-layer weights: high where every sub-mixer is
// worth keeping in the average (text, 7-bit data, the fax image), low
// elsewhere.
constexpr int kHighFinalFloor = 8;
constexpr int kLowFinalFloor = 2;
int finalWeightFloor(const CodingState& s) {
  if (s.faxImage()) return kHighFinalFloor;
  if constexpr (kIsKelvraCC) {
    return s.textMode ? kHighFinalFloor : kLowFinalFloor;
  } else {
    return s.highByteCount == 0 ? kHighFinalFloor : kLowFinalFloor;
  }
}

// Probabilities are on a scale of 4096.
constexpr int kProbabilityScale = 4096;
// Each input beyond the first adds this much to both weighted sums (twice
// in the stored sums; once in the ratio of a long member), which keeps
// the sums and the ratio away from their extremes.
constexpr uint32_t kCountOffsetPerInput = 3;
// The refinement balance m weighs the refinement cells against the raw
// ratio in 32 steps.
constexpr int kBalanceSteps = 32;
constexpr int kBalanceShift = 5;
// The second layer's sums get half of its 64 rounding on each side.
constexpr uint32_t kFinalRounding = 32;

// Training: the gains are reciprocals of the sums scaled to 32 bits.
constexpr double kReciprocalScale = 4294967295.0;
constexpr uint32_t kReciprocalNumerator = 4294967295u;
// A sub-mixer's gain is shrunk to 1/128 (after adding 7 bits of dither).
constexpr double kGainShrink = 0.0078125;
constexpr uint32_t kGainDither = 0x7F;
constexpr int kLossShift = 7;
// Loss per unit of learning rate: a higher rate lowers the other side more.
constexpr uint32_t kLossPerRate = 32;
// Weight steps are fixed point with 15 fraction bits, dithered by the low
// bits of the training word.
constexpr int kWeightShift = 15;
constexpr uint32_t kWeightDither = 0x7FFF;
// The second layer's steps: 6 bits down, rounded.
constexpr int kFinalStepShift = 6;
constexpr uint32_t kFinalStepRounding = 32;

// The per-sub-mixer arithmetic of predict and train, one formula each, and
// the same over all twelve sub-mixers in 512-bit vectors. The vectors do
// the very operations of the formulas, each rounded as the plain one is (the
// explicitly rounded forms are never fused), and the integer division as a
// division of doubles cut to an integer, which is exact below 2^53.
constexpr int kLanes = 16;

// The ratio of sub-mixer sums: num * 4096 / den, cut to an integer.
inline int ratioOf(uint32_t num, uint32_t den) {
  return static_cast<int>(static_cast<double>(num) * double{kProbabilityScale} /
                          static_cast<double>(den));
}

// Training of one sub-mixer: the gain of the side of bit y and the loss of
// the other, from the sum of that side (own), both sums (total), the
// training word w and the learning rate.
inline int gainOf(uint32_t own, uint32_t total, uint32_t w) {
  return static_cast<int>((kReciprocalScale * (1.0 / own - 1.0 / total) + (w & kGainDither)) *
                          kGainShrink);
}
inline uint32_t lossOf(uint32_t total, uint32_t w, uint32_t rate) {
  return kLossPerRate * rate +
         ((kReciprocalNumerator / total + ((w >> 8) & kGainDither)) >> kLossShift);
}

#if KELVRA_WIDE_MIXER_MATH
// Without optimisation GCC's intrinsics are macros that pass a mask of -1
// and start from uninitialised vectors, on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KELVRA_WIDE_MATH_TARGET __attribute__((target("avx512f")))
constexpr int kNear = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// Lanes 0..7 and 8..15 of sixteen 32-bit values as doubles (exact).
KELVRA_WIDE_MATH_TARGET inline __m512d lowDoubles(__m512i v) {
  return _mm512_cvtepu32_pd(_mm512_castsi512_si256(v));
}
KELVRA_WIDE_MATH_TARGET inline __m512d highDoubles(__m512i v) {
  return _mm512_cvtepu32_pd(_mm256_castpd_si256(
      _mm512_castpd512_pd256(_mm512_castsi512_pd(_mm512_shuffle_i64x2(v, v, 0x4E)))));
}
KELVRA_WIDE_MATH_TARGET inline __m512i joinHalves(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// ratioOf, gainOf and the quotient of lossOf for eight lanes.
KELVRA_WIDE_MATH_TARGET inline __m256i ratioHalf(__m512d num, __m512d den) {
  const __m512d scale = _mm512_set1_pd(double{kProbabilityScale});
  return _mm512_cvttpd_epi32(
      _mm512_div_round_pd(_mm512_mul_round_pd(num, scale, kNear), den, kNear));
}
KELVRA_WIDE_MATH_TARGET inline __m256i gainHalf(__m512d own, __m512d total, __m512d dither) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d diff = _mm512_sub_round_pd(_mm512_div_round_pd(one, own, kNear),
                                           _mm512_div_round_pd(one, total, kNear), kNear);
  const __m512d g = _mm512_add_round_pd(
      _mm512_mul_round_pd(_mm512_set1_pd(kReciprocalScale), diff, kNear), dither, kNear);
  return _mm512_cvttpd_epi32(_mm512_mul_round_pd(g, _mm512_set1_pd(kGainShrink), kNear));
}
KELVRA_WIDE_MATH_TARGET inline __m256i quotientHalf(__m512d total) {
  const __m512d numerator = _mm512_set1_pd(static_cast<double>(kReciprocalNumerator));
  return _mm512_cvttpd_epu32(_mm512_div_round_pd(numerator, total, kNear));
}

// ratioOf for lanes 0..15.
KELVRA_WIDE_MATH_TARGET void ratiosWide(const uint32_t* num, const uint32_t* den, int* ratio) {
  const __m512i n = _mm512_loadu_si512(num), d = _mm512_loadu_si512(den);
  _mm512_storeu_si512(ratio, joinHalves(ratioHalf(lowDoubles(n), lowDoubles(d)),
                                        ratioHalf(highDoubles(n), highDoubles(d))));
}

// gainOf and lossOf for lanes 0..15.
KELVRA_WIDE_MATH_TARGET void gainsWide(const uint32_t* own, const uint32_t* total,
                                       const uint32_t* word, const uint32_t* rate, int* gain,
                                       uint32_t* loss) {
  const __m512i o = _mm512_loadu_si512(own), t = _mm512_loadu_si512(total);
  const __m512i w = _mm512_loadu_si512(word);
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(kGainDither));
  const __m512i dither = _mm512_and_si512(w, mask);
  _mm512_storeu_si512(gain,
                      joinHalves(gainHalf(lowDoubles(o), lowDoubles(t), lowDoubles(dither)),
                                 gainHalf(highDoubles(o), highDoubles(t), highDoubles(dither))));
  const __m512i quotient = joinHalves(quotientHalf(lowDoubles(t)), quotientHalf(highDoubles(t)));
  const __m512i lossDither = _mm512_and_si512(_mm512_srli_epi32(w, 8), mask);
  const __m512i l = _mm512_add_epi32(
      _mm512_mullo_epi32(_mm512_loadu_si512(rate), _mm512_set1_epi32(kLossPerRate)),
      _mm512_srli_epi32(_mm512_add_epi32(quotient, lossDither), kLossShift));
  _mm512_storeu_si512(loss, l);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

uint64_t Mixer::tableBytes() {
  uint64_t bytes = 0;
  for (int i = 0; i < SUB_MIXERS; i++) {
    bytes += sizeof(RefineCell) * REFINE_CELLS * SUB_MIXER_REFINE_ROWS;
    bytes += sizeof(int32_t) * MIXER_INPUTS * static_cast<uint64_t>(weightRowsOf(i));
  }
  return bytes;
}

Mixer::Mixer(CodingState& view, TableMemory& memory)
    : s_(view), memory_(memory, static_cast<size_t>(tableBytes())) {
  uint8_t* next = memory_.data();
  for (int i = 0; i < SUB_MIXERS; i++) {
    SubMixer& m = sub[i];
    m.weightRows = weightRowsOf(i);
    m.weights = reinterpret_cast<int32_t*>(next);
    next += sizeof(int32_t) * MIXER_INPUTS * static_cast<size_t>(m.weightRows);
    m.refineCells = reinterpret_cast<RefineCell*>(next);
    next += sizeof(RefineCell) * REFINE_CELLS * SUB_MIXER_REFINE_ROWS;
  }
  reset();
}

void Mixer::reset() {
  RefineCell row[REFINE_CELLS];
  fillInitialRow(row, SUB_MIXER_CELL_ROUNDING, s_.stretchTable);
  for (SubMixer& m : sub) {
    for (int r = 0; r < m.weightRows; r++) {
      int32_t* w = m.weights + r * MIXER_INPUTS;
      for (int k = 0; k < MIXER_INPUTS; k++) w[k] = initialWeight(k);
    }
    for (int r = 0; r < SUB_MIXER_REFINE_ROWS; r++) {
      std::memcpy(m.refineCells + r * REFINE_CELLS, row, sizeof(row));
    }
    m.context = m.bucket = m.blend = 0;
    m.sum0 = m.sum1 = 0;
  }
  for (auto& rowWeights : finalWeights) {
    for (int& w : rowWeights) w = kInitialFinalWeight;
  }
  std::memset(stageOut, 0, sizeof(stageOut));
  std::memset(stageOutInv, 0, sizeof(stageOutInv));
  stageCount = -1;
  final0 = final1 = 0;
  std::memset(s_.input0, 0, sizeof(s_.input0));
  std::memset(s_.input1, 0, sizeof(s_.input1));
  s_.inputCount = 0;
}

void Mixer::placeBiasInputs(CodingState& s) {
  for (int k = 0; k < BIAS_INPUTS; k++) {
    s.input0[k] = kBias0[k];
    s.input1[k] = kBias1[k];
  }
  s.inputCount = BIAS_INPUTS;
}

namespace {

// The six contexts of the sub-mixers for the next bit.
void mixerContexts(const CodingState& s, int ctx[6]) {
  const int b1 = s.byteBack(1), b2 = s.byteBack(2), b3 = s.byteBack(3);
  const int cur = s.history[s.position & s.historyMask];
  const int bc = s.bitCount;
  const int eq = s.wordLength == s.tokenLength;
  ctx[CTX_A] = (b2 >> 4) + s.textMode * 16 * ((b1 >> 5) + 8 * eq);
  ctx[CTX_B] = (b1 >> 5) + 8 * (b2 >> 5) + (b3 & 0xC0);
  ctx[CTX_C] = 256 * bc + (((cur << (8 - bc)) + (b1 >> bc)) & 0xFF);
  ctx[CTX_D] = 8 * b1 + (bc < 2 ? b2 >> 6 : cur >> (bc - 2));
  {
    int u = bc < 2 ? b3 : (cur << (8 - bc)) & 0xFF;
    ctx[CTX_E] = 256 * bc + (b1 >> 5) + 8 * (b2 >> 5) + (u & 0xC0);
  }
  ctx[CTX_F] = s.textMode * (s.tokenLength > 2) + 8 * cur + 2 * (b1 >> 6);
}

}  // namespace

void Mixer::prefetchRows() const {
  int ctx[6];
  mixerContexts(s_, ctx);
  for (int i = 0; i < SUB_MIXERS; i++) {
    const SubMixer& sm = sub[i];
    const int c = ctx[kSubMixerContext[i]];
    const char* w = reinterpret_cast<const char*>(sm.weights + c * MIXER_INPUTS);
    for (int offset = 0; offset < MIXER_INPUTS * 4; offset += 64) __builtin_prefetch(w + offset);
    __builtin_prefetch(w + MIXER_INPUTS * 4 - 1);
    const char* cells = reinterpret_cast<const char*>(sm.refineCells + c * REFINE_CELLS);
    __builtin_prefetch(cells);
    __builtin_prefetch(cells + sizeof(RefineCell) * REFINE_CELLS - 1);
  }
}

int Mixer::predict() {
  const CodingState& s = s_;
  const int bc = s.bitCount;
  int ctx[6];
  mixerContexts(s_, ctx);

  const int n = s.inputCount;
  const uint32_t e = kCountOffsetPerInput * static_cast<uint32_t>(n - 1);
  const bool longFile = s.fileLength() >= LENGTH_LONG_MEMBER;
  const int m = s.sseWeight;

  // The twelve weighted sums first, then their twelve ratios together (the
  // divisions do not wait on one another), then the refinement cells.
  const int32_t* rows[SUB_MIXERS];
  for (int i = 0; i < SUB_MIXERS; i++) {
    SubMixer& sm = sub[i];
    sm.context = ctx[kSubMixerContext[i]];
    rows[i] = sm.weights + sm.context * MIXER_INPUTS;
  }
  uint32_t sum0[SUB_MIXERS], sum1[SUB_MIXERS];
  dotProductsRowsWith(kernel_, rows, SUB_MIXERS, s.input0, s.input1, n, sum0, sum1);
  // Lanes past the sub-mixers divide 0 by 1.
  uint32_t num[kLanes] = {}, den[kLanes];
  int ratio[kLanes];
  for (int i = 0; i < SUB_MIXERS; i++) {
    SubMixer& sm = sub[i];
    uint32_t s0 = sum0[i], s1 = sum1[i];
    sm.sum0 = s0 + 2 * e;
    sm.sum1 = s1 + 2 * e;
    if (longFile) {
      s0 += e;
      s1 += e;
    }
    num[i] = s1;
    den[i] = s0 + s1;
  }
#if KELVRA_WIDE_MIXER_MATH
  if (kernel_ == MixerKernel::kAvx512) {
    for (int i = SUB_MIXERS; i < kLanes; i++) den[i] = 1;
    ratiosWide(num, den, ratio);
  } else
#endif
  {
    for (int i = 0; i < SUB_MIXERS; i++) ratio[i] = ratioOf(num[i], den[i]);
  }
  for (int i = 0; i < SUB_MIXERS; i++) {
    SubMixer& sm = sub[i];
    const int p = ratio[i];
    int v = s.stretchTable[p];
    sm.blend = v & 31;
    sm.bucket = v >> 5;
    const RefineCell* cells = sm.refineCells + sm.context * REFINE_CELLS + sm.bucket;
    int a1 = cellRatio(cells[0]);
    int a2 = cellRatio(cells[1]);
    int r = (p * (kBalanceSteps - m) +
             (((a1 * (kBalanceSteps - sm.blend) + a2 * sm.blend) * m) >> kBalanceShift)) >>
            kBalanceShift;
    stageCount++;
    stageOut[stageCount] = r;
    stageOutInv[stageCount] = kProbabilityScale - r;
  }

  const int* fw = finalWeights[bc];
  // 32-bit sums with wrap-around, as everywhere on the coding path.
  uint32_t wrappedSum = 0, wrappedTotal = 0;
  for (int k = 0; k <= stageCount; k++) {
    wrappedSum += static_cast<uint32_t>(fw[k]) * static_cast<uint32_t>(stageOut[k]);
    wrappedTotal += static_cast<uint32_t>(fw[k]);
  }
  constexpr uint32_t scale = kProbabilityScale;
  final1 = static_cast<int32_t>(wrappedSum + kFinalRounding);
  final0 = static_cast<int32_t>(scale * wrappedTotal - wrappedSum + kFinalRounding);
  return static_cast<int>(
      static_cast<double>(final1) * double{kProbabilityScale} /
      static_cast<double>(static_cast<int32_t>(scale * wrappedTotal + 2 * kFinalRounding)));
}

void Mixer::train(int y) {
  CodingState& s = s_;
  if (stageCount > 0) {
    int rateI, rateJ;
    learningRates(s, &rateI, &rateJ);
    const int n = s.inputCount;
    // The words first, one per sub-mixer in the training order; then every
    // gain and loss together, so that their divisions overlap; then the
    // cells and the weight rows, each sub-mixer's own memory.
    // Lanes past the sub-mixers train on sums of 1.
    uint32_t word[kLanes] = {}, ownSum[kLanes], totalSum[kLanes], rate[kLanes] = {};
    for (int i : kTrainingOrder) word[i] = s.nextRandom();
    for (int i = 0; i < SUB_MIXERS; i++) {
      const SubMixer& sm = sub[i];
      rate[i] = static_cast<uint32_t>((i & 1) ? rateJ : rateI);
      totalSum[i] = sm.sum0 + sm.sum1;
      ownSum[i] = y ? sm.sum1 : sm.sum0;
    }
    int gain[kLanes];
    uint32_t loss[kLanes];
#if KELVRA_WIDE_MIXER_MATH
    if (kernel_ == MixerKernel::kAvx512) {
      for (int i = SUB_MIXERS; i < kLanes; i++) ownSum[i] = totalSum[i] = 1;
      gainsWide(ownSum, totalSum, word, rate, gain, loss);
    } else
#endif
    {
      for (int i = 0; i < SUB_MIXERS; i++) {
        gain[i] = gainOf(ownSum[i], totalSum[i], word[i]);
        loss[i] = lossOf(totalSum[i], word[i], rate[i]);
      }
    }
    uint32_t g0[SUB_MIXERS], g1[SUB_MIXERS];
    for (int i = 0; i < SUB_MIXERS; i++) {
      if (y) {
        g1[i] = static_cast<uint32_t>(gain[i]);
        g0[i] = 0u - loss[i];
      } else {
        g0[i] = static_cast<uint32_t>(gain[i]);
        g1[i] = 0u - loss[i];
      }
    }
    int32_t* rows[SUB_MIXERS];
    uint32_t dither[SUB_MIXERS];
    for (int i = 0; i < SUB_MIXERS; i++) {
      SubMixer& sm = sub[i];
      RefineCell* cells = sm.refineCells + sm.context * REFINE_CELLS + sm.bucket;
      learnCell(cells[0], y);
      if (sm.blend != 0) learnCell(cells[1], y);
      rows[i] = sm.weights + sm.context * MIXER_INPUTS;
      dither[i] = (word[i] >> kWeightShift) & kWeightDither;
    }
    updateWeightsRowsWith(kernel_, rows, SUB_MIXERS, s.input0, s.input1, n, g0, g1, dither);

    // Second layer, with the row of the bit just coded.
    const int row = (s.bitCount - 1) & 7;
    const uint32_t total = static_cast<uint32_t>(final0) + static_cast<uint32_t>(final1);
    const uint32_t own = static_cast<uint32_t>(y ? final1 : final0);
    const int w = static_cast<int>(s.nextRandom() & kWeightDither);
    const uint32_t a = kReciprocalNumerator / total;
    const int neg = static_cast<int>((a + kFinalStepRounding) >> kFinalStepShift);
    const int pos =
        static_cast<int>((kReciprocalNumerator / own - a + kFinalStepRounding) >> kFinalStepShift);
    const uint32_t gOut = static_cast<uint32_t>(y ? pos : -neg);
    const uint32_t gInv = static_cast<uint32_t>(y ? -neg : pos);
    const int floor = finalWeightFloor(s);
    int* fw = finalWeights[row];
    for (int k = stageCount; k >= 0; k--) {
      int32_t step = static_cast<int32_t>(gOut * static_cast<uint32_t>(stageOut[k]) +
                                          gInv * static_cast<uint32_t>(stageOutInv[k]) +
                                          static_cast<uint32_t>(w));
      fw[k] = static_cast<int32_t>(static_cast<uint32_t>(fw[k]) +
                                   static_cast<uint32_t>(step >> kWeightShift));
      if (fw[k] < floor) fw[k] = floor;
    }
  }
  stageCount = -1;
  placeBiasInputs(s_);
}

}  // namespace kelvra
