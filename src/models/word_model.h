// WordModel: predicts from whole words and whitespace-separated tokens.
//
// It keeps hashes of the token being read and the five before it (a token
// is a run of bytes above 32) and of the word being read and its history (a
// word is a run of letters, folded to lower case, and bytes of 128 and more).
// One context slot holds the current token alone, twelve run slots combine
// the current token or word with earlier ones. It also maintains the shared
// counters wordLength and tokenLength. It writes twelve inputs per bit,
// weighted up in text.
#pragma once

#include <cstdint>

#include "models/context_slot.h"

namespace kelvra {

class WordModel {
 public:
  WordModel(CodingState& state, int memLevel);
  static uint64_t tableBytes(int memLevel);

  void step();
  // At a byte boundary, before any model has stepped: starts loading the
  // buckets step() is about to select (a hint; no state changes).
  void prefetchContexts() const;
  // At a byte boundary, before step(): the counter updates the slots owe
  // for the byte just completed, in the order step() would make them.
  void settle();
  // Member reset: hashes, lengths and every slot back to zero.
  void reset();

  uint32_t tokenHash(int i) const { return token_[i]; }
  uint32_t wordHash(int i) const { return word_[i]; }

 private:
  CodingState& s_;
  // The token and word hashes with the two shared lengths.
  struct Hashes {
    uint32_t token[6];
    uint32_t word[6];
    int tokenLength;
    int wordLength;
  };
  Hashes currentHashes() const;
  // Moves the hashes on by the completed byte c.
  void readByte(Hashes* h, int c) const;
  // Contexts of run slots 0..11, then that of the whole-token slot.
  static void byteContexts(const Hashes& h, uint32_t context[13]);

  uint32_t token_[6] = {};
  uint32_t word_[6] = {};
  ContextSlot whole_;
  RunContextSlot slot_[12];
};

}  // namespace kelvra
