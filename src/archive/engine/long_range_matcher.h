// LongRangeMatcher: finds the long repeats of an input that the coder
// cannot see, for the references of reference_format.h.
//
// It reads the input (every member in coding order, across blocks) piece
// by piece and keeps its last `window` bytes. A gear hash over the last 64
// bytes picks anchors where its top anchorBits bits are zero, about one
// position in 2^anchorBits, chosen by content alone, so two copies of a
// text pick the same anchors wherever they lie. Each anchor's position goes
// into a table of buckets of four, keyed by the hash; at an anchor the
// bucket's earlier positions with the same key are compared byte by byte,
// extended forward to the piece's end and backward to the last match, and
// the longest is kept when it is at least minLength bytes. That is zstd's
// long-distance matcher, in outline. Content-defined chunks (a chunk's hash
// looked up whole), measured beside it on versions of source trees, left
// 1.5 to 3.2 times its residual: an edit costs its whole chunk.
//
// A repeat the coder can see stays to the coder, which codes it better: one
// whose distance is at most nearLimit (the level's history) and whose
// source lies after the last horizon (the start of the current block, or a
// member whose models start afresh), which the caller marks.
//
// The matcher is the writer's alone: the format holds the references it
// chose, not how, so its hash and its table may change freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

// The window of zstd's --long: beyond the history of every level (32 MiB
// at -8), and a reader from a pipe holds it.
inline constexpr uint64_t DEFAULT_LONG_RANGE_WINDOW = uint64_t{128} << 20;
// Below this the layer finds little the coder's history does not.
inline constexpr uint64_t MIN_LONG_RANGE_WINDOW = uint64_t{8} << 20;

// The defaults as measured on five versions of two source trees (tar files
// of 15 and 16 MB, bench/long_range.py): the archives came out smallest
// with repeats from 256 bytes (64, 128 and 512 up to 0.8% larger, 1024 up
// to 2.5%), and 1.4% to 1.8% larger when repeats within the coder's
// history were taken too (nearLimit 0).
struct LongRangeSettings {
  uint64_t window = DEFAULT_LONG_RANGE_WINDOW;  // how far back a repeat may lie
  uint64_t minLength = 256;                // the shortest repeat taken
  uint64_t nearLimit = uint64_t{2} << 20;  // repeats this close stay to the coder
  int anchorBits = 6;                      // one anchor in 2^anchorBits positions

  // Memory the matcher takes at most: the window, a piece of at most
  // pieceBytes, and its table.
  uint64_t memoryBytes(uint64_t pieceBytes) const;

  // The settings of a writer at this level whose matcher may take
  // `budget` bytes, reading pieces of pieceBytes: repeats within the
  // level's history stay to the coder, and the window is the default or
  // the largest power of two that fits the budget (window 0, the layer
  // off, below MIN_LONG_RANGE_WINDOW).
  static LongRangeSettings forLevel(int level, uint64_t budget, uint64_t pieceBytes,
                                    uint64_t window = DEFAULT_LONG_RANGE_WINDOW);
};

// A repeat found: the `length` bytes at `position` of the input are those
// `distance` bytes earlier.
struct LongMatch {
  uint64_t position = 0;
  uint64_t length = 0;
  uint64_t distance = 0;
};

class LongRangeMatcher {
 public:
  explicit LongRangeMatcher(const LongRangeSettings& settings);

  // The next piece of the input; appends its repeats to *matches, in
  // order, none overlapping and each within the piece. A repeat that runs
  // on across the end of a piece continues as a match at the start of the
  // next one, so cutting an input into pieces costs a reference at most.
  void feed(const uint8_t* data, size_t n, std::vector<LongMatch>* matches);
  // Sources before the input so far are beyond the coder from here on.
  void markHorizon() { horizon_ = position_; }

  uint64_t position() const { return position_; }  // input bytes read

 private:
  struct Entry {
    uint64_t position = 0;  // one past the anchor's byte, 0 when empty
    uint32_t check = 0;
  };

  uint8_t byteAt(uint64_t position) const { return buffer_[position - bufferStart_]; }
  bool visibleToCoder(uint64_t source, uint64_t distance) const;
  void insert(uint64_t hash, uint64_t end);
  // The longest match at the anchor ending at `end`, or length 0.
  LongMatch bestAt(uint64_t hash, uint64_t end, uint64_t lowest, uint64_t pieceEnd) const;

  LongRangeSettings settings_;
  std::vector<uint8_t> buffer_;  // the input from bufferStart_ to position_
  uint64_t bufferStart_ = 0;
  uint64_t position_ = 0;
  uint64_t horizon_ = 0;
  uint64_t hash_ = 0;
  uint64_t anchorMask_ = 0;
  std::vector<Entry> table_;  // buckets of kBucket entries
  uint64_t bucketMask_ = 0;
  LongMatch last_;  // the last match found, to continue across pieces
};

}  // namespace kelvra
