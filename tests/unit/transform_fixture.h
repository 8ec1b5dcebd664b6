// Shared helpers for the word transform tests: small word lists the tests
// make themselves, members coded through the drivers onto a recording sink
// and decoded back from it (the transform without the coder), and whole
// archives written and read through the public API with the shipped list.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "base/fault.h"
#include "kelvra/kelvra.h"
#include "transform/byte_io.h"
#include "transform/coded_bytes.h"
#include "transform/compress_driver.h"
#include "transform/decompress_driver.h"
#include "transform/dictionary.h"
#include "transform/transform_state.h"

namespace kelvra {
namespace testing_support {

// A word list of these words, one per line (LF); word i has number i + 1.
inline WordList wordListOf(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  MemorySource source(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  WordList list;
  EXPECT_TRUE(list.load(source));
  return list;
}

// The words most tests use: the first 64 take one codeword byte each.
inline std::vector<std::string> sampleWords() {
  return {"the",   "of",    "and",       "to",      "in",      "is",    "was",   "that",
          "it",    "for",   "sunflower", "flowers", "house",   "there", "which", "their",
          "quick", "brown", "jumps",     "over",    "lazy",    "dog",   "line",  "break",
          "text",  "words", "word",      "running", "wrapped", "hello", "world", "kelvra"};
}

// The sample words as one list, loaded once and shared: a list never changes.
inline const WordList& sampleWordList() {
  static const WordList list = wordListOf(sampleWords());
  return list;
}

struct Member {
  std::string data;
  int flags;
};

// Codes the members in order through the compression driver onto a
// recording sink, as one run; the side stream goes to side.
inline std::vector<uint8_t> recordMembers(const WordList& words, const std::vector<Member>& members,
                                          std::vector<uint8_t>* side) {
  CodingState state;
  TransformState t(state, words);
  std::vector<uint8_t> coded;
  CodedByteSink sink;
  sink.t = &t;
  sink.record = &coded;
  for (const Member& m : members) {
    InputSource in(reinterpret_cast<const uint8_t*>(m.data.data()),
                   static_cast<int64_t>(m.data.size()));
    compressMemberTo(sink, in, static_cast<int>(m.data.size()), m.flags);
  }
  *side = t.sideEncoder.finish();
  return coded;
}

// Decodes members of the given lengths from recorded bytes and a side
// stream (empty: none, as in an archive whose stored length is 0).
inline std::vector<std::string> replayMembers(const WordList& words,
                                              const std::vector<uint8_t>& coded,
                                              const std::vector<int>& lengths,
                                              const std::vector<uint8_t>& side) {
  CodingState state;
  TransformState t(state, words);
  if (!side.empty()) {
    EXPECT_TRUE(t.sideDecoder.open(side));
  }
  CodedByteSource source;
  source.t = &t;
  source.replay = &coded;
  std::vector<std::string> out;
  for (int length : lengths) {
    std::vector<uint8_t> bytes;
    VectorSink vector(&bytes);
    SinkWriter writer(&vector);
    OutputSink sink;
    sink.writer = &writer;
    EXPECT_EQ(decompressMemberFrom(source, sink, length), Fault::kNone);
    EXPECT_TRUE(writer.flush());
    out.emplace_back(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(source.next, coded.size()) << "coded bytes left over or missing";
  return out;
}

// Codes one member and decodes it back.
inline std::string transformRoundTrip(const WordList& words, const std::string& data, int flags) {
  std::vector<uint8_t> side;
  std::vector<uint8_t> coded = recordMembers(words, {{data, flags}}, &side);
  return replayMembers(words, coded, {static_cast<int>(data.size())}, side)[0];
}
inline std::string transformRoundTrip(const std::string& data, int flags) {
  return transformRoundTrip(sampleWordList(), data, flags);
}

// The coded bytes of one member, mode byte included, side stream dropped.
inline std::vector<uint8_t> codedBytes(const std::string& data, int flags) {
  std::vector<uint8_t> side;
  return recordMembers(sampleWordList(), {{data, flags}}, &side);
}

// The shipped word list through the public loader, loaded once; null (and
// a failure) when it cannot be read.
inline std::shared_ptr<const Dictionary> shippedDictionary() {
  static const std::shared_ptr<const Dictionary> dictionary = [] {
    std::shared_ptr<const Dictionary> d;
    Status s = Dictionary::load(std::string(KELVRA_SOURCE_DIR) + "/data/kelvra.dic", &d);
    EXPECT_TRUE(s.ok()) << s.message();
    return d;
  }();
  return dictionary;
}

struct NamedBytes {
  std::string name;
  std::string data;
};

// A whole archive of these members, written through the public API (at
// level 0 unless told otherwise: the inputs of tests are small).
inline std::vector<uint8_t> archiveOf(
    const std::vector<NamedBytes>& members, const Options& options = Options{.level = 0},
    std::shared_ptr<const Dictionary> dictionary = shippedDictionary()) {
  ArchiveWriter writer(options, dictionary);
  for (const NamedBytes& m : members) {
    Status s = writer.addBuffer(m.name, m.data.data(), m.data.size());
    EXPECT_TRUE(s.ok()) << s.message();
  }
  MemorySink sink;
  Status s = writer.write(sink);
  EXPECT_TRUE(s.ok()) << s.message();
  return sink.bytes;
}

// The little-endian side-stream length stored at the end of an archive.
inline uint32_t storedSideLength(const std::vector<uint8_t>& archive) {
  const size_t n = archive.size();
  return static_cast<uint32_t>(archive[n - 4]) | static_cast<uint32_t>(archive[n - 3]) << 8 |
         static_cast<uint32_t>(archive[n - 2]) << 16 | static_cast<uint32_t>(archive[n - 1]) << 24;
}

}  // namespace testing_support
}  // namespace kelvra
