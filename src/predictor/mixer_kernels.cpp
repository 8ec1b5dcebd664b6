#include "predictor/mixer_kernels.h"

#include "predictor/model_set.h"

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
// Set for x86 whatever the build's own instruction flags, because the 256-bit functions carry
// their own target attribute. Whether they may run is decided at run time. Where the macro is
// undefined, the #if tests below read it as 0.
#define KELVRA_AVX2_KERNELS 1
#endif

namespace kelvra {

namespace {

// The lengths of the input area the mixer codes with, from the model set:
// every bit has 65 pairs, except in the fax image, which has 58. The
// kernels over rows have their own code for these two.
constexpr int kFullLength = INPUTS_PER_BIT;
constexpr int kFaxLength = FAX_INPUTS_PER_BIT;

// The plain loops, from element k on: the whole of the plain kernels and the
// tails the vector kernels leave over.
inline void dotProductsFrom(int k, const int32_t* w, const int* x0, const int* x1, int n,
                            uint32_t r0, uint32_t r1, uint32_t* s0, uint32_t* s1) {
  // With k = 0 and zero sums this is the whole kernel; after a vector loop, r0 and r1 bring in the
  // sums of the elements before k. When k already equals n, including n = 0, the sums pass through
  // unchanged.
  for (; k < n; k++) {
    // The casts make overflow wrap modulo 2^32; in signed arithmetic it would be undefined. A
    // negative input still counts correctly: 5 times the unsigned form of -2 wraps to the bits of
    // -10.
    r0 += static_cast<uint32_t>(w[k]) * static_cast<uint32_t>(x0[k]);
    r1 += static_cast<uint32_t>(w[k]) * static_cast<uint32_t>(x1[k]);
  }
  *s0 = r0;
  *s1 = r1;
}

inline void updateWeightsFrom(int k, int32_t* w, const int* x0, const int* x1, int n, uint32_t g0,
                              uint32_t g1, uint32_t dither) {
  for (; k < n; k++) {
    // The sum is turned back to signed so that the shift by 15 keeps its sign and rounds down:
    // 70000 gives 2, and -1 gives -1, not 0. The dither goes in before the shift, so it can tip a
    // small step over: 20000 gives 0, but with a dither of 16000 it gives 36000 >> 15 = 1.
    int32_t step = static_cast<int32_t>(g0 * static_cast<uint32_t>(x0[k]) +
                                        g1 * static_cast<uint32_t>(x1[k]) + dither);
    int32_t v =
        static_cast<int32_t>(static_cast<uint32_t>(w[k]) + static_cast<uint32_t>(step >> 15));
    // The comparison is signed, as in the vector kernels. A weight of 3 with a step of -5 gives -2
    // and is stored as 1; a sum that wraps past the largest int32 turns negative and also becomes
    // 1.
    w[k] = v < 1 ? 1 : v;
  }
}

#if defined(__SSE2__)
// Tied to __SSE2__ because these functions have no target attribute and rely on the build's
// baseline. A 32-bit x86 build without SSE2 therefore has the 256-bit kernels and the plain loops,
// but not these.
#define KELVRA_SSE2_KERNELS 1

// s0 = sum of w[k] * x0[k], s1 = sum of w[k] * x1[k] over k < n, in unsigned
// 32-bit arithmetic with wrap-around. Only the low 32 bits of each product
// count, so four lanes of 64-bit products are summed and cut at the end.
// Every kernel takes a length N known while compiling (0: the length is n),
// which turns the loops into straight code with no tail to test.
template <int N>
__attribute__((always_inline)) inline void dot128(const int32_t* w, const int* x0, const int* x1,
                                                  int n, uint32_t* s0, uint32_t* s1) {
  // Overwriting n with the constant lets the compiler see the trip count. For 65 the loop below
  // runs 16 times and leaves one element; for 58 it runs 14 times and leaves two.
  if constexpr (N > 0) n = N;
  int k = 0;
  __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
#pragma GCC unroll 4
  // Testing k + 4 <= n keeps the loads inside the row, and a length below 4 goes straight to the
  // plain loop. The loads are the unaligned kind, so the pointers need no 16-byte alignment.
  for (; k + 4 <= n; k += 4) {
    __m128i vw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + k));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + k));
    // _mm_mul_epu32 multiplies lanes 0 and 2 alone, so lanes 1 and 3 are shifted down into their
    // places for a second multiply. The shifted weights serve both sums.
    __m128i wOdd = _mm_srli_epi64(vw, 32);
    // Carries out of the low 32 bits run into the upper half of the 64-bit lane, which is dropped
    // later, so they cannot disturb the result. Unsigned products suit signed inputs too, as the
    // low 32 bits are the same either way.
    a0 = _mm_add_epi64(a0, _mm_mul_epu32(vw, v0));
    a0 = _mm_add_epi64(a0, _mm_mul_epu32(wOdd, _mm_srli_epi64(v0, 32)));
    a1 = _mm_add_epi64(a1, _mm_mul_epu32(vw, v1));
    a1 = _mm_add_epi64(a1, _mm_mul_epu32(wOdd, _mm_srli_epi64(v1, 32)));
  }
  // Adds the upper 64-bit lane to the lower one, so that the low 32 bits hold the sum over the
  // elements done so far.
  a0 = _mm_add_epi64(a0, _mm_unpackhi_epi64(a0, a0));
  a1 = _mm_add_epi64(a1, _mm_unpackhi_epi64(a1, a1));
  dotProductsFrom(k, w, x0, x1, n, static_cast<uint32_t>(_mm_cvtsi128_si32(a0)),
                  static_cast<uint32_t>(_mm_cvtsi128_si32(a1)), s0, s1);
}

