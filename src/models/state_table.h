// StateTable: the fixed transition table of the one-byte bit counter.
//
// A counter is a single byte holding a state 0..255 (0 = never updated).
// Each state stands for a pair of bit counts (e0, e1) that the models hand to
// the mixer as evidence, and has a successor for a 0 bit and for a 1 bit.
// In states 214 and above a counter update always draws one word from the
// shared generator; in some of them the move toward the dominant count is
// taken only when that word does not exceed the direction's limit, so long
// runs grow the count slowly. A refused move leaves the state unchanged.
#pragma once

#include <cstdint>

#include "base/coding_state.h"

namespace kelvra {
namespace state_table {

// Count e0 of each state; kE1 at the same index completes the pair. The values are weights, not
// literal tallies: one 0 bit takes a fresh counter to state 2, which already has e0 = 10, and
// three in a row lead through states 2, 5 and 9 with 10, 15 and 19. State numbers do not rank
// strength, as state 9 has e0 = 19 and state 10 has 0. The successor and limit tables share this
// numbering, so a state can only be moved in all of them together.
inline constexpr uint32_t kE0[256] = {
    0,  0,   10, 0,   3,  15,  0,  4,   5,  19,  0,  1,   3,  5,   4,  4,    // 0-15
    4,  4,   2,  23,  0,  1,   2,  3,   4,  26,  0,  1,   1,  2,   4,  5,    // 16-31
    29, 0,   1,  1,   1,  1,   2,  6,   32, 0,   1,  1,   1,  1,   1,  3,    // 32-47
    7,  35,  0,  1,   1,  1,   1,  1,   2,  3,   8,  38,  0,  1,   1,  1,    // 48-63
    2,  4,   9,  41,  0,  1,   1,  1,   2,  4,   10, 44,  0,  1,   1,  1,    // 64-79
    3,  5,   11, 47,  0,  1,   1,  1,   3,  5,   12, 50,  0,  1,   1,  6,    // 80-95
    13, 52,  0,  1,   1,  6,   14, 54,  0,  1,   1,  7,   15, 56,  0,  1,    // 96-111
    1,  7,   16, 58,  0,  1,   17, 60,  0,  1,   1,  8,   18, 61,  0,  1,    // 112-127
    1,  9,   19, 62,  0,  1,   1,  9,   20, 63,  0,  1,   1,  10,  21, 64,   // 128-143
    0,  1,   1,  10,  22, 65,  0,  1,   23, 66,  0,  1,   24, 67,  0,  1,    // 144-159
    25, 68,  0,  1,   26, 69,  0,  1,   27, 70,  0,  1,   28, 71,  0,  1,    // 160-175
    29, 72,  0,  1,   30, 73,  0,  1,   31, 74,  0,  1,   32, 75,  0,  1,    // 176-191
    33, 76,  0,  1,   34, 77,  0,  1,   35, 78,  0,  1,   36, 79,  0,  1,    // 192-207
    37, 80,  0,  1,   38, 81,  0,  1,   39, 82,  1,  40,  0,  88,  1,  44,   // 208-223
    0,  96,  1,  48,  0,  112, 1,  56,  0,  128, 1,  64,  0,  192, 1,  96,   // 224-239
    0,  256, 1,  128, 0,  320, 1,  160, 0,  384, 1,  192, 0,  512, 1,  256,  // 240-255
};
// Count e1 of each state, largely a mirror of kE0: state 1 is (0, 10) where state 2 is (10, 0),
// and three 1 bits lead through states 1, 3 and 6 with 10, 15 and 19. A pair does not identify a
// state. States 14 and 15 are both (4, 4), but a 0 bit takes 14 to 17, again (4, 4), and 15 to 13,
// which is (5, 3). Merging states with equal evidence would therefore change predictions.
inline constexpr uint32_t kE1[256] = {
    0,   10, 0,   15, 3,   0,  19,  5,  4,   0,  23,  2,  5,   3,  4,   4,   // 0-15
    4,   4,  1,   0,  26,  4,  3,   2,  1,   0,  29,  5,  4,   2,  1,   1,   // 16-31
    0,   32, 6,   2,  1,   1,  1,   1,  0,   35, 7,   3,  1,   1,  1,   1,   // 32-47
    1,   0,  38,  8,  3,   2,  1,   1,  1,   1,  1,   0,  41,  9,  4,   2,   // 48-63
    1,   1,  1,   0,  44,  10, 4,   2,  1,   1,  1,   0,  47,  11, 5,   3,   // 64-79
    1,   1,  1,   0,  50,  12, 5,   3,  1,   1,  1,   0,  52,  13, 6,   1,   // 80-95
    1,   0,  54,  14, 6,   1,  1,   0,  56,  15, 7,   1,  1,   0,  58,  16,  // 96-111
    7,   1,  1,   0,  60,  17, 1,   0,  61,  18, 8,   1,  1,   0,  62,  19,  // 112-127
    9,   1,  1,   0,  63,  20, 9,   1,  1,   0,  64,  21, 10,  1,  1,   0,   // 128-143
    65,  22, 10,  1,  1,   0,  66,  23, 1,   0,  67,  24, 1,   0,  68,  25,  // 144-159
    1,   0,  69,  26, 1,   0,  70,  27, 1,   0,  71,  28, 1,   0,  72,  29,  // 160-175
    1,   0,  73,  30, 1,   0,  74,  31, 1,   0,  75,  32, 1,   0,  76,  33,  // 176-191
    1,   0,  77,  34, 1,   0,  78,  35, 1,   0,  79,  36, 1,   0,  80,  37,  // 192-207
    1,   0,  81,  38, 1,   0,  82,  39, 1,   0,  40,  1,  88,  0,  44,  1,   // 208-223
    96,  0,  48,  1,  112, 0,  56,  1,  128, 0,  64,  1,  192, 0,  96,  1,   // 224-239
    256, 0,  128, 1,  320, 0,  160, 1,  384, 0,  192, 1,  512, 0,  256, 1,   // 240-255
};
// State after a 0 bit. A long run of zeros climbs 213, 217, 221 and on in steps of four to 253,
// whose e0 is 512 and whose successor is itself, so the count saturates there. A 0 that breaks a
// run of ones cuts the large count sharply: state 6, (0, 19), goes to 12, (3, 5), and state 252,
// (0, 512), goes to 133, (1, 20). No entry here or in kNext1 is 0, so an update never returns a
// counter to the unused state.
inline constexpr uint8_t kNext0[256] = {
    2,   4,   5,   4,   13,  9,   12,  17,  24,  19,  22,  13,  15,  24,  17,  13,   // 0-15
    17,  8,   24,  25,  28,  12,  18,  24,  31,  32,  35,  12,  23,  24,  31,  39,   // 16-31
    40,  43,  22,  23,  30,  31,  39,  48,  49,  52,  22,  29,  30,  38,  39,  48,   // 32-47
    58,  59,  62,  28,  29,  37,  38,  47,  48,  58,  66,  67,  70,  28,  36,  37,   // 48-63
    58,  66,  74,  75,  78,  35,  36,  45,  66,  74,  82,  83,  86,  35,  44,  45,   // 64-79
    74,  82,  90,  91,  94,  43,  44,  54,  82,  90,  96,  97,  100, 43,  53,  96,   // 80-95
    102, 103, 106, 52,  53,  102, 108, 109, 112, 52,  63,  108, 114, 115, 112, 62,   // 96-111
    63,  114, 118, 119, 122, 62,  124, 125, 128, 70,  71,  124, 130, 131, 134, 70,   // 112-127
    79,  130, 136, 137, 140, 78,  79,  136, 142, 143, 146, 78,  87,  142, 148, 149,  // 128-143
    146, 86,  87,  148, 152, 153, 77,  86,  156, 157, 77,  86,  160, 161, 77,  86,   // 144-159
    164, 165, 77,  86,  168, 169, 77,  86,  172, 173, 77,  86,  176, 177, 77,  86,   // 160-175
    180, 181, 77,  86,  184, 185, 77,  86,  188, 189, 77,  86,  192, 193, 77,  86,   // 176-191
    196, 197, 77,  86,  200, 201, 85,  86,  204, 205, 85,  94,  208, 209, 85,  94,   // 192-207
    212, 213, 85,  94,  216, 217, 85,  94,  219, 221, 94,  223, 85,  225, 94,  227,  // 208-223
    85,  229, 94,  231, 93,  233, 100, 235, 99,  237, 106, 239, 105, 241, 112, 243,  // 224-239
    117, 245, 122, 247, 121, 249, 128, 251, 127, 253, 134, 255, 133, 253, 140, 255,  // 240-255
};
// State after a 1 bit. Runs of ones end in 252, (0, 512), or in 254, (1, 256), which both lead to
// themselves. A 1 after a long run of zeros takes 253, (512, 0), to 136, (20, 1). From 255, (256,
// 1), it leads to 141, (10, 1): the large count falls while the small one stays at 1.
inline constexpr uint8_t kNext1[256] = {
    1,   3,   4,   6,   12,  4,   10,  21,  16,  13,  20,  21,  21,  14,  12,  16,   // 0-15
    7,   16,  12,  23,  26,  27,  21,  11,  13,  30,  33,  34,  27,  21,  22,  13,   // 16-31
    38,  41,  42,  34,  27,  28,  22,  23,  47,  50,  51,  42,  34,  35,  28,  29,   // 32-47
    23,  57,  60,  61,  51,  42,  43,  35,  36,  29,  30,  65,  68,  69,  61,  51,   // 48-63
    36,  37,  30,  73,  76,  77,  69,  61,  45,  37,  38,  81,  84,  85,  77,  69,   // 64-79
    45,  46,  38,  89,  92,  93,  85,  77,  55,  46,  47,  95,  98,  99,  93,  56,   // 80-95
    47,  101, 104, 105, 99,  56,  57,  107, 110, 111, 105, 64,  57,  113, 116, 117,  // 96-111
    111, 64,  65,  113, 120, 121, 65,  123, 126, 127, 121, 72,  73,  129, 132, 133,  // 112-127
    127, 80,  73,  135, 138, 139, 133, 80,  81,  141, 144, 145, 139, 88,  81,  147,  // 128-143
    150, 151, 145, 88,  89,  147, 154, 155, 89,  82,  158, 159, 89,  82,  162, 163,  // 144-159
    89,  82,  166, 167, 89,  82,  170, 171, 89,  82,  174, 175, 89,  82,  178, 179,  // 160-175
    89,  82,  182, 183, 89,  82,  186, 187, 89,  82,  190, 191, 89,  82,  194, 195,  // 176-191
    89,  82,  198, 199, 89,  82,  202, 203, 89,  90,  206, 207, 95,  90,  210, 211,  // 192-207
    95,  90,  214, 215, 95,  90,  220, 218, 95,  90,  222, 95,  224, 90,  226, 95,   // 208-223
    228, 90,  230, 95,  232, 96,  234, 101, 236, 102, 238, 107, 240, 108, 242, 113,  // 224-239
    244, 118, 246, 123, 248, 124, 250, 129, 252, 130, 254, 135, 252, 136, 254, 141,  // 240-255
};
// Largest random word that still lets a 0 bit move the counter; 0xFFFFFFFF admits every 32-bit
// word. The comparison is inclusive, so with evenly spread words 0x03FFFFFF passes one in 64,
// 0x01FFFFFF one in 128 and 0x007FFFFF one in 512. The reduced limits sit at the odd states 217 to
// 251, where e0 dominates. State 241, (256, 0), thus needs about 512 zeros on average to reach
// 245, (320, 0). updateCounterWith() does not consult the entries up to 213.
inline constexpr uint32_t kLimit0[256] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 0-7
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 8-15
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 16-23
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 24-31
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 32-39
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 40-47
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 48-55
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 56-63
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 64-71
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 72-79
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 80-87
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 88-95
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 96-103
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 104-111
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 112-119
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 120-127
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 128-135
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 136-143
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 144-151
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 152-159
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 160-167
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 168-175
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 176-183
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 184-191
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 192-199
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 200-207
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 208-215
    0xFFFFFFFF, 0x03FFFFFF, 0xFFFFFFFF, 0x03FFFFFF,
    0xFFFFFFFF, 0x03FFFFFF, 0xFFFFFFFF, 0x03FFFFFF,  // 216-223
    0xFFFFFFFF, 0x01FFFFFF, 0xFFFFFFFF, 0x01FFFFFF,
    0xFFFFFFFF, 0x01FFFFFF, 0xFFFFFFFF, 0x01FFFFFF,  // 224-231
    0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF,
    0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF,  // 232-239
    0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF,
    0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF,  // 240-247
    0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 248-255
};
// The same for a 1 bit, with reduced limits at state 214 and the even states 218 to 250, where e1
// dominates; 216 is (39, 1) and has none. Wherever one direction is reduced the other is
// 0xFFFFFFFF, so a contradicting bit takes effect at once: state 240, (0, 256), drops to 117, (1,
// 17), on the first 0. States 252 to 255 have no reduced limit, since their move toward the
// dominant count leads back to themselves.
inline constexpr uint32_t kLimit1[256] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 0-7
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 8-15
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 16-23
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 24-31
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 32-39
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 40-47
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 48-55
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 56-63
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 64-71
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 72-79
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 80-87
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 88-95
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 96-103
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 104-111
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 112-119
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 120-127
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 128-135
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 136-143
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 144-151
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 152-159
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 160-167
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 168-175
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 176-183
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 184-191
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 192-199
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 200-207
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0x03FFFFFF, 0xFFFFFFFF,  // 208-215
    0xFFFFFFFF, 0xFFFFFFFF, 0x03FFFFFF, 0xFFFFFFFF,
    0x03FFFFFF, 0xFFFFFFFF, 0x03FFFFFF, 0xFFFFFFFF,  // 216-223
    0x01FFFFFF, 0xFFFFFFFF, 0x01FFFFFF, 0xFFFFFFFF,
    0x01FFFFFF, 0xFFFFFFFF, 0x01FFFFFF, 0xFFFFFFFF,  // 224-231
    0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF,
    0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF,  // 232-239
    0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF,
    0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF,  // 240-247
    0x007FFFFF, 0xFFFFFFFF, 0x007FFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // 248-255
};

