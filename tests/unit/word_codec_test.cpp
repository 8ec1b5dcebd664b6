// Codewords, the word encoder's output bytes and the word decoder's reading
// of hand-made coded streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive_edits.h"
#include "base/coding_state.h"
#include "base/transform_flags.h"
#include "cli/status_report.h"
#include "transform/codeword.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::codedBytes;
using testing_support::replayMembers;
using testing_support::sampleWordList;
using Bytes = std::vector<uint8_t>;

constexpr int TEXT = DEFAULT_TRANSFORM_FLAGS;  // words, text, breaks, punct

TEST(Codeword, BytesOfListedNumbers) {
  struct Case {
    int n;
    Bytes bytes;
  } cases[] = {
      {1, {128}},
      {64, {191}},
      {65, {192, 128}},
      {2112, {223, 191}},
      {2113, {224, 192, 128}},
      {34880, {239, 223, 191}},
      {34881, {240, 224, 192, 128}},
      {559167, {255, 239, 223, 190}},
      {559168, {255, 239, 223, 191}},
  };
  for (const Case& c : cases) {
    uint8_t out[4];
    int len = codewordBytes(c.n, out);
    EXPECT_EQ(Bytes(out, out + len), c.bytes) << c.n;
  }
}

TEST(Codeword, EveryNumberDecodesBack) {
  for (int n = 1; n <= WORD_CAPACITY; n++) {
    uint8_t out[4];
    int len = codewordBytes(n, out);
    int i = 1;
    int got = decodeCodeword(out[0], [&] { return i < len ? out[i++] : -1; });
    ASSERT_EQ(got, n);
    ASSERT_EQ(i, len) << n;
  }
}

TEST(Codeword, CutOffOrMalformed) {
  EXPECT_EQ(decodeCodeword(192, [] { return -1; }), 0);
  int calls = 0;
  // A fourth digit that is not final names no word: damaged data. All four
  // bytes are taken, so the decoder stays in step with the stream.
  int n = decodeCodeword(240, [&] { return ++calls < 3 ? 224 - (calls - 1) * 32 : 200; });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(calls, 3);
}

// Coded bytes of one member, with the mode byte (first) checked and dropped.
Bytes body(const std::string& data, int flags) {
  Bytes coded = codedBytes(data, flags);
  EXPECT_FALSE(coded.empty());
  if (coded.empty()) return coded;
  return Bytes(coded.begin() + 1, coded.end());
}

