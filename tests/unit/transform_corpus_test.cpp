// The word transform alone over the benchmark corpus with the shipped word
// list: flags from the file-type probe, and every text file once more with
// the line-start swap forced on. Skipped when the corpus or the list is
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/file_io.h"
#include "base/transform_flags.h"
#include "transform/file_probe.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

TEST(TransformCorpus, EveryFileComesBack) {
  const std::string corpus = KELVRA_CORPUS_DIR;
  const std::string wordsPath = std::string(KELVRA_SOURCE_DIR) + "/data/kelvra.dic";
  if (!std::filesystem::exists(corpus) || !std::filesystem::exists(wordsPath)) {
    GTEST_SKIP() << "corpus or word list missing";
  }
  std::unique_ptr<FileSource> wordFile = FileSource::open(wordsPath);
  ASSERT_NE(wordFile, nullptr);
  WordList words;
  ASSERT_TRUE(words.load(*wordFile));
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::unique_ptr<FileSource> f = FileSource::open(entry.path());
    ASSERT_NE(f, nullptr) << entry.path();
    int flags = probeFileType(*f, words, 10240, 5);
    std::string data(static_cast<size_t>(f->size()), '\0');
    ASSERT_EQ(f->readAt(0, reinterpret_cast<uint8_t*>(data.data()), f->size()), f->size());
    if (data.empty()) continue;
    files++;
    std::vector<int> flagSets = {flags};
    if (flags & MODE_TEXT) flagSets.push_back(flags ^ MODE_INDENT);
    for (int fl : flagSets) {
      EXPECT_TRUE(testing_support::transformRoundTrip(words, data, fl) == data)
          << entry.path() << " flags " << fl;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kelvra
