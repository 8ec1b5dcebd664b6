// Dictionary: the word list that the word transform replaces by codewords.
//
// The list is read once per run from a plain file of tokens (runs of bytes
// above 32, ended by any byte 0..32; CR drops the byte after it). A word's
// number is its position among the entered tokens, starting at 1, and is its
// identity in coded data. Lookups go through a 2^20-slot hash index with
// three probe slots per word. There is one process-wide dictionary.
#pragma once

#include <cstdint>

namespace kelvra {

// Number of distinct codewords, and the most words a dictionary can hold.
constexpr int WORD_CAPACITY = 559168;

// A dictionary word used as a prefix or suffix must be longer than this.
constexpr int AFFIX_FLOOR = 4;

// Loads the file at path, replacing any earlier content. Prints
// "- loading dictionary %s\n", then either "Can't open dictionary %s\n"
// (returns false) or, possibly after "warning: hash collisions=%d\n",
// "- loaded dictionary %d/%d words\n" (returns true). Ends the process with
// "Not enough memory!\n" and status 0 when the word store cannot be had;
// returns false silently when the word arrays cannot be had.
bool loadDictionary(const char* path);

// Frees everything; afterwards no word is found and nextFreeNumber() is 1.
void releaseDictionary();

// Word number of exactly these bytes, 0 when not found.
int findWord(const uint8_t* w, int len);

// Longest dictionary word of at least AFFIX_FLOOR + 1 bytes that is a proper
// prefix (suffix) of w; 0 when none. Its length comes from wordText().
int findLongestPrefix(const uint8_t* w, int len);
int findLongestSuffix(const uint8_t* w, int len);

// Text and length of entered word n (1 <= n < nextFreeNumber()); nullptr
// and length 0 for any other n.
const uint8_t* wordText(int n, int* len);

// One more than the last entered word number (1 when empty).
int nextFreeNumber();

}  // namespace kelvra