// Weight update of one row: w[k] += (g0 * x0[k] + g1 * x1[k] + dither) >> 15
// (unsigned 32-bit products and sums with wrap-around, arithmetic shift),
// and never below 1.
template <int N>
__attribute__((always_inline)) inline void update128(int32_t* w, const int* x0, const int* x1,
                                                     int n, uint32_t g0, uint32_t g1,
                                                     uint32_t dither) {
  if constexpr (N > 0) n = N;
  int k = 0;
  // The casts to int satisfy the intrinsic's parameter type; the bit pattern of the factor is
  // unchanged.
  const __m128i vg0 = _mm_set1_epi32(static_cast<int>(g0));
  const __m128i vg1 = _mm_set1_epi32(static_cast<int>(g1));
  const __m128i vd = _mm_set1_epi32(static_cast<int>(dither));
  const __m128i one = _mm_set1_epi32(1);
#pragma GCC unroll 4
  for (; k + 4 <= n; k += 4) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + k));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + k));
    // Lanes 0 and 2, then lanes 1 and 3, as 64-bit products whose low
    // halves are the wrapped 32-bit results.
    __m128i even = _mm_add_epi64(_mm_mul_epu32(v0, vg0), _mm_mul_epu32(v1, vg1));
    __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v0, 32), vg0),
                                _mm_mul_epu32(_mm_srli_epi64(v1, 32), vg1));
    // Each shuffle gathers the low halves of its two 64-bit lanes at the bottom, giving elements
    // 0, 2 and 1, 3. Interleaving them restores the order 0, 1, 2, 3, which must match the weights
    // loaded below.
    __m128i sum = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                     _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    // The dither is added in 32-bit lanes, wrapping as in the plain loop, and the shift is the
    // sign-keeping one. A logical shift would turn small negative steps into large positive ones.
    __m128i step = _mm_srai_epi32(_mm_add_epi32(sum, vd), 15);
    __m128i* row = reinterpret_cast<__m128i*>(w + k);
    __m128i v = _mm_add_epi32(_mm_loadu_si128(row), step);
    // SSE2 has no signed 32-bit maximum, so a mask does it: lanes below 1 are cleared and filled
    // from one, the others keep v. For v = -2 the mask is all ones and the stored lane is 1.
    __m128i low = _mm_cmplt_epi32(v, one);
    _mm_storeu_si128(row, _mm_or_si128(_mm_andnot_si128(low, v), _mm_and_si128(low, one)));
  }
  // The leftover elements have not been touched yet, so each weight is updated exactly once.
  updateWeightsFrom(k, w, x0, x1, n, g0, g1, dither);
}

