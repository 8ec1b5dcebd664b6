// The two inner loops of the mixer, over one weight row and the input area,
// and the same over the twelve rows of a bit at once, as the mixer calls them.
//
// Both work in unsigned 32-bit arithmetic with wrap-around, element by
// element, so any lane width gives the same results. They come in four
// kinds: plain loops, 128-bit vectors (every x86-64 processor has them),
// 256-bit and 512-bit vectors (each taken when the processor has it). A
// Mixer runs the kind it was given, by default the widest available; the
// entries without a kind run that one too. The kinds one by one are there
// for the tests, which hold each against the others.
#pragma once

#include <cstdint>

namespace kelvra {

// Ordered by width: the build option KELVRA_MIXER_KERNEL (plain, sse2, avx2,
// avx512) caps the widest kind chosen by default, so that a whole build
// (its fuzz targets, its round trips) can be run on a narrower kernel.
enum class MixerKernel { kPlain, kSse2, kAvx2, kAvx512 };

// True when this build has the kernel and the processor can run it.
bool mixerKernelAvailable(MixerKernel kind);

// The widest kind available that the build lets the mixer choose.
MixerKernel widestMixerKernel();

// "plain", "sse2", "avx2", "avx512".
const char* mixerKernelName(MixerKernel kind);

// s0 = sum of w[k] * x0[k] and s1 = sum of w[k] * x1[k] over k < n.
void dotProducts(const int32_t* w, const int* x0, const int* x1, int n, uint32_t* s0, uint32_t* s1);

// w[k] += (int32)(g0 * x0[k] + g1 * x1[k] + dither) >> 15 (arithmetic
// shift), and never below 1, for k < n.
void updateWeights(int32_t* w, const int* x0, const int* x1, int n, uint32_t g0, uint32_t g1,
                   uint32_t dither);

// The same over `rows` weight rows w[0..rows) and one input area, in one
// call: row i gets s0[i], s1[i], or is updated with g0[i], g1[i], dither[i].
// The mixer's two lengths, 65 and 58, run code of their own.
void dotProductsRows(const int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                     uint32_t* s0, uint32_t* s1);
void updateWeightsRows(int32_t* const* w, int rows, const int* x0, const int* x1, int n,
                       const uint32_t* g0, const uint32_t* g1, const uint32_t* dither);

// The same with the given kernel, which must be available.
void dotProductsWith(MixerKernel kind, const int32_t* w, const int* x0, const int* x1, int n,
                     uint32_t* s0, uint32_t* s1);
void updateWeightsWith(MixerKernel kind, int32_t* w, const int* x0, const int* x1, int n,
                       uint32_t g0, uint32_t g1, uint32_t dither);
void dotProductsRowsWith(MixerKernel kind, const int32_t* const* w, int rows, const int* x0,
                         const int* x1, int n, uint32_t* s0, uint32_t* s1);
void updateWeightsRowsWith(MixerKernel kind, int32_t* const* w, int rows, const int* x0,
                           const int* x1, int n, const uint32_t* g0, const uint32_t* g1,
                           const uint32_t* dither);

}  // namespace kelvra
