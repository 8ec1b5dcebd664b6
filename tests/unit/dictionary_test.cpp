// Word numbering, lookups and limits of the dictionary loader.
#include "transform/dictionary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvra {
namespace {

class DictionaryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    releaseDictionary();
    std::remove(path_.c_str());
  }
  // Writes bytes to a file and loads it; returns what was printed.
  std::string load(const std::string& bytes) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    testing::internal::CaptureStdout();
    loaded_ = loadDictionary(path_.c_str());
    return testing::internal::GetCapturedStdout();
  }
  static int find(const std::string& w) {
    return findWord(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int>(w.size()));
  }
  static std::string text(int n) {
    int len = 0;
    const uint8_t* p = wordText(n, &len);
    return p == nullptr ? std::string("<none>") : std::string(reinterpret_cast<const char*>(p), len);
  }
  std::string path_ = ::testing::TempDir() + "kelvra_dictionary_test_" + std::to_string(getpid()) + ".dic";
  bool loaded_ = false;
};

TEST_F(DictionaryTest, TokenRulesGiveTheListedNumbers) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> words;  // expected words 1, 2, ... in order
  };
  const Case cases[] = {
      {"lf", "the\nof\nand\n", {"the", "of", "and"}},
      {"crlf", "the\r\nof\r\nand\r\n", {"the", "of", "and"}},
      {"double space gives empty token", std::string("a  b\n"), {"a", "", "b"}},
      {"last word without line end", "the\nof", {"the"}},
      {"cr eats the next byte", "ab\rcd\n", {"ab", "d"}},
      {"tab and control bytes end tokens", std::string("x\ty\x01z\n"), {"x", "y", "z"}},
      {"high bytes belong to tokens", "caf\xc3\xa9\n", {"caf\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.file);
    ASSERT_TRUE(loaded_);
    EXPECT_EQ(nextFreeNumber(), static_cast<int>(c.words.size()) + 1);
    for (size_t i = 0; i < c.words.size(); i++) {
      EXPECT_EQ(text(static_cast<int>(i) + 1), c.words[i]);
      EXPECT_EQ(find(c.words[i]), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(text(static_cast<int>(c.words.size()) + 1), "<none>");
  }
}

TEST_F(DictionaryTest, MessagesAndEmptyFile) {
  EXPECT_EQ(load(""), "- loading dictionary " + path_ + "\n- loaded dictionary 1/559168 words\n");
  EXPECT_EQ(nextFreeNumber(), 1);
  EXPECT_EQ(find("a"), 0);

  releaseDictionary();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadDictionary("/nonexistent/kelvra.dic"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "- loading dictionary /nonexistent/kelvra.dic\nCan't open dictionary /nonexistent/kelvra.dic\n");
  EXPECT_EQ(find("a"), 0);
}

TEST_F(DictionaryTest, DuplicatesAndBlankLinesCollide) {
  // "the" twice: both numbered, found under the first. Blank lines: the first
  // empty token is entered, each further one finds its only slot taken, and
  // its number is taken over by the next token.
  std::string out = load("the\nthe\n\n\n\nof\n");
  EXPECT_NE(out.find("warning: hash collisions=2\n"), std::string::npos) << out;
  EXPECT_EQ(find("the"), 1);
  EXPECT_EQ(text(2), "the");
  EXPECT_EQ(find(""), 3);
  EXPECT_EQ(find("of"), 4);
  EXPECT_EQ(nextFreeNumber(), 5);

  // A single collision is not reported.
  out = load("\n\nx\n");
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(find("x"), 2);
}

TEST_F(DictionaryTest, FileOfLineEndsOnlyStaysInsideTheStore) {
  // Every byte is an empty token taking 4 store bytes: twice the file's
  // length would overflow.
  std::string out = load(std::string(200000, '\n'));
  EXPECT_NE(out.find("warning: hash collisions=199999\n"), std::string::npos);
  EXPECT_EQ(nextFreeNumber(), 2);
  EXPECT_EQ(find(""), 1);
}

TEST_F(DictionaryTest, OverlongTokensTakeNoNumber) {
  std::string file = "alpha\n" + std::string(255, 'x') + "\n" + std::string(256, 'y') + "\n" +
                     std::string(1000, 'z') + "\nomega\n";
  load(file);
  EXPECT_EQ(find("alpha"), 1);
  EXPECT_EQ(find(std::string(255, 'x')), 2);
  EXPECT_EQ(find("omega"), 3);
  EXPECT_EQ(find(std::string(256, 'y')), 0);
  EXPECT_EQ(nextFreeNumber(), 4);
  EXPECT_EQ(text(3), "omega");
}

TEST_F(DictionaryTest, PrefixAndSuffixSearches) {
  load("the\nsunflower\nflowers\nsunfl\nabcde\nabcdefgh\n");
  auto prefix = [](const std::string& w) {
    return findLongestPrefix(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int>(w.size()));
  };
  auto suffix = [](const std::string& w) {
    return findLongestSuffix(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int>(w.size()));
  };
  EXPECT_EQ(prefix("sunflowers"), 2);   // the longest prefix wins over sunfl
  EXPECT_EQ(prefix("sunfls"), 4);       // 6 letters: only a 5-letter prefix
  EXPECT_EQ(prefix("sunfl"), 0);        // never the whole word
  EXPECT_EQ(prefix("thesis"), 0);       // the is below the affix floor
  EXPECT_EQ(prefix("abcdefgh"), 5);     // proper prefixes only
  EXPECT_EQ(suffix("sunflowers"), 3);   // flowers
  EXPECT_EQ(suffix("xabcdefgh"), 6);
  EXPECT_EQ(suffix("abcdefgh"), 0);
  EXPECT_EQ(suffix("xxthe"), 0);
}

TEST_F(DictionaryTest, CapacityStopsReading) {
  // More distinct tokens than there are codewords: reading stops with the
  // next free number at WORD_CAPACITY, and that last word is never found.
  std::string file;
  const int total = WORD_CAPACITY + 60000;  // room for the collisions
  file.reserve(total * 8);
  for (int i = 0; i < total; i++) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "w%d\n", i);
    file += buf;
  }
  std::string out = load(file);
  EXPECT_NE(out.find("- loaded dictionary 559168/559168 words\n"), std::string::npos) << out;
  EXPECT_EQ(nextFreeNumber(), WORD_CAPACITY);
  EXPECT_EQ(find("w0"), 1);
  EXPECT_EQ(find("w" + std::to_string(total - 1)), 0);
  int len = 0;
  EXPECT_NE(wordText(WORD_CAPACITY, &len), nullptr);
}

}  // namespace
}  // namespace kelvra