// States at or below this are updated without a draw from the generator.
inline constexpr int LAST_PLAIN_STATE = 213;

}  // namespace state_table

// Moves the counter *c with bit y (0 or 1), drawing from draws (the shared
// generator, or a Batch of it) when the move is probabilistic.
template <class Draws>
inline void updateCounterWith(Draws& draws, uint8_t* c, int y) {
  using namespace state_table;
  // The byte itself is the index, so the lookups below stay within the 256 entries.
  int s = *c;
  // How many words are consumed depends on the states met. Moving this boundary would shift the
  // words seen by all later users of the generator, even though the limits of the low states would
  // accept any word.
  if (s <= LAST_PLAIN_STATE) {
    *c = y ? kNext1[s] : kNext0[s];
    return;
  }
  // Drawn before the limit is known, also for moves that cannot be refused. Skipping the draw in
  // those cases would give later updates different words, and coding and decoding agree only while
  // both draw alike.
  uint32_t r = draws.next();
  // In state 225, (96, 0), a 0 bit has the limit 0x01FFFFFF: that very word moves the counter to
  // 229, (112, 0), while 0x02000000 leaves it at 225. A 1 bit passes with any word and leads to
  // 90, (12, 1).
  uint32_t limit = y ? kLimit1[s] : kLimit0[s];
  // A refused probabilistic move stays in the same state.
  if (r <= limit) *c = y ? kNext1[s] : kNext0[s];
}

