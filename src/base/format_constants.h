// The format's named constants: the member lengths the coder treats
// specially, and the limits every layer agrees on.
//
// Several tunings are keyed on the exact length of the member being coded;
// the lengths are those of documents of the Calgary text-compression corpus.
// Each is part of the coded format: the encoder and the decoder must see the
// same length and make the same choice.
#pragma once

#include <cstdint>

namespace kelvra {

// A bi-level fax image of 1728 x 2376 pixels (Calgary "pic"): coded with the
// image model in place of several general models, with its own mixer rates,
// weight floor, refinement balance and record-length reset.
inline constexpr int LENGTH_FAX_IMAGE = 513216;

// Calgary "book2": in KelvraCC, after such a member of an archive of several
// members the order-n model is copied, and later text members start from it;
// it is also placed first among the members of an archive.
inline constexpr int LENGTH_SNAPSHOT = 610856;

// Calgary "book1": the line-break model folds letters to lower case for a
// member of exactly this length.
inline constexpr int LENGTH_FOLDED_BREAKS = 768771;

// From this length on the sub-mixers learn at the slow rates 0 and 16.
inline constexpr int LENGTH_SLOW_LEARNING = 768771;

// From this length on the sub-mixers add a third offset to their counts.
inline constexpr int LENGTH_LONG_MEMBER = 111261;

// Calgary "geo": a KelvraCC member reset also resets the record lengths.
inline constexpr int LENGTH_GEO = 102400;

// The always-present evidence pair's 0 side, by member length (16 else).
struct LengthTuning {
  int length;
  int value;
};
inline constexpr LengthTuning CONSTANT_ZERO_EVIDENCE[] = {
    {246814, 28},  // obj2
    {610856, 24},  // book2
    {377109, 20},  // news
};
inline constexpr int DEFAULT_ZERO_EVIDENCE = 16;

// The refinement balance (-w) chosen for a member of a well-known length
// when -w is not given; any other length gets 28 with the x86 filter, else 16.
inline constexpr LengthTuning DEFAULT_REFINE_BALANCE[] = {
    {82199, 8},    // paper2
    {93695, 24},   // trans
    {102400, 32},  // geo
    {111261, 28},  // bib
    {246814, 28},  // obj2
    {377109, 16},  // news
    {513216, 4},   // pic
    {610856, 16},  // book2
    {768771, 6},   // book1
};
inline constexpr int REFINE_BALANCE_X86 = 28;
inline constexpr int REFINE_BALANCE_PLAIN = 16;

// Member lengths are signed 32-bit numbers: a member is below 2 GiB.
inline constexpr int64_t MAX_MEMBER_LENGTH = INT32_MAX;

// The x86 filter is used for members of at least this many bytes.
inline constexpr int64_t X86_MIN_MEMBER_LENGTH = 3;

}  // namespace kelvra
