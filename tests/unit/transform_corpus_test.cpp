// The word transform alone over the benchmark corpus with the shipped word
// list: flags from the file-type probe, and every text file once more with
// the line-start swap forced on. Skipped when the corpus or the list is
// missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/file_probe.h"
#include "base/transform_flags.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

TEST(TransformCorpus, EveryFileComesBack) {
  const std::string corpus = KELVRA_CORPUS_DIR;
  const std::string words = std::string(KELVRA_SOURCE_DIR) + "/data/kelvra.dic";
  if (!std::filesystem::exists(corpus) || !std::filesystem::exists(words)) {
    GTEST_SKIP() << "corpus or word list missing";
  }
  ::testing::internal::CaptureStdout();
  bool loaded = loadDictionary(words.c_str());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int flags = probeFileType(f, 10240, 5);
    std::string data;
    for (int c; (c = std::getc(f)) != EOF;) data += static_cast<char>(c);
    std::fclose(f);
    if (data.empty()) continue;
    files++;
    std::vector<int> flagSets = {flags};
    if (flags & MODE_TEXT) flagSets.push_back(flags ^ MODE_INDENT);
    for (int fl : flagSets) {
      EXPECT_TRUE(testing_support::transformRoundTrip(data, fl) == data)
          << entry.path() << " flags " << fl;
    }
  }
  EXPECT_GT(files, 0);
  releaseDictionary();
}

}  // namespace
}  // namespace kelvra
