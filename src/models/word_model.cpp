/*
 * Turns the history of words and whitespace-separated tokens into contexts for one whole-token
 * slot and twelve run slots. At each byte boundary the last byte is folded into the hashes, the
 * hashes are combined into thirteen contexts, and each slot is pointed at its own; the byte's
 * remaining bits reuse that selection. Prefetching runs the same calculation on a copy, so it
 * arrives at the same contexts without changing the model. The two lengths live in the shared
 * coding state, where the mixer also reads them.
 */
#include "models/word_model.h"

#include "base/ascii.h"
#include "base/build_setting.h"

namespace kelvra {

namespace {

// Index bits of run slots 0..11 above the level.
// Index bits above the level of the whole-token slot and of the run slots.
constexpr int WHOLE_TOKEN_BITS = 11;
constexpr int SLOT_BITS[12] = {13, 13, 13, 12, 12, 12, 11, 11, 11, 12, 13, 12};

// Text weights (times 1/2) of the whole-token slot and run slots 0..10.
constexpr uint32_t TEXT_WEIGHT_CC[12] = {5, 5, 8, 8, 6, 5, 5, 5, 5, 5, 5, 5};
constexpr uint32_t TEXT_WEIGHT_PLAIN[12] = {6, 6, 10, 10, 8, 6, 4, 6, 6, 4, 4, 4};

}  // namespace

uint64_t WordModel::tableBytes(int memLevel) {
  // Must add up the same sizes the constructor creates, slot for slot.
  uint64_t bytes = ContextSlot::bytesFor(memLevel + WHOLE_TOKEN_BITS);
  for (int i = 0; i < 12; i++) bytes += RunContextSlot::bytesFor(memLevel + SLOT_BITS[i]);
  return bytes;
}

WordModel::WordModel(CodingState& state, int memLevel) : s_(state) {
  whole_.create(s_, memLevel + WHOLE_TOKEN_BITS);
  for (int i = 0; i < 12; i++) slot_[i].create(s_, memLevel + SLOT_BITS[i]);
  s_.wordLength = 0;
  s_.tokenLength = 0;
}

void WordModel::readByte(Hashes* h, int c) const {
  const auto& rt = s_.randomTable;

  if (c > 32) {
    int t = h->tokenLength;
    h->tokenLength = t + 1;
    uint32_t t0 = h->token[0];
    // Mixes in the length before this byte, so position counts; it wraps at 256, a length of 300
    // indexing entry 44.
    h->token[0] = t0 ^ (rt[2][c] + rt[3][t & 255] + rt[0][t0 & 255] + rt[1][(t0 >> 8) & 255]);
  } else if (h->token[0] != 0) {
    // A run of separators shifts the history only once, because the current hash is already 0 at
    // the second one.
    for (int i = 5; i >= 1; i--) h->token[i] = h->token[i - 1];
    h->token[0] = 0;
    h->tokenLength = 0;
  }

  if (isLetter(c) || c >= 128) {
    int w = h->wordLength;
    h->wordLength = w + 1;
    uint32_t w0 = h->word[0];
    h->word[0] = (rt[1][toLower(c)] + rt[2][w & 255] + rt[0][w0 & 255]) ^ w0;
  } else {
    h->wordLength = 0;
    // Unlike tokens, every non-word byte shifts. After "a, b" the hash of "a" is in word[2] and
    // word[1] is 0, since comma and space each moved it.
    for (int i = 5; i >= 1; i--) h->word[i] = h->word[i - 1];
    h->word[0] = 0;
  }
}

void WordModel::byteContexts(const Hashes& h, uint32_t context[13]) {
  const uint32_t* T = h.token;
  const uint32_t* W = h.word;
  const uint32_t c[13] = {
      T[1] - T[0],        T[1] + T[2] - T[0], T[3] + T[1] - T[0], T[3] + T[2] - T[0], T[2] - T[0],
      T[3] - T[0],        T[4] - T[0],        T[5] - T[0],        0u - W[0],          W[1] - W[0],
      W[1] + W[2] - W[0], W[2] - W[0],        0u - T[0],
  };
  // Entries 0..7 come from tokens, 8..11 from words; the unsigned differences wrap.
  for (int i = 0; i < 13; i++) context[i] = c[i];
}

WordModel::Hashes WordModel::currentHashes() const {
  Hashes h;
  for (int i = 0; i < 6; i++) {
    h.token[i] = token_[i];
    h.word[i] = word_[i];
  }
  h.tokenLength = s_.tokenLength;
  h.wordLength = s_.wordLength;
  return h;
}

void WordModel::prefetchContexts() const {
  Hashes h = currentHashes();
  readByte(&h, s_.byteBack(1));
  uint32_t context[13];
  byteContexts(h, context);
  whole_.prefetch(context[12]);
  for (int i = 0; i < 12; i++) slot_[i].prefetch(context[i]);
}

void WordModel::step() {
  CodingState& s = s_;
  if (s.bitCount == 0) {
    Hashes h = currentHashes();
    readByte(&h, s_.byteBack(1));
    for (int i = 0; i < 6; i++) {
      token_[i] = h.token[i];
      word_[i] = h.word[i];
    }
    s.tokenLength = h.tokenLength;
    s.wordLength = h.wordLength;
    uint32_t context[13];
    byteContexts(h, context);
    whole_.setContext(context[12]);
    for (int i = 0; i < 12; i++) slot_[i].setContext(context[i]);
  }

  BitInputs in(s_);
  if (s.textMode) {
    const uint32_t* weight = kIsKelvraCC ? TEXT_WEIGHT_CC : TEXT_WEIGHT_PLAIN;
    whole_.addScaledInput(in, weight[0]);
    for (int i = 0; i <= 10; i++) slot_[i].addScaledInput(in, weight[i + 1]);
    // Shares slot 10's input pair, keeping the total at twelve.
    slot_[11].addToLastInput(in);
  } else {
    whole_.addInput(in);
    for (int i = 0; i <= 5; i++) slot_[i].addInput(in);
    for (int i = 6; i <= 9; i++) slot_[i].addScaledInput(in, 1);
    // Slots 10 and 11 give no input here, so an empty pair fills the twelfth place after 1 + 6 +
    // 4.
    in.append(0, 0);
  }
}

void WordModel::reset() {
  for (int i = 0; i < 6; i++) {
    token_[i] = 0;
    word_[i] = 0;
  }
  s_.wordLength = 0;
  s_.tokenLength = 0;
  whole_.reset();
  for (RunContextSlot& slot : slot_) slot.reset();
}

void WordModel::settle() {
  // One batch serves all the slots, so their order decides which draws each gets.
  LagRandom::Batch draws(s_.rng);
  whole_.settle(draws);
  for (RunContextSlot& slot : slot_) slot.settle(draws);
}

}  // namespace kelvra