void dotProducts128(const int32_t* w, const int* x0, const int* x1, int n, uint32_t* s0,
                    uint32_t* s1) {
  dot128<0>(w, x0, x1, n, s0, s1);
}

void updateWeights128(int32_t* w, const int* x0, const int* x1, int n, uint32_t g0, uint32_t g1,
                      uint32_t dither) {
  update128<0>(w, x0, x1, n, g0, g1, dither);
}

void dotProductsRows128(const int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                        uint32_t* s0, uint32_t* s1) {
  // The length is tested once, outside the row loop, so that each row runs code with a fixed
  // count. Any other length takes the general code and gives correct results too, so the special
  // cases affect speed alone.
  if (n == kFullLength) {
    for (int i = 0; i < rows; i++) dot128<kFullLength>(w[i], x0, x1, n, &s0[i], &s1[i]);
  } else if (n == kFaxLength) {
    for (int i = 0; i < rows; i++) dot128<kFaxLength>(w[i], x0, x1, n, &s0[i], &s1[i]);
  } else {
    for (int i = 0; i < rows; i++) dot128<0>(w[i], x0, x1, n, &s0[i], &s1[i]);
  }
}

void updateWeightsRows128(int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                          const uint32_t* g0, const uint32_t* g1, const uint32_t* dither) {
  if (n == kFullLength) {
    // Rows are updated one after another, each with its own factors and dither. If two entries of
    // w pointed to the same row, the second update would start from the result of the first.
    for (int i = 0; i < rows; i++) update128<kFullLength>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  } else if (n == kFaxLength) {
    for (int i = 0; i < rows; i++) update128<kFaxLength>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  } else {
    for (int i = 0; i < rows; i++) update128<0>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  }
}
#endif

#if KELVRA_AVX2_KERNELS
// With 256-bit vectors the low 32 bits of each product come directly.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void dot256(const int32_t* w, const int* x0,
                                                                  const int* x1, int n,
                                                                  uint32_t* s0, uint32_t* s1) {
  // For 65 elements the loop takes eight groups of eight and leaves one; for 58 it takes seven and
  // leaves two.
  if constexpr (N > 0) n = N;
  int k = 0;
  __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (; k + 8 <= n; k += 8) {
    __m256i vw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    a0 = _mm256_add_epi32(
        a0, _mm256_mullo_epi32(vw, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + k))));
    a1 = _mm256_add_epi32(
        a1, _mm256_mullo_epi32(vw, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + k))));
  }
  // Both sums folded in registers: pairs, then quadruples, then the halves.
  __m256i h = _mm256_hadd_epi32(a0, a1);
  // The horizontal adds work within each 128-bit half. After the second one, lanes 0 and 1 of each
  // half hold that half's share of s0 and s1, so adding the two halves gives s0 in lane 0 and s1
  // in lane 1.
  h = _mm256_hadd_epi32(h, h);
  __m128i r = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  dotProductsFrom(k, w, x0, x1, n, static_cast<uint32_t>(_mm_cvtsi128_si32(r)),
                  static_cast<uint32_t>(_mm_extract_epi32(r, 1)), s0, s1);
}

