// WordList: the dictionary the word transform replaces by codewords.
//
// The list is read once from a plain file of tokens (runs of bytes above 32,
// ended by any byte 0..32; CR drops the byte after it). A word's number is
// its position among the entered tokens, starting at 1, and is its identity
// in coded data. Lookups go through a 2^20-slot hash index with three probe
// slots per word. Once loaded it never changes, so any number of coders, in
// any number of threads, may read one list at the same time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_stream.h"

namespace kelvra {

// Number of distinct codewords, and the most words a dictionary can hold.
constexpr int WORD_CAPACITY = 559168;

// A dictionary word used as a prefix or suffix must be longer than this.
constexpr int AFFIX_FLOOR = 4;

class WordList {
 public:
  // An empty list: no word is found and nextFreeNumber() is 1.
  WordList() = default;

  // Reads the list from source, replacing any earlier content. Throws
  // std::bad_alloc when its memory cannot be had; false on a read error.
  bool load(Source& source);

  // Word number of exactly these bytes, 0 when not found.
  int findWord(const uint8_t* w, int len) const;

  // Longest dictionary word of at least AFFIX_FLOOR + 1 bytes that is a
  // proper prefix (suffix) of w; 0 when none. Its length comes from
  // wordText().
  int findLongestPrefix(const uint8_t* w, int len) const;
  int findLongestSuffix(const uint8_t* w, int len) const;

  // Text and length of entered word n (1 <= n < nextFreeNumber()); nullptr
  // and length 0 for any other n.
  const uint8_t* wordText(int n, int* len) const;

  // One more than the last entered word number (1 when empty).
  int nextFreeNumber() const { return nextFree_; }

  // Tokens left out because all three of their hash slots were taken.
  int collisions() const { return collisions_; }

  // CRC-32 of the file the list was loaded from, every byte of it.
  uint32_t fileCrc() const { return fileCrc_; }

 private:
  int probe(uint32_t h, const uint8_t* w, int len) const;
  bool sameWord(int n, const uint8_t* w, int len) const;
  bool enterToken(int64_t start, int len);

  std::vector<uint8_t> store_;      // word texts, each zero-ended, 4-aligned
  std::vector<int32_t> wordStart_;  // WORD_CAPACITY + 1 entries
  std::vector<uint8_t> wordLength_;
  std::vector<int32_t> hashTable_;  // 2^20 slots, 0 = empty
  int nextFree_ = 1;
  int lastEntered_ = 0;
  int collisions_ = 0;
  uint32_t fileCrc_ = 0;
};

}  // namespace kelvra
