// File-type probe: the flags it picks for typical inputs, with a small
// dictionary of its own.
#include "transform/file_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/transform_flags.h"
#include "transform/dictionary.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

class FileProbeTest : public ::testing::Test {
 protected:
  static int probe(const std::string& bytes) {
    static const WordList words =
        testing_support::wordListOf({"hello", "world", "the", "and", "quiet", "river"});
    MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return probeFileType(source, words, 10240, 5);
  }

  static std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += s;
    return out;
  }
};

TEST_F(FileProbeTest, EmptyFile) { EXPECT_EQ(probe(""), 0x32C); }

TEST_F(FileProbeTest, WrappedProseKeepsEveryTextSwitch) {
  // Line joins between two letters, few other breaks, dictionary words.
  int flags = probe(repeat("the quiet river and the world\nhello world and the river\n", 400));
  EXPECT_EQ(flags, DEFAULT_TRANSFORM_FLAGS);
}

TEST_F(FileProbeTest, BinaryDataDropsTheWordTransform) {
  std::string bytes;
  uint32_t x = 1;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245 + 12345;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  int flags = probe(bytes);
  EXPECT_EQ(flags & (MODE_WORDS | MODE_TEXT | MODE_PUNCT | MODE_LINEBREAKS), 0);
  EXPECT_EQ(flags & (MODE_SPLIT | MODE_CAPITALS), MODE_SPLIT | MODE_CAPITALS);
}

TEST_F(FileProbeTest, WordsWithoutLineStructureDropLineBreaks) {
  int flags = probe(repeat("hello world, the river and the quiet world. ", 300));
  EXPECT_EQ(flags & MODE_LINEBREAKS, 0);
  EXPECT_NE(flags & MODE_WORDS, 0);
}

// A space before a line feed becomes the previous byte, so a line ending in a
// space is not a join between letters.
TEST_F(FileProbeTest, TrailingSpaceBeforeLineFeedIsNotALetterJoin) {
  EXPECT_NE(probe(repeat("the quiet river and the world\n", 800)) & MODE_LINEBREAKS, 0);
  EXPECT_EQ(probe(repeat("the quiet river and the world \n", 800)) & MODE_LINEBREAKS, 0);
}

// More than 1000 lines starting with one space: indent switch on. The last
// line feed followed by one space and the end of the file is the 1001st.
TEST_F(FileProbeTest, OneSpaceIndentedLinesSetTheIndentSwitch) {
  std::string lines = "the river" + repeat("\n the river", 1000);
  EXPECT_EQ(probe(lines) & MODE_INDENT, 0);
  EXPECT_EQ(probe(lines + "\n ") & (MODE_LINEBREAKS | MODE_INDENT), MODE_LINEBREAKS | MODE_INDENT);
  // Two spaces do not count.
  std::string twoSpaces = "the river" + repeat("\n  the river", 1000) + "\n ";
  EXPECT_EQ(probe(twoSpaces) & MODE_INDENT, 0);
}

// Text with a sprinkling of bytes of 128 or more: Kelvra drops the word
// transform for it, KelvraCC keeps it.
TEST_F(FileProbeTest, OddBytesCountOnlyInKelvra) {
  std::string text = repeat("the quiet river and the world\xE9\n", 400);
  int flags = probe(text);
  EXPECT_EQ((flags & MODE_WORDS) != 0, kIsKelvraCC);
  EXPECT_NE(flags & MODE_TEXT, 0);
}

TEST_F(FileProbeTest, PunctuationHeavyFileDropsPunctuationCodes) {
  int flags = probe(repeat("the river -- (1, 2) [3] {4} ...\nhello world\n", 400));
  EXPECT_EQ(flags & MODE_PUNCT, 0);
  EXPECT_NE(flags & MODE_WORDS, 0);
}

}  // namespace
}  // namespace kelvra