// Callers need the avx2 target as well: an always_inline function cannot be inlined into one
// compiled for fewer instructions. That is why the wrappers below repeat the attribute.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void update256(int32_t* w, const int* x0,
                                                                     const int* x1, int n,
                                                                     uint32_t g0, uint32_t g1,
                                                                     uint32_t dither) {
  if constexpr (N > 0) n = N;
  int k = 0;
  const __m256i vg0 = _mm256_set1_epi32(static_cast<int>(g0));
  const __m256i vg1 = _mm256_set1_epi32(static_cast<int>(g1));
  const __m256i vd = _mm256_set1_epi32(static_cast<int>(dither));
  const __m256i one = _mm256_set1_epi32(1);
#pragma GCC unroll 8
  for (; k + 8 <= n; k += 8) {
    __m256i p0 =
        _mm256_mullo_epi32(vg0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + k)));
    __m256i p1 =
        _mm256_mullo_epi32(vg1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + k)));
    __m256i step = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(p0, p1), vd), 15);
    __m256i* row = reinterpret_cast<__m256i*>(w + k);
    __m256i v = _mm256_add_epi32(_mm256_loadu_si256(row), step);
    // AVX2 has the signed maximum directly, so the floor of 1 needs no mask here.
    _mm256_storeu_si256(row, _mm256_max_epi32(v, one));
  }
  updateWeightsFrom(k, w, x0, x1, n, g0, g1, dither);
}

__attribute__((target("avx2"))) void dotProducts256(const int32_t* w, const int* x0, const int* x1,
                                                    int n, uint32_t* s0, uint32_t* s1) {
  dot256<0>(w, x0, x1, n, s0, s1);
}

__attribute__((target("avx2"))) void updateWeights256(int32_t* w, const int* x0, const int* x1,
                                                      int n, uint32_t g0, uint32_t g1,
                                                      uint32_t dither) {
  update256<0>(w, x0, x1, n, g0, g1, dither);
}

// The row loop sits inside the avx2 function so that the row kernels are inlined into it, and one
// call from outside covers all rows.
__attribute__((target("avx2"))) void dotProductsRows256(const int32_t* const* w, int rows,
                                                        const int* x0, const int* x1, int n,
                                                        uint32_t* s0, uint32_t* s1) {
  if (n == kFullLength) {
    for (int i = 0; i < rows; i++) dot256<kFullLength>(w[i], x0, x1, n, &s0[i], &s1[i]);
  } else if (n == kFaxLength) {
    for (int i = 0; i < rows; i++) dot256<kFaxLength>(w[i], x0, x1, n, &s0[i], &s1[i]);
  } else {
    for (int i = 0; i < rows; i++) dot256<0>(w[i], x0, x1, n, &s0[i], &s1[i]);
  }
}

