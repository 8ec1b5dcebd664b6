// The word transform alone, coded onto a recording sink and decoded back:
// every input must come back byte for byte, with every coded byte used.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/transform_flags.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::recordMembers;
using testing_support::replayMembers;
using testing_support::sampleWordList;
using testing_support::transformRoundTrip;

constexpr int TEXT = DEFAULT_TRANSFORM_FLAGS;
constexpr int INDENTED = DEFAULT_TRANSFORM_FLAGS | MODE_INDENT;
const int kFlagSets[] = {
    TEXT,
    INDENTED,
    TEXT & ~MODE_LINEBREAKS,
    TEXT & ~MODE_PUNCT,
    MODE_TEXT | MODE_CAPITALS | MODE_SPLIT,  // no words
    MODE_WORDS | MODE_SPLIT,                 // words, no text
    MODE_TEXT | MODE_WORDS | MODE_CAPITALS | MODE_SPLIT | MODE_INDENT,
    0,            // binary
    MODE_INDENT,  // binary, swapped
};

TEST(TransformRoundTrip, SampleTexts) {
  std::string allBytes;
  for (int i = 0; i < 256; i++) allBytes += static_cast<char>(i);
  const std::string texts[] = {
      "The quick brown fox jumps over the lazy dog. THE END, said he (quietly).\n",
      "Hello, World! \"Quoted\" words; (parenthesised) text... and: more?\n",
      "running text that is\nwrapped at the end of each\nline, as in a book.\n\nNew paragraph.\n",
      "running text that is\r\nwrapped with CR LF\r\nline ends.\r\n\r\nEnd\r\n",
      "mixed\nline\r\nends\rhere\n\r\n",
      "first line\n one space\n  two spaces\nnone\n\n   three\n",
      " leading space\n",
      "control \x06\x07\x08\x0b\x0c\x7f bytes and \x80\xc8\xff high ones\n",
      std::string(1500, 'a') + " " + std::string(1100, 'Z') + "z " + std::string(1023, 'K') + "\n",
      "ABCdef AbC aBC ABC. McDonald's LMN lmn\n",
      allBytes,
      "x",
      "A",
      ".",
      " ",
      "\n",
      "\r\n",
      "\n\n",
      "a\n b",
      "a\nb",
  };
  for (const std::string& t : texts) {
    for (int flags : kFlagSets) {
      ASSERT_EQ(transformRoundTrip(t, flags), t)
          << "flags " << flags << " text " << t.substr(0, 40);
    }
  }
}

TEST(TransformRoundTrip, IndentedMemberEndings) {
  // Each ending loses or gains a byte at the member's end unless the driver
  // guards that point: a line feed and one space (the swap would drop the
  // space with nothing coded for it), two line feeds and a line feed then a
  // letter (extraction would stop at the made-up space).
  const std::string endings[] = {"a\n ", "a\n\n", "a\nz", "a\n", "a\n  ", "a\n \n", "\n ", "\n\n"};
  for (const std::string& e : endings) {
    for (int flags : {INDENTED, static_cast<int>(MODE_INDENT)}) {
      EXPECT_EQ(transformRoundTrip("line one\n two" + e, flags), "line one\n two" + e) << flags;
    }
  }
}

TEST(TransformRoundTrip, FullStopEndsIndentedText) {
  // Many lines starting with one space make the reader's count fall behind
  // the member's length, so the final full stop after a letter must not be
  // sent behind a space and the delete-space code.
  std::string text;
  for (int i = 0; i < 1100; i++) text += " the line\n";
  text += " the end.";
  EXPECT_EQ(transformRoundTrip(text, INDENTED), text);
}

TEST(TransformRoundTrip, MembersInARow) {
  const std::vector<testing_support::Member> members = {
      {"binary \x00\x01\x02 member\n", 0},
      {"The text member, with words.\n", TEXT},
      {"Another one\n indented\n", INDENTED},
      {"\x06\x0c binary again", 0},
      {"Last text.", TEXT},
  };
  std::vector<uint8_t> side;
  std::vector<uint8_t> coded = recordMembers(sampleWordList(), members, &side);
  std::vector<int> lengths;
  for (const auto& m : members) lengths.push_back(static_cast<int>(m.data.size()));
  std::vector<std::string> back = replayMembers(sampleWordList(), coded, lengths, side);
  for (size_t i = 0; i < members.size(); i++) EXPECT_EQ(back[i], members[i].data) << i;
}

TEST(TransformRoundTrip, RandomInputs) {
  std::mt19937 rng(12345);
  const std::vector<std::string> pieces = {
      "the",  "The",  "THE",  "sunflowers", "house", "xflowers", " ",    " ",    " ",
      "  ",   "\n",   "\n ",  "\n  ",       "\r\n",  "\r",       ",",    ".",    "(",
      ")",    "'",    "1",    "a",          "Q",     "zz",       "\x06", "\x07", "\x08",
      "\x0b", "\x0c", "\x7f", "\xc8",       "L",     "M",        "N",    "\x00", "\t"};
  for (int iter = 0; iter < 3000; iter++) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) text += pieces[rng() % pieces.size()];
    int flags = kFlagSets[rng() % (sizeof kFlagSets / sizeof kFlagSets[0])];
    ASSERT_EQ(transformRoundTrip(text, flags), text) << "iteration " << iter << " flags " << flags;
  }
}

}  // namespace
}  // namespace kelvra
