#include "transform/dictionary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/coding_state.h"
#include "predictor/fatal.h"
#include "transform/code_tables.h"

namespace kelvra {

namespace {

constexpr int HASH_BITS = 20;
constexpr uint32_t HASH_MASK = (1u << HASH_BITS) - 1;
constexpr int MAX_TOKEN = 255;  // lengths are kept in one byte

struct Dictionary {
  uint8_t* store = nullptr;        // word texts, each zero-ended, 4-aligned
  int64_t storeSize = 0;
  int32_t* wordStart = nullptr;    // WORD_CAPACITY + 1 entries
  uint8_t* wordLength = nullptr;   // WORD_CAPACITY + 1 entries
  int32_t* hashTable = nullptr;    // 2^20 slots, 0 = empty
  int nextFree = 1;
  int lastEntered = 0;
};

Dictionary dict;

inline uint32_t slotFor(uint32_t h20, int len, int probe) {
  static constexpr uint32_t kStride[3] = {0, 37, 1369};
  return (h20 + kStride[probe] * static_cast<uint32_t>(len)) & HASH_MASK;
}

inline uint32_t hashBytes(const uint8_t* w, int len) {
  uint32_t h = 0;
  for (int i = 0; i < len; i++) h = h * 23 + w[i];
  return h;
}

inline bool sameWord(int n, const uint8_t* w, int len) {
  return dict.wordLength[n] == len &&
         std::memcmp(dict.store + dict.wordStart[n], w, len) == 0;
}

// The three-slot search shared by every lookup: stops at the first empty
// slot; numbers of WORD_CAPACITY or more count as not found.
int probe(uint32_t h, const uint8_t* w, int len) {
  if (dict.hashTable == nullptr || len > MAX_TOKEN) return 0;
  uint32_t h20 = h & HASH_MASK;
  for (int k = 0; k < 3; k++) {
    int n = dict.hashTable[slotFor(h20, len, k)];
    if (n == 0) return 0;
    if (sameWord(n, w, len)) return n < WORD_CAPACITY ? n : 0;
  }
  return 0;
}

// Enters the token just copied to the store at `start` under the next free
// number. Returns false when all three probe slots are taken.
bool enterToken(int64_t start, int len) {
  int n = dict.nextFree;
  dict.wordStart[n] = static_cast<int32_t>(start);
  dict.wordLength[n] = static_cast<uint8_t>(len);
  uint32_t h20 = hashBytes(dict.store + start, len) & HASH_MASK;
  for (int k = 0; k < 3; k++) {
    int32_t& slot = dict.hashTable[slotFor(h20, len, k)];
    if (slot == 0) {
      slot = n;
      dict.lastEntered = n;
      dict.nextFree = n + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

void releaseDictionary() {
  std::free(dict.store);
  std::free(dict.wordStart);
  std::free(dict.wordLength);
  std::free(dict.hashTable);
  dict = Dictionary();
}

bool loadDictionary(const char* path) {
  releaseDictionary();
  dict.hashTable =
      static_cast<int32_t*>(std::calloc(size_t{1} << HASH_BITS, sizeof(int32_t)));
  if (dict.hashTable == nullptr) fatalExit("Not enough memory!\n", 1);

  std::printf("- loading dictionary %s\n", path);
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::printf("Can't open dictionary %s\n", path);
    return false;
  }
  std::fseek(f, 0, SEEK_END);
  long fileLength = std::ftell(f);
  if (fileLength < 0) fileLength = 0;
  std::fseek(f, 0, SEEK_SET);

  // Each token of length L takes 4 * floor(L / 4) + 4 store bytes and at
  // least L + 1 file bytes, so four bytes per file byte always suffice (a
  // file of nothing but line ends gives one empty token per byte).
  dict.storeSize = 4 * static_cast<int64_t>(fileLength) + 4;
  dict.store = static_cast<uint8_t*>(std::calloc(dict.storeSize, 1));
  if (dict.store == nullptr) fatalExit("Not enough memory!\n", 1);

  dict.nextFree = 1;
  dict.wordStart = static_cast<int32_t*>(
      std::calloc(WORD_CAPACITY + 1, sizeof(int32_t)));
  dict.wordLength = static_cast<uint8_t*>(std::calloc(WORD_CAPACITY + 1, 1));
  if (dict.wordStart == nullptr || dict.wordLength == nullptr) {
    std::fclose(f);
    return false;
  }

  int collisions = 0;
  int64_t pos = 0;  // store position of the token being read
  int len = 0;      // its length so far (counts past MAX_TOKEN too)
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) break;  // a last token without an ending byte is dropped
    if (c > 32) {
      if (len < MAX_TOKEN + 1 && pos + len < dict.storeSize) dict.store[pos + len] = c;
      len++;
      continue;
    }
    if (c == 13) std::getc(f);  // CR LF counts as one ending
    if (len > MAX_TOKEN) {
      // Too long for its one-byte length: left out, and it takes no number.
      int64_t touched = dict.storeSize - pos < MAX_TOKEN + 1 ? dict.storeSize - pos : MAX_TOKEN + 1;
      std::memset(dict.store + pos, 0, touched);
      len = 0;
      continue;
    }
    dict.store[pos + len] = 0;
    if (!enterToken(pos, len)) collisions++;
    pos += 4 * (len / 4) + 4;
    len = 0;
    if (dict.nextFree > WORD_CAPACITY) {
      dict.nextFree = WORD_CAPACITY;
      break;
    }
  }
  if (collisions >= 2) std::printf("warning: hash collisions=%d\n", collisions);
  std::fclose(f);
  std::printf("- loaded dictionary %d/%d words\n", dict.nextFree, WORD_CAPACITY);
  buildCodeTables(codingState.transformFlags);
  return true;
}

int findWord(const uint8_t* w, int len) {
  if (len < 0) return 0;
  return probe(hashBytes(w, len), w, len);
}

int findLongestPrefix(const uint8_t* w, int len) {
  if (len <= AFFIX_FLOOR + 1) return 0;
  int best = 0;
  uint32_t h = hashBytes(w, AFFIX_FLOOR);
  int top = len - 1 < MAX_TOKEN ? len - 1 : MAX_TOKEN;  // longer never match
  for (int i = AFFIX_FLOOR + 1; i <= top; i++) {
    h = h * 23 + w[i - 1];
    int n = probe(h, w, i);
    if (n != 0) best = n;
  }
  return best;
}

int findLongestSuffix(const uint8_t* w, int len) {
  if (len <= AFFIX_FLOOR + 1) return 0;
  // suffixHash[i] is the hash of the last i bytes: prepending byte b to a
  // run of i - 1 bytes adds b * 23^(i-1).
  uint32_t h = 0;
  uint32_t power = 1;
  uint32_t suffixHash[MAX_TOKEN + 1];
  int top = len - 1 < MAX_TOKEN ? len - 1 : MAX_TOKEN;  // longer never match
  for (int i = 1; i <= top; i++) {
    h += w[len - i] * power;
    power *= 23;
    suffixHash[i] = h;
  }
  for (int i = top; i >= AFFIX_FLOOR + 1; i--) {
    int n = probe(suffixHash[i], w + len - i, i);
    if (n != 0) return n;
  }
  return 0;
}

const uint8_t* wordText(int n, int* len) {
  if (dict.store == nullptr || n < 1 || n > dict.lastEntered) {
    *len = 0;
    return nullptr;
  }
  *len = dict.wordLength[n];
  return dict.store + dict.wordStart[n];
}

int nextFreeNumber() { return dict.nextFree; }

}  // namespace kelvra