__attribute__((target("avx2"))) void updateWeightsRows256(int32_t* const* w, int rows,
                                                          const int* x0, const int* x1, int n,
                                                          const uint32_t* g0, const uint32_t* g1,
                                                          const uint32_t* dither) {
  if (n == kFullLength) {
    for (int i = 0; i < rows; i++) update256<kFullLength>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  } else if (n == kFaxLength) {
    for (int i = 0; i < rows; i++) update256<kFaxLength>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  } else {
    for (int i = 0; i < rows; i++) update256<0>(w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  }
}

#endif

#if KELVRA_AVX2_KERNELS
// With 512-bit vectors a row of 65 is four vectors and a masked one (58:
// three and a masked one); the masked lanes are neither read nor written.
// The inputs are loaded once for all the rows.
// Without optimisation GCC's intrinsics are macros that pass a mask of -1
// and start from uninitialised vectors, on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KELVRA_AVX512_TARGET __attribute__((target("avx512f")))

KELVRA_AVX512_TARGET inline __mmask16 tailMask(int n, int v) {
  const int left = n - 16 * v;
  return left >= 16 ? static_cast<__mmask16>(0xFFFF)
                    : static_cast<__mmask16>((1u << (left > 0 ? left : 0)) - 1);
}

// Rows of exactly N inputs (0: of n inputs, at most the input area's size).
template <int N>
KELVRA_AVX512_TARGET __attribute__((always_inline)) inline void dotRows512(const int32_t* const* w,
                                                                           int rows, const int* x0,
                                                                           const int* x1, int n,
                                                                           uint32_t* s0,
                                                                           uint32_t* s1) {
  if constexpr (N > 0) n = N;
  constexpr int kMaxVectors = (MixerInputs::CAPACITY + 15) / 16;
  const int vectors = N > 0 ? (N + 15) / 16 : (n + 15) / 16;
  __m512i in0[kMaxVectors], in1[kMaxVectors];
  __mmask16 mask[kMaxVectors] = {};
#pragma GCC unroll 5
  for (int v = 0; v < vectors; v++) {
    mask[v] = tailMask(n, v);
    in0[v] = _mm512_maskz_loadu_epi32(mask[v], x0 + 16 * v);
    in1[v] = _mm512_maskz_loadu_epi32(mask[v], x1 + 16 * v);
  }
  for (int i = 0; i < rows; i++) {
    __m512i a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
#pragma GCC unroll 5
    for (int v = 0; v < vectors; v++) {
      const __m512i vw = _mm512_maskz_loadu_epi32(mask[v], w[i] + 16 * v);
      a0 = _mm512_add_epi32(a0, _mm512_mullo_epi32(vw, in0[v]));
      a1 = _mm512_add_epi32(a1, _mm512_mullo_epi32(vw, in1[v]));
    }
    // Both sums folded together: the halves, then as in the 256-bit kind.
    const __m512i h0 = _mm512_add_epi32(a0, _mm512_shuffle_i32x4(a0, a0, 0x4E));
    const __m512i h1 = _mm512_add_epi32(a1, _mm512_shuffle_i32x4(a1, a1, 0x4E));
    __m256i h = _mm256_hadd_epi32(_mm512_castsi512_si256(h0), _mm512_castsi512_si256(h1));
    h = _mm256_hadd_epi32(h, h);
    const __m128i r = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    s0[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
    s1[i] = static_cast<uint32_t>(_mm_extract_epi32(r, 1));
  }
}

template <int N>
KELVRA_AVX512_TARGET __attribute__((always_inline)) inline void updateRows512(
    int32_t* const* w, int rows, const int* x0, const int* x1, int n, const uint32_t* g0,
    const uint32_t* g1, const uint32_t* dither) {
  if constexpr (N > 0) n = N;
  constexpr int kMaxVectors = (MixerInputs::CAPACITY + 15) / 16;
  const int vectors = N > 0 ? (N + 15) / 16 : (n + 15) / 16;
  __m512i in0[kMaxVectors], in1[kMaxVectors];
  __mmask16 mask[kMaxVectors] = {};
#pragma GCC unroll 5
  for (int v = 0; v < vectors; v++) {
    mask[v] = tailMask(n, v);
    in0[v] = _mm512_maskz_loadu_epi32(mask[v], x0 + 16 * v);
    in1[v] = _mm512_maskz_loadu_epi32(mask[v], x1 + 16 * v);
  }
  const __m512i one = _mm512_set1_epi32(1);
  for (int i = 0; i < rows; i++) {
    const __m512i vg0 = _mm512_set1_epi32(static_cast<int>(g0[i]));
    const __m512i vg1 = _mm512_set1_epi32(static_cast<int>(g1[i]));
    const __m512i vd = _mm512_set1_epi32(static_cast<int>(dither[i]));
#pragma GCC unroll 5
    for (int v = 0; v < vectors; v++) {
      int32_t* row = w[i] + 16 * v;
      const __m512i p = _mm512_add_epi32(
          _mm512_add_epi32(_mm512_mullo_epi32(vg0, in0[v]), _mm512_mullo_epi32(vg1, in1[v])), vd);
      const __m512i step = _mm512_srai_epi32(p, 15);
      const __m512i nw = _mm512_add_epi32(_mm512_maskz_loadu_epi32(mask[v], row), step);
      _mm512_mask_storeu_epi32(row, mask[v], _mm512_max_epi32(nw, one));
    }
  }
}

KELVRA_AVX512_TARGET void dotProductsRows512(const int32_t* const* w, int rows, const int* x0,
                                             const int* x1, int n, uint32_t* s0, uint32_t* s1) {
  if (n == kFullLength) {
    dotRows512<kFullLength>(w, rows, x0, x1, n, s0, s1);
  } else if (n == kFaxLength) {
    dotRows512<kFaxLength>(w, rows, x0, x1, n, s0, s1);
  } else if (n <= MixerInputs::CAPACITY) {
    dotRows512<0>(w, rows, x0, x1, n, s0, s1);
  } else {
    for (int i = 0; i < rows; i++) dotProductsFrom(0, w[i], x0, x1, n, 0, 0, &s0[i], &s1[i]);
  }
}

KELVRA_AVX512_TARGET void updateWeightsRows512(int32_t* const* w, int rows, const int* x0,
                                               const int* x1, int n, const uint32_t* g0,
                                               const uint32_t* g1, const uint32_t* dither) {
  if (n == kFullLength) {
    updateRows512<kFullLength>(w, rows, x0, x1, n, g0, g1, dither);
  } else if (n == kFaxLength) {
    updateRows512<kFaxLength>(w, rows, x0, x1, n, g0, g1, dither);
  } else if (n <= MixerInputs::CAPACITY) {
    updateRows512<0>(w, rows, x0, x1, n, g0, g1, dither);
  } else {
    for (int i = 0; i < rows; i++) updateWeightsFrom(0, w[i], x0, x1, n, g0[i], g1[i], dither[i]);
  }
}

// One row: the same as one of many.
KELVRA_AVX512_TARGET void dotProducts512(const int32_t* w, const int* x0, const int* x1, int n,
                                         uint32_t* s0, uint32_t* s1) {
  dotProductsRows512(&w, 1, x0, x1, n, s0, s1);
}

KELVRA_AVX512_TARGET void updateWeights512(int32_t* w, const int* x0, const int* x1, int n,
                                           uint32_t g0, uint32_t g1, uint32_t dither) {
  updateWeightsRows512(&w, 1, x0, x1, n, &g0, &g1, &dither);
}
#pragma GCC diagnostic pop
#endif

// What the processor has, asked once at start-up and only read afterwards: a
// namespace-scope constant rather than a local static keeps the guard of a
// lazy start out of the per-bit calls. (Read before it is set, it would say
// "none": the plain kind, with the same results.)
#if KELVRA_AVX2_KERNELS
struct CpuVectors {
  bool avx2;
  bool avx512;
};
const CpuVectors kCpu = [] {
  __builtin_cpu_init();
  return CpuVectors{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
}();
#endif

// The widest kind the build lets the mixer choose (the build option
// KELVRA_MIXER_KERNEL sets it; without it, any).
#ifndef KELVRA_MIXER_KERNEL_CAP
#define KELVRA_MIXER_KERNEL_CAP 3
#endif
constexpr int kKernelCap = KELVRA_MIXER_KERNEL_CAP;

}  // namespace

bool mixerKernelAvailable(MixerKernel kind) {
  switch (kind) {
    case MixerKernel::kPlain:
      return true;
    case MixerKernel::kSse2:
#if KELVRA_SSE2_KERNELS
      return true;
#else
      return false;
#endif
    case MixerKernel::kAvx2:
#if KELVRA_AVX2_KERNELS
      return kCpu.avx2;
#else
      return false;
#endif
    case MixerKernel::kAvx512:
#if KELVRA_AVX2_KERNELS
      return kCpu.avx512;
#else
      return false;
#endif
  }
  return false;
}

MixerKernel widestMixerKernel() {
  constexpr MixerKernel kinds[] = {MixerKernel::kAvx512, MixerKernel::kAvx2, MixerKernel::kSse2};
  for (MixerKernel kind : kinds) {
    if (static_cast<int>(kind) <= kKernelCap && mixerKernelAvailable(kind)) return kind;
  }
  return MixerKernel::kPlain;
}

const char* mixerKernelName(MixerKernel kind) {
  switch (kind) {
    case MixerKernel::kPlain:
      return "plain";
    case MixerKernel::kSse2:
      return "sse2";
    case MixerKernel::kAvx2:
      return "avx2";
    case MixerKernel::kAvx512:
      return "avx512";
  }
  return "plain";
}

// A kind this build lacks never reports itself available; asked for anyway,
// it runs as plain loops, which give the same results.
void dotProductsWith(MixerKernel kind, const int32_t* w, const int* x0, const int* x1, int n,
                     uint32_t* s0, uint32_t* s1) {
#if KELVRA_AVX2_KERNELS
  if (kind == MixerKernel::kAvx512) return dotProducts512(w, x0, x1, n, s0, s1);
  if (kind == MixerKernel::kAvx2) return dotProducts256(w, x0, x1, n, s0, s1);
#endif
#if KELVRA_SSE2_KERNELS
  if (kind == MixerKernel::kSse2) return dotProducts128(w, x0, x1, n, s0, s1);
#endif
  dotProductsFrom(0, w, x0, x1, n, 0, 0, s0, s1);
}

void updateWeightsWith(MixerKernel kind, int32_t* w, const int* x0, const int* x1, int n,
                       uint32_t g0, uint32_t g1, uint32_t dither) {
#if KELVRA_AVX2_KERNELS
  if (kind == MixerKernel::kAvx512) return updateWeights512(w, x0, x1, n, g0, g1, dither);
  if (kind == MixerKernel::kAvx2) return updateWeights256(w, x0, x1, n, g0, g1, dither);
#endif
#if KELVRA_SSE2_KERNELS
  if (kind == MixerKernel::kSse2) return updateWeights128(w, x0, x1, n, g0, g1, dither);
#endif
  updateWeightsFrom(0, w, x0, x1, n, g0, g1, dither);
}

void dotProductsRowsWith(MixerKernel kind, const int32_t* const* w, int rows, const int* x0,
                         const int* x1, int n, uint32_t* s0, uint32_t* s1) {
#if KELVRA_AVX2_KERNELS
  if (kind == MixerKernel::kAvx512) return dotProductsRows512(w, rows, x0, x1, n, s0, s1);
  if (kind == MixerKernel::kAvx2) return dotProductsRows256(w, rows, x0, x1, n, s0, s1);
#endif
#if KELVRA_SSE2_KERNELS
  if (kind == MixerKernel::kSse2) return dotProductsRows128(w, rows, x0, x1, n, s0, s1);
#endif
  for (int i = 0; i < rows; i++) dotProductsFrom(0, w[i], x0, x1, n, 0, 0, &s0[i], &s1[i]);
}

void updateWeightsRowsWith(MixerKernel kind, int32_t* const* w, int rows, const int* x0,
                           const int* x1, int n, const uint32_t* g0, const uint32_t* g1,
                           const uint32_t* dither) {
#if KELVRA_AVX2_KERNELS
  if (kind == MixerKernel::kAvx512) {
    return updateWeightsRows512(w, rows, x0, x1, n, g0, g1, dither);
  }
  if (kind == MixerKernel::kAvx2) return updateWeightsRows256(w, rows, x0, x1, n, g0, g1, dither);
#endif
#if KELVRA_SSE2_KERNELS
  if (kind == MixerKernel::kSse2) return updateWeightsRows128(w, rows, x0, x1, n, g0, g1, dither);
#endif
  for (int i = 0; i < rows; i++) updateWeightsFrom(0, w[i], x0, x1, n, g0[i], g1[i], dither[i]);
}

// The entries without a kind run the widest the build lets them choose.
namespace {
const MixerKernel kWidest = widestMixerKernel();
}  // namespace

void dotProducts(const int32_t* w, const int* x0, const int* x1, int n, uint32_t* s0,
                 uint32_t* s1) {
  dotProductsWith(kWidest, w, x0, x1, n, s0, s1);
}

void updateWeights(int32_t* w, const int* x0, const int* x1, int n, uint32_t g0, uint32_t g1,
                   uint32_t dither) {
  updateWeightsWith(kWidest, w, x0, x1, n, g0, g1, dither);
}

void dotProductsRows(const int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                     uint32_t* s0, uint32_t* s1) {
  dotProductsRowsWith(kWidest, w, rows, x0, x1, n, s0, s1);
}

void updateWeightsRows(int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                       const uint32_t* g0, const uint32_t* g1, const uint32_t* dither) {
  updateWeightsRowsWith(kWidest, w, rows, x0, x1, n, g0, g1, dither);
}

}  // namespace kelvra
