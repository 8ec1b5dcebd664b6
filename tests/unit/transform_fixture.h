// Shared helpers for the word transform tests: a small dictionary the test
// writes itself, and members coded through the drivers onto a recording
// sink and decoded back from it (the transform without the coder).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "transform/byte_io.h"
#include "transform/coded_bytes.h"
#include "transform/compress_driver.h"
#include "transform/decompress_driver.h"
#include "transform/dictionary.h"
#include "transform/driver_state.h"
#include "transform/side_coder.h"

namespace kelvra {
namespace testing_support {

// Writes one word per line (LF) and loads the list; word i has number i + 1.
inline void loadWords(const std::vector<std::string>& words) {
  std::string path = ::testing::TempDir() + "kelvra_words_" + std::to_string(getpid()) + ".dic";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (const std::string& w : words) std::fprintf(f, "%s\n", w.c_str());
  std::fclose(f);
  ::testing::internal::CaptureStdout();
  bool ok = loadDictionary(path.c_str());
  ::testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  ASSERT_TRUE(ok);
}

// The words most tests use: the first 64 take one codeword byte each.
inline std::vector<std::string> sampleWords() {
  return {"the", "of", "and", "to", "in", "is", "was", "that", "it", "for",
          "sunflower", "flowers", "house", "there", "which", "their", "quick",
          "brown", "jumps", "over", "lazy", "dog", "line", "break", "text",
          "words", "word", "running", "wrapped", "hello", "world", "kelvra"};
}

struct Member {
  std::string data;
  int flags;
};

// Codes the members in order through the compression driver onto a
// recording sink; the side stream (and its length) go to side.
inline std::vector<uint8_t> recordMembers(const std::vector<Member>& members, std::FILE* side) {
  resetDriverState();
  startSideCoder();
  std::vector<uint8_t> coded;
  CodedByteSink sink;
  sink.record = &coded;
  ::testing::internal::CaptureStdout();
  for (const Member& m : members) {
    InputSource in = InputSource::fromMemory(reinterpret_cast<const uint8_t*>(m.data.data()),
                                             static_cast<int64_t>(m.data.size()));
    compressMemberTo(sink, in, static_cast<int>(m.data.size()), m.flags);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(finishSideStream(side));
  return coded;
}

// Decodes members of the given lengths from recorded bytes.
inline std::vector<std::string> replayMembers(const std::vector<uint8_t>& coded,
                                              const std::vector<int>& lengths, std::FILE* side) {
  resetDriverState();
  openSideStream(side);
  CodedByteSource source;
  source.replay = &coded;
  std::vector<std::string> out;
  ::testing::internal::CaptureStdout();
  for (int length : lengths) {
    std::vector<uint8_t> bytes;
    OutputSink sink = OutputSink::toMemory(&bytes);
    decompressMemberFrom(source, sink, length);
    out.emplace_back(bytes.begin(), bytes.end());
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(source.next, coded.size()) << "coded bytes left over or missing";
  return out;
}

// Codes one member and decodes it back.
inline std::string transformRoundTrip(const std::string& data, int flags) {
  std::FILE* side = std::tmpfile();
  std::vector<uint8_t> coded = recordMembers({{data, flags}}, side);
  std::string back = replayMembers(coded, {static_cast<int>(data.size())}, side)[0];
  std::fclose(side);
  return back;
}

// The coded bytes of one member, mode byte included, side stream dropped.
inline std::vector<uint8_t> codedBytes(const std::string& data, int flags) {
  std::FILE* side = std::tmpfile();
  std::vector<uint8_t> coded = recordMembers({{data, flags}}, side);
  std::fclose(side);
  return coded;
}

}  // namespace testing_support
}  // namespace kelvra