TEST(WordCodec, CodedBytesOfText) {
  const int the = 128, sunflower = 128 + 10, flowers = 128 + 11, house = 128 + 12;
  struct Case {
    const char* name;
    std::string data;
    int flags;
    Bytes coded;
  } cases[] = {
      {"first capital", "The", TEXT, {127, the}},
      {"all capitals", "THE", TEXT, {78, the}},
      {"capitals then lower case", "ABCdef", TEXT, {78, 'a', 'b', 'c', 11, 'd', 'e', 'f'}},
      {"capital inside a word", "AbC", TEXT, {127, 'a', 'b', 127, 'c'}},
      {"prefix split", "sunflowers", TEXT, {sunflower, 's'}},
      {"suffix split", "xflowers", TEXT, {'x', flowers}},
      {"prefix wins over suffix",
       "housesflowers",
       TEXT,
       {house, 's', 'f', 'l', 'o', 'w', 'e', 'r', 's'}},
      {"five letters never split", "therx", TEXT, {'t', 'h', 'e', 'r', 'x'}},
      {"comma after a word", "the,x", TEXT, {the, 32, 77, ',', 'x'}},
      {"comma last", "the,", TEXT, {the, ','}},
      {"parenthesis before a letter", "(k", TEXT, {'(', 11, 32, 'k'}},
      {"parenthesis before a capital", "(K", TEXT, {'(', 127, 'k'}},
      {"escaped 12", "\x0c", TEXT, {76, 78}},
      {"escaped 6 and 8", "\x06\x08", TEXT, {76, 76, 76, 77}},
      {"8 plain without punct", "\x08", TEXT & ~MODE_PUNCT, {77}},
      {"escaped 127", "\x7f", TEXT, {76, 127}},
      {"high byte with words", "\xc8", TEXT, {76, 200}},
      {"high byte without words", " \xc8 ", MODE_TEXT | MODE_CAPITALS | MODE_SPLIT, {32, 200, 32}},
      {"letters 76..78 untraded as text", "LMN", TEXT, {78, 'l', 'm', 'n'}},
      {"no capitals flag", "The", MODE_WORDS | MODE_SPLIT, {'T', 'h', 'e'}},
      {"binary bytes unchanged", "The\x06\x0c", 0, {'T', 'h', 'e', 6, 12}},
      {"crlf as 7", "a\r\n1", TEXT, {'a', 7, '1'}},
      {"crlf without breaks", "a\r\n1", TEXT & ~MODE_LINEBREAKS, {'a', 13, 10, '1'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body(c.data, c.flags), c.coded) << c.name;
  }
}

TEST(WordCodec, LongRunsAreCutAt1023Letters) {
  Bytes coded = body(std::string(2000, 'q'), TEXT);
  EXPECT_EQ(coded, Bytes(2000, 'q'));
  // A run of capitals cut in two: each piece gets its own flag, and the
  // lower-case letter after the cut ends the decoder's capital run.
  std::string caps = std::string(1023, 'Q') + "ab";
  coded = body(caps, TEXT);
  ASSERT_EQ(coded.size(), 1u + 1023 + 1 + 2);
  EXPECT_EQ(coded[0], 78);
  EXPECT_EQ(coded[1024], 11);
  EXPECT_EQ(testing_support::transformRoundTrip(caps, TEXT), caps);
}

TEST(WordCodec, ModeBytes) {
  using testing_support::recordMembers;
  Bytes side;
  // Binary, then text with only MODE_TEXT and MODE_WORDS (mode 12, not
  // traded after a binary member), then the same again (traded to 78).
  const int wordsOnly = MODE_TEXT | MODE_WORDS | MODE_CAPITALS | MODE_SPLIT;
  Bytes coded =
      recordMembers(sampleWordList(), {{"b", 0}, {"x", wordsOnly}, {"y", wordsOnly}}, &side);
  EXPECT_EQ(coded, (Bytes{0, 'b', 12, 'x', 78, 'y'}));
  // The first member of a run follows the default flags, which have text.
  coded = recordMembers(sampleWordList(), {{"x", TEXT}}, &side);
  EXPECT_EQ(coded[0], 0x20 | 0x10 | 0x08 | 0x04);
  coded = recordMembers(sampleWordList(), {{"x", TEXT | MODE_INDENT}}, &side);
  EXPECT_EQ(coded[0], 0x7C);
}

TEST(WordCodec, IndentSwapOnTheWayIn) {
  // Seen on a binary member, whose bytes are otherwise coded unchanged.
  Bytes coded = body("a\np\n q\n  r\n\nx", MODE_INDENT);
  EXPECT_EQ(std::string(coded.begin(), coded.end()), "a\n p\nq\n   r\n \n x");
}

// Decodes a hand-made coded stream (mode byte first, as the encoder trades
// it after the default flags) into `length` bytes.
std::string decode(const Bytes& coded, int length) {
  return replayMembers(sampleWordList(), coded, {length}, {})[0];
}

TEST(WordCodec, DecoderReadsCodedStreams) {
  const int mode = 0x10 | 0x08 | 0x04;  // punct, text, words
  const int the = 128;
  struct Case {
    const char* name;
    Bytes coded;
    std::string out;
  } cases[] = {
      {"first capital word", {mode, 127, the}, "The"},
      {"all capitals word", {mode, 78, the}, "THE"},
      {"capital run over plain letters", {mode, 78, the, 'i', 'r'}, "THEIR"},
      {"no break ends the run", {mode, 78, the, 11, 'i', 'r'}, "THEir"},
      {"no break drops one space", {mode, '(', 11, 32, 'k'}, "(k"},
      {"flag used up by a non-letter", {mode, 127, '1', 'a'}, "1a"},
      {"escape resets capitals", {mode, 78, 76, 'x', 'a'}, "xa"},
      {"crlf code", {mode, 78, 'a', 7, 'b'}, "A\r\nb"},
      {"delete space without a held space", {mode, 'a', 77, 'b'}, "ab"},
      {"delete space", {mode, 'a', 32, 77, ',', 'b'}, "a,b"},
      {"trailing space written at the end", {mode, 'a', 32}, "a "},
      {"two spaces", {mode, 'a', 32, 32, 'b'}, "a  b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.coded, static_cast<int>(c.out.size())), c.out) << c.name;
  }
}

TEST(WordCodec, UnknownWordNumberIsCorrupt) {
  // Word 41; the list has 32. The decoder notes the fault and stops taking
  // bytes instead of making something up.
  const Bytes coded = {0x1C, 128 + 40, 'a', 'b', 'c'};
  CodingState state;
  TransformState t(state, sampleWordList());
  CodedByteSource source;
  source.t = &t;
  source.replay = &coded;
  OutputSink sink;  // no writer: decoded and dropped
  EXPECT_EQ(decompressMemberFrom(source, sink, 5), Fault::kBadCodeword);
  EXPECT_EQ(sink.written, 0);
  EXPECT_EQ(source.next, 2u);
}

// The same fault in a real archive: one read with a shorter word list than
// it was written with names words that list does not have. The word list's
// checksum in the header refuses it before anything is decoded; an archive
// without the checksum is reported damaged, with the exit status of damaged
// coded data.
TEST(WordCodec, ArchiveReadWithAShorterWordListIsDamaged) {
  const std::string prose = "the house of the river, and the world over the lazy dog\n";
  std::vector<uint8_t> archive = testing_support::archiveOf({{"prose", prose}});
  ASSERT_FALSE(archive.empty());

  const std::string path =
      ::testing::TempDir() + "kelvra_short_list_" + std::to_string(getpid()) + ".dic";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("zyzzyva\n", f);
  std::fclose(f);
  std::shared_ptr<const Dictionary> shortList;
  ASSERT_TRUE(Dictionary::load(path, &shortList).ok());
  std::remove(path.c_str());

  {
    ArchiveReader reader(shortList);
    std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
    Status s = reader.open(*source);
    EXPECT_EQ(s.code(), Status::Code::kWrongWordList);
    EXPECT_EQ(s.message(), "Archive (input) was made with another word list");
    EXPECT_EQ(exitStatusOf(s.code()), 1);
  }

  // Without the " -d" check (as a writer of the plain format makes it).
  const std::string text(archive.begin(), archive.end());
  const size_t d = text.find(" -d");
  ASSERT_NE(d, std::string::npos);
  archive.erase(archive.begin() + static_cast<std::ptrdiff_t>(d),
                archive.begin() + static_cast<std::ptrdiff_t>(d + 11));
  archive = testing_support::resealed(archive);
  ArchiveReader reader(shortList);
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  ASSERT_TRUE(reader.open(*source).ok());
  MemorySink out;
  Status s = reader.extractNext(&out);
  EXPECT_EQ(s.code(), Status::Code::kCorruption);
  EXPECT_EQ(s.message(), "coded data damaged");
  EXPECT_EQ(exitStatusOf(s.code()), 2);
  // The run stays failed.
  EXPECT_EQ(exitStatusOf(reader.extractNext(&out).code()), 2);
}

}  // namespace
}  // namespace kelvra
