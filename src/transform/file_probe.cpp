/*
 * Samples an input and turns counts of dictionary words, odd bytes, punctuation and line ends into
 * transform flags. One scanner runs over all samples, so its counters add up and its current byte,
 * previous byte and unfinished word carry over each seek. The thresholds are then applied in
 * order, later ones relying on flags already cleared.
 */
#include "transform/file_probe.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/build_setting.h"
#include "base/transform_flags.h"

namespace kelvra {

namespace {

constexpr int kWordBufferSize = 1023;

// Counters and scanner state of one probe.
class ProbeScanner {
 public:
  ProbeScanner(SourceReader& in, const WordList& words) : in_(in), words_(words) {}

  // Runs n steps; false once the end of the file has stopped the scan.
  bool scan(int64_t n) {
    for (int64_t k = 0; k < n; k++) {
      if (cur_ < 0) return false;
      step();
    }
    return cur_ >= 0;
  }

  int wordHits = 0, oddBytes = 0, punctAfterLetter = 0, punctAfterOther = 0;
  int letterJoins = 0, otherBreaks = 0, indentedLines = 0;

 private:
  void lookUpWord() {
    if (wordLength_ >= 3 && words_.findWord(word_, wordLength_) != 0) wordHits++;
    wordLength_ = 0;
  }

  void step() {
    if ((cur_ < 32 && cur_ != 9 && cur_ != 10 && cur_ != 13) || cur_ >= 128) oddBytes++;
    if (isLetter(cur_)) {
      word_[wordLength_++] = static_cast<uint8_t>(toLower(cur_));
      prev_ = toLower(cur_);
      // Looking up a full buffer also empties it, which keeps the next letter's index in bounds.
      if (wordLength_ == kWordBufferSize) lookUpWord();
      cur_ = in_.get();
      return;
    }
    lookUpWord();
    // prev_ is left alone here, so after CR LF the test below still sees the byte before the CR.
    if (cur_ == 13) cur_ = in_.get();
    if (cur_ == 10) {
      int t = in_.get();
      if (t == 32) {
        t = in_.get();
        if (t != 32) indentedLines++;  // the end of the file is not a space
      }
      if (isLower(toLower(prev_)) && isLower(toLower(t))) {
        letterJoins++;
      } else {
        otherBreaks++;
      }
      prev_ = 10;
      cur_ = in_.get();
      return;
    }
    if (cur_ > 32) {
      if (isLetter(prev_)) {
        punctAfterLetter++;
      } else {
        punctAfterOther++;
      }
    }
    prev_ = cur_;
    cur_ = in_.get();
  }

  SourceReader& in_;
  const WordList& words_;
  int cur_ = 32;
  int prev_ = 0;
  uint8_t word_[kWordBufferSize];
  int wordLength_ = 0;
};

}  // namespace

int probeFileType(Source& source, const WordList& words, int sampleLength, int sampleCount) {
  int flags = DEFAULT_TRANSFORM_FLAGS;
  const int64_t len = source.size();
  int64_t n = sampleLength;
  int64_t samples = sampleCount;
  int64_t step;
  // Otherwise the last sample ends within the file: with len 100000, n 4096 and 10 samples, step
  // is 9590 and the last starts at 95900.
  if (len - n < n * samples) {
    samples = 1;
    n = len;
    step = 0;
  } else {
    step = (len - n) / samples;
  }

  SourceReader in(&source, 0, len);
  ProbeScanner s(in, words);
  for (int64_t i = 1; i <= samples; i++) {
    in.seek(i * step);
    if (!s.scan(n)) break;
  }

  int64_t total = n * samples;
  // Doubles the thresholds for a single sample: 30000 bytes then need 400 word hits, not 200.
  if (samples == 1) total *= 2;
  if (kIsKelvraCC) {
    if (s.wordHits < total / 120) flags &= ~MODE_WORDS;
  } else {
    if (s.wordHits < total / 150 || s.oddBytes > total / 150) flags &= ~MODE_WORDS;
  }
  if (!(flags & MODE_WORDS) && s.oddBytes > total / 15) flags &= ~(MODE_PUNCT | MODE_TEXT);
  if (2 * s.punctAfterLetter < 3 * s.punctAfterOther) flags &= ~MODE_PUNCT;
  const int joins = s.letterJoins;
  // Testing for fewer than 256 joins first also keeps zero out of the division.
  if (joins < 256 || joins > 5120 || s.otherBreaks / joins > 3) flags &= ~MODE_LINEBREAKS;
  // Can turn line breaks back on: 1000 joins and 5500 other breaks give 5, cleared above but
  // accepted here with over 1000 indented lines.
  if (joins > 256 && joins < 5120 && s.otherBreaks / joins < 6 && s.indentedLines > 1000) {
    flags |= MODE_LINEBREAKS | MODE_INDENT;
  }
  if (!(flags & MODE_WORDS)) flags &= ~MODE_PUNCT;

  return flags;
}

}  // namespace kelvra
