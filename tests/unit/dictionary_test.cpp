// Word numbering, lookups and limits of the word list, and its loading.
#include "transform/dictionary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

class DictionaryTest : public ::testing::Test {
 protected:
  // Loads the list from these bytes.
  bool load(const std::string& bytes) {
    MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return words_.load(source);
  }
  int find(const std::string& w) const {
    return words_.findWord(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int>(w.size()));
  }
  std::string text(int n) const {
    int len = 0;
    const uint8_t* p = words_.wordText(n, &len);
    return p == nullptr ? std::string("<none>")
                        : std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  }
  WordList words_;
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
    ASSERT_TRUE(load(c.file));  // each load replaces the list before
    EXPECT_EQ(words_.nextFreeNumber(), static_cast<int>(c.words.size()) + 1);
    for (size_t i = 0; i < c.words.size(); i++) {
      EXPECT_EQ(text(static_cast<int>(i) + 1), c.words[i]);
      EXPECT_EQ(find(c.words[i]), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(text(static_cast<int>(c.words.size()) + 1), "<none>");
  }
}

TEST_F(DictionaryTest, EmptyList) {
  EXPECT_EQ(words_.nextFreeNumber(), 1);  // never loaded
  EXPECT_EQ(find("a"), 0);
  EXPECT_EQ(text(1), "<none>");
  ASSERT_TRUE(load(""));
  EXPECT_EQ(words_.nextFreeNumber(), 1);
  EXPECT_EQ(words_.collisions(), 0);
  EXPECT_EQ(find("a"), 0);
  EXPECT_EQ(find(""), 0);
}

// A list that cannot be read in full must not be used: its word numbers
// would not be the ones archives are coded with.
// (A missing file: see api_test.cpp.)
TEST(DictionaryLoad, UnreadableFileIsAFailure) {
  std::shared_ptr<const Dictionary> d;
  Status s = Dictionary::load("/", &d);  // a folder is not a word list
  EXPECT_EQ(s.code(), Status::Code::kNotFound);
  EXPECT_EQ(s.message(), "Can't open dictionary /");
  EXPECT_EQ(d, nullptr);

  // Reads fail after the first bytes.
  class FailingSource : public Source {
   public:
    int64_t size() const override { return 1 << 20; }
    int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
      if (offset > 0) return -1;
      for (int64_t i = 0; i < n; i++)
        static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(i % 4 == 3 ? '\n' : 'a' + i % 26);
      return n / 2;
    }
  } failing;
  WordList words;
  EXPECT_FALSE(words.load(failing));
}

TEST_F(DictionaryTest, DuplicatesAndBlankLinesCollide) {
  // "the" twice: both numbered, found under the first. Blank lines: the first
  // empty token is entered, each further one finds its only slot taken, and
  // its number is taken over by the next token.
  ASSERT_TRUE(load("the\nthe\n\n\n\nof\n"));
  EXPECT_EQ(words_.collisions(), 2);
  EXPECT_EQ(find("the"), 1);
  EXPECT_EQ(text(2), "the");
  EXPECT_EQ(find(""), 3);
  EXPECT_EQ(find("of"), 4);
  EXPECT_EQ(words_.nextFreeNumber(), 5);

  ASSERT_TRUE(load("\n\nx\n"));
  EXPECT_EQ(words_.collisions(), 1);
  EXPECT_EQ(find("x"), 2);
}

TEST_F(DictionaryTest, FileOfLineEndsOnlyStaysInsideTheStore) {
  // Every byte is an empty token taking 4 store bytes: twice the file's
  // length would overflow.
  ASSERT_TRUE(load(std::string(200000, '\n')));
  EXPECT_EQ(words_.collisions(), 199999);
  EXPECT_EQ(words_.nextFreeNumber(), 2);
  EXPECT_EQ(find(""), 1);
}

TEST_F(DictionaryTest, OverlongTokensTakeNoNumber) {
  std::string file = "alpha\n" + std::string(255, 'x') + "\n" + std::string(256, 'y') + "\n" +
                     std::string(1000, 'z') + "\nomega\n";
  ASSERT_TRUE(load(file));
  EXPECT_EQ(find("alpha"), 1);
  EXPECT_EQ(find(std::string(255, 'x')), 2);
  EXPECT_EQ(find("omega"), 3);
  EXPECT_EQ(find(std::string(256, 'y')), 0);
  EXPECT_EQ(words_.nextFreeNumber(), 4);
  EXPECT_EQ(text(3), "omega");
}

TEST_F(DictionaryTest, PrefixAndSuffixSearches) {
  ASSERT_TRUE(load("the\nsunflower\nflowers\nsunfl\nabcde\nabcdefgh\n"));
  auto prefix = [this](const std::string& w) {
    return words_.findLongestPrefix(reinterpret_cast<const uint8_t*>(w.data()),
                                    static_cast<int>(w.size()));
  };
  auto suffix = [this](const std::string& w) {
    return words_.findLongestSuffix(reinterpret_cast<const uint8_t*>(w.data()),
                                    static_cast<int>(w.size()));
  };
  EXPECT_EQ(prefix("sunflowers"), 2);  // the longest prefix wins over sunfl
  EXPECT_EQ(prefix("sunfls"), 4);      // 6 letters: only a 5-letter prefix
  EXPECT_EQ(prefix("sunfl"), 0);       // never the whole word
  EXPECT_EQ(prefix("thesis"), 0);      // the is below the affix floor
  EXPECT_EQ(prefix("abcdefgh"), 5);    // proper prefixes only
  EXPECT_EQ(suffix("sunflowers"), 3);  // flowers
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
  ASSERT_TRUE(load(file));
  EXPECT_EQ(words_.nextFreeNumber(), WORD_CAPACITY);
  EXPECT_EQ(WORD_CAPACITY, 559168);
  EXPECT_EQ(find("w0"), 1);
  EXPECT_EQ(find("w" + std::to_string(total - 1)), 0);
  int len = 0;
  EXPECT_NE(words_.wordText(WORD_CAPACITY, &len), nullptr);
}

}  // namespace
}  // namespace kelvra
