// The shipped word list decides which files get word replacement: ordinary
// English prose must, binary data must not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/file_probe.h"
#include "transform/dictionary.h"
#include "base/transform_flags.h"

namespace kelvra {
namespace {

const char* const kProse =
    "When the last of the visitors had gone, the keeper climbed the narrow "
    "stairs to the lamp room and sat for a while by the window. Below him the "
    "town was settling into the evening: shutters were closed, a dog barked "
    "somewhere near the market, and the smell of bread drifted up from the "
    "bakery on the corner. He thought about the letter he had received that "
    "morning, which asked whether he would consider leaving the light after "
    "so many years, and he found that he did not know what to answer. The "
    "sea had been his companion for most of his life, and although it was "
    "often cruel, it had never once been dull.\n";

int probeBytes(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  int flags = probeFileType(f, 10240, 5);
  std::fclose(f);
  return flags;
}

class ShippedWordListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(KELVRA_SOURCE_DIR) + "/data/kelvra.dic";
    testing::internal::CaptureStdout();
    bool loaded = loadDictionary(path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << path;
  }
  void TearDown() override { releaseDictionary(); }
};

TEST_F(ShippedWordListTest, EnglishProseGetsWordReplacement) {
  EXPECT_TRUE(probeBytes(kProse) & MODE_WORDS);
  EXPECT_TRUE(probeBytes(std::string(kProse) + kProse + kProse) & MODE_WORDS);
}

TEST_F(ShippedWordListTest, BinaryDataDoesNot) {
  std::string data;
  uint32_t x = 7;
  for (int i = 0; i < 20000; i++) {
    x = x * 1664525u + 1013904223u;
    data.push_back(static_cast<char>(x >> 24));
  }
  EXPECT_FALSE(probeBytes(data) & MODE_WORDS);
  EXPECT_FALSE(probeBytes(std::string(4000, '\0')) & MODE_WORDS);
}

}  // namespace
}  // namespace kelvra