// Draws straight from the shared generator, at most one word per call; updateCounterWith() takes a
// Batch instead.
inline void updateCounter(CodingState& state, uint8_t* c, int y) {
  updateCounterWith(state.rng, c, y);
}

// The state is not range-checked here or in the two lookups below; a value read from a counter
// byte always fits.
inline uint32_t evidence0(int s) { return state_table::kE0[s]; }
inline uint32_t evidence1(int s) { return state_table::kE1[s]; }

// Both counts of a state, read together.
struct Evidence {
  uint32_t e0;
  uint32_t e1;
};
namespace state_table {
// Interleaves the two counts so that they lie side by side and one index reaches both, instead of
// one access in each of two separate 1024-byte arrays.
struct EvidenceTable {
  Evidence pair[256];
};
// Filled at compile time by a lambda called on the spot. It copies kE0 and kE1, so an edit to
// either table carries over and the pairs cannot drift from evidence0() and evidence1().
inline constexpr EvidenceTable kEvidence = [] {
  EvidenceTable t{};
  for (int s = 0; s < 256; s++) t.pair[s] = {kE0[s], kE1[s]};
  return t;
}();
}  // namespace state_table
inline Evidence evidenceOf(int s) { return state_table::kEvidence.pair[s]; }

// Replacement priority of a state: how valuable a counter set whose node-1
// counter is in this state is worth keeping. Deterministic states (one count
// zero) are protected by a further factor 256. Only state 0 has priority 0.
inline int32_t replacementPriority(int s) {
  uint32_t e0 = state_table::kE0[s];
  uint32_t e1 = state_table::kE1[s];
  // The state number is below 2048, so it only breaks ties between equal sums: state 4, (3, 3),
  // gives 6 * 2048 + 4 = 12292.
  uint32_t p = (e0 + e1) * 2048 + static_cast<uint32_t>(s);
  // State 0 passes here too, but stays 0. State 1, (0, 10), gives 20481 * 256 = 5243136, far above
  // the 526591 of state 255, (256, 1), so even the weakest one-sided state in use outranks the
  // strongest mixed one.
  if (e0 * e1 == 0) p *= 256;
  // The largest value comes from state 253: (512 * 2048 + 253) * 256 = 268500224, which fits a
  // signed 32-bit integer. Larger counts or factors have to stay below 2^31, or the priority would
  // turn negative and rank last.
  return static_cast<int32_t>(p);
}

}  // namespace kelvra
