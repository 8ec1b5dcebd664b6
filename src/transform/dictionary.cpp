#include "transform/dictionary.h"

#include <cstring>

#include "base/crc32.h"

namespace kelvra {

namespace {

constexpr int HASH_BITS = 20;
constexpr uint32_t HASH_MASK = (1u << HASH_BITS) - 1;
constexpr int MAX_TOKEN = 255;  // lengths are kept in one byte

inline uint32_t slotFor(uint32_t h20, int len, int probe) {
  static constexpr uint32_t kStride[3] = {0, 37, 1369};
  return (h20 + kStride[probe] * static_cast<uint32_t>(len)) & HASH_MASK;
}

inline uint32_t hashBytes(const uint8_t* w, int len) {
  uint32_t h = 0;
  for (int i = 0; i < len; i++) h = h * 23 + w[i];
  return h;
}

}  // namespace

bool WordList::sameWord(int n, const uint8_t* w, int len) const {
  const size_t i = static_cast<size_t>(n);
  return wordLength_[i] == len &&
         std::memcmp(store_.data() + wordStart_[i], w, static_cast<size_t>(len)) == 0;
}

// The three-slot search shared by every lookup: stops at the first empty
// slot; numbers of WORD_CAPACITY or more count as not found.
int WordList::probe(uint32_t h, const uint8_t* w, int len) const {
  if (hashTable_.empty() || len > MAX_TOKEN) return 0;
  uint32_t h20 = h & HASH_MASK;
  for (int k = 0; k < 3; k++) {
    int n = hashTable_[slotFor(h20, len, k)];
    if (n == 0) return 0;
    if (sameWord(n, w, len)) return n < WORD_CAPACITY ? n : 0;
  }
  return 0;
}

// Enters the token just copied to the store at `start` under the next free
// number. Returns false when all three probe slots are taken.
bool WordList::enterToken(int64_t start, int len) {
  int n = nextFree_;
  wordStart_[static_cast<size_t>(n)] = static_cast<int32_t>(start);
  wordLength_[static_cast<size_t>(n)] = static_cast<uint8_t>(len);
  uint32_t h20 = hashBytes(store_.data() + start, len) & HASH_MASK;
  for (int k = 0; k < 3; k++) {
    int32_t& slot = hashTable_[slotFor(h20, len, k)];
    if (slot == 0) {
      slot = n;
      lastEntered_ = n;
      nextFree_ = n + 1;
      return true;
    }
  }
  return false;
}

bool WordList::load(Source& source) {
  *this = WordList();
  hashTable_.assign(size_t{1} << HASH_BITS, 0);
  const int64_t fileLength = source.size() < 0 ? 0 : source.size();

  // Each token of length L takes 4 * floor(L / 4) + 4 store bytes and at
  // least L + 1 file bytes, so four bytes per file byte always suffice (a
  // file of nothing but line ends gives one empty token per byte).
  const int64_t storeSize = 4 * fileLength + 4;
  store_.assign(static_cast<size_t>(storeSize), 0);
  wordStart_.assign(WORD_CAPACITY + 1, 0);
  wordLength_.assign(WORD_CAPACITY + 1, 0);

  SourceReader in(&source, 0, fileLength);
  int64_t pos = 0;  // store position of the token being read
  int len = 0;      // its length so far (counts past MAX_TOKEN too)
  for (;;) {
    int c = in.get();
    if (c < 0) break;  // a last token without an ending byte is dropped
    if (c > 32) {
      if (len < MAX_TOKEN + 1 && pos + len < storeSize) {
        store_[static_cast<size_t>(pos + len)] = static_cast<uint8_t>(c);
      }
      len++;
      continue;
    }
    if (c == 13) in.get();  // CR LF counts as one ending
    if (len > MAX_TOKEN) {
      // Too long for its one-byte length: left out, and it takes no number.
      int64_t touched = storeSize - pos < MAX_TOKEN + 1 ? storeSize - pos : MAX_TOKEN + 1;
      std::memset(store_.data() + pos, 0, static_cast<size_t>(touched));
      len = 0;
      continue;
    }
    store_[static_cast<size_t>(pos + len)] = 0;
    if (!enterToken(pos, len)) collisions_++;
    pos += 4 * (len / 4) + 4;
    len = 0;
    if (nextFree_ > WORD_CAPACITY) {
      nextFree_ = WORD_CAPACITY;
      break;
    }
  }
  if (in.failed()) return false;
  // The whole file, also what the token scan stopped short of.
  Crc32 crc;
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t at = 0; at < fileLength;) {
    const int64_t got = source.readAt(at, chunk.data(), static_cast<int64_t>(chunk.size()));
    if (got <= 0) return false;
    crc.update(chunk.data(), static_cast<size_t>(got));
    at += got;
  }
  fileCrc_ = crc.value();
  return true;
}

int WordList::findWord(const uint8_t* w, int len) const {
  if (len < 0) return 0;
  return probe(hashBytes(w, len), w, len);
}

int WordList::findLongestPrefix(const uint8_t* w, int len) const {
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

int WordList::findLongestSuffix(const uint8_t* w, int len) const {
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

const uint8_t* WordList::wordText(int n, int* len) const {
  if (store_.empty() || n < 1 || n > lastEntered_) {
    *len = 0;
    return nullptr;
  }
  *len = wordLength_[static_cast<size_t>(n)];
  return store_.data() + wordStart_[static_cast<size_t>(n)];
}

}  // namespace kelvra
