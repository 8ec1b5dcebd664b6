// Members coded through the drivers with a real Predictor into a coded
// stream plus side stream, then decoded back the way extraction does it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/coding_state.h"
#include "predictor/predictor.h"
#include "predictor/startup.h"
#include "base/transform_flags.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::loadWords;
using testing_support::Member;
using testing_support::sampleWords;

constexpr int TEXT = DEFAULT_TRANSFORM_FLAGS;
constexpr int INDENTED = DEFAULT_TRANSFORM_FLAGS | MODE_INDENT;
constexpr char kHeader[] = "HEADER\x1a";
constexpr long kMainStart = sizeof kHeader - 1;

void startRun() {
  startUp();
  codingState.memLevel = 0;  // small tables: these inputs are tiny
  resetDriverState();
}

// Writes a stand-in header, the coded members, the side stream and its
// length to f. Members alternate between file and memory sources.
void compressRun(const std::vector<Member>& members, std::FILE* f) {
  startRun();
  startSideCoder();
  std::fputs(kHeader, f);
  Predictor p;
  p.startCoder(0, f);
  std::FILE* input = std::tmpfile();
  for (size_t i = 0; i < members.size(); i++) {
    const std::string& data = members[i].data;
    codingState.fileLength = static_cast<int>(data.size());
    codingState.sseWeight = 16;
    ::testing::internal::CaptureStdout();
    if (i % 2 == 0) {
      InputSource in = InputSource::fromMemory(reinterpret_cast<const uint8_t*>(data.data()),
                                               static_cast<int64_t>(data.size()));
      compressMember(p, in, static_cast<int>(data.size()), members[i].flags);
    } else {
      // A file source positioned after other bytes, with more bytes after
      // the member: the driver must read exactly its length.
      std::rewind(input);
      std::fputs("xx", input);
      std::fwrite(data.data(), 1, data.size(), input);
      std::fputs("yy", input);
      std::fflush(input);
      std::fseek(input, 2, SEEK_SET);
      InputSource in = InputSource::fromFile(input, static_cast<int64_t>(data.size()));
      compressMember(p, in, static_cast<int>(data.size()), members[i].flags);
    }
    ::testing::internal::GetCapturedStdout();
    codingState.notFirstFile = 1;
  }
  std::fclose(input);
  p.flushCoder();
  ASSERT_TRUE(finishSideStream(f));
}

std::vector<std::string> decompressRun(std::FILE* f, const std::vector<Member>& members) {
  startRun();
  uint32_t n = openSideStream(f);
  std::fseek(f, 0, SEEK_END);
  int64_t size = std::ftell(f);
  if (n >= size) n = 0;
  int64_t end = size - 4 - n;
  std::fseek(f, kMainStart, SEEK_SET);
  Predictor q;
  q.startCoder(1, f, end);
  std::vector<std::string> out;
  for (const Member& m : members) {
    codingState.fileLength = static_cast<int>(m.data.size());
    codingState.sseWeight = 16;
    std::vector<uint8_t> bytes;
    OutputSink sink = OutputSink::toMemory(&bytes);
    ::testing::internal::CaptureStdout();
    decompressMember(q, sink, static_cast<int>(m.data.size()));
    ::testing::internal::GetCapturedStdout();
    out.emplace_back(bytes.begin(), bytes.end());
    codingState.notFirstFile = 1;
  }
  return out;
}

// Codes and decodes the members; returns the side stream length.
uint32_t expectRoundTrip(const std::vector<Member>& members) {
  std::FILE* f = std::tmpfile();
  compressRun(members, f);
  std::vector<std::string> back = decompressRun(f, members);
  for (size_t i = 0; i < members.size(); i++) {
    EXPECT_EQ(back[i], members[i].data) << "member " << i << " flags " << members[i].flags;
  }
  uint8_t tail[4];
  std::fseek(f, -4, SEEK_END);
  EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
  std::fclose(f);
  return tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24;
}

class DriverRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { loadWords(sampleWords()); }
  void TearDown() override { releaseDictionary(); }
};

std::string wrapped(const char* lineEnd) {
  std::string s;
  const char* lines[] = {"The quick brown fox jumps over the lazy dog, and the", "dog was in the house; there",
                         "it is. Words of running text that is wrapped", "at the end of each line break",
                         "for the text.", "", "HELLO WORLD, in capitals (as a line).", "which it was"};
  for (const char* l : lines) s += std::string(l) + lineEnd;
  return s;
}

TEST_F(DriverRoundTrip, TextMembers) {
  std::string controls = "bytes \x06 \x07 \x08 \x0b \x0c \x7f in text:";
  for (int c = 128; c < 256; c++) controls += static_cast<char>(c);
  controls += " done.\n";
  std::string indented = "Indented lines:\n one space\n  two spaces\nnone\n\n   three, the end\n";
  struct Case {
    const char* name;
    std::string data;
    int flags;
  } cases[] = {
      {"prose", "The THE the, (the) \"The\" house's flowers. ABCdef sunflowers!\n", TEXT},
      {"lf wrapped", wrapped("\n"), TEXT},
      {"crlf wrapped", wrapped("\r\n"), TEXT},
      {"indented", indented, INDENTED},
      {"control and high bytes", controls, TEXT},
      {"control bytes without words", controls, MODE_TEXT | MODE_CAPITALS | MODE_SPLIT | MODE_PUNCT},
      {"long words", std::string(1100, 'w') + " " + std::string(1030, 'C') + "ase.\n", TEXT},
      {"binary", std::string("\x00\x01\xff\x06\x0c binary\n\n", 14) + controls, 0},
      {"one byte", "a", TEXT},
      {"indented ending lf space", "a line\n b\n ", INDENTED},
      {"indented ending two lf", "a line\n b\n\n", INDENTED},
      {"indented ending lf letter", "a line\n b\nz", INDENTED},
      {"indented full stop ending", " the line\n the line\n the end.", INDENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRoundTrip({{c.data, c.flags}});
  }
}

TEST_F(DriverRoundTrip, SideStreamOnlyWhenLineBreaksAreCoded) {
  EXPECT_GT(expectRoundTrip({{wrapped("\n"), TEXT}}), 0u);
  EXPECT_EQ(expectRoundTrip({{wrapped("\n"), TEXT & ~MODE_LINEBREAKS}}), 0u);
  EXPECT_EQ(expectRoundTrip({{wrapped("\n"), 0}}), 0u);
}

TEST_F(DriverRoundTrip, MembersInARow) {
  // Binary then text: the text member's mode byte goes untraded, and in
  // KelvraCC the binary member after a text member starts from reset models.
  expectRoundTrip({{std::string("\x00\x01\x02\x03 binary \xff\xfe", 14), 0},
                   {wrapped("\n"), MODE_TEXT | MODE_WORDS | MODE_CAPITALS | MODE_SPLIT},
                   {"second binary\x00\x06", 0},
                   {wrapped("\r\n"), INDENTED}});
}

}  // namespace
}  // namespace kelvra
