// Members coded through the drivers with a real Predictor into a coded
// stream plus side stream, then decoded back the way extraction does it;
// and the progress a run reports while it codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/engine/coder.h"
#include "archive/engine/member_codec.h"
#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "base/crc32.h"
#include "base/transform_flags.h"
#include "cli/console.h"
#include "cli/progress_display.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::Member;
using testing_support::sampleWordList;

constexpr int TEXT = DEFAULT_TRANSFORM_FLAGS;
constexpr int INDENTED = DEFAULT_TRANSFORM_FLAGS | MODE_INDENT;
constexpr char kHeader[] = "HEADER\x1a";
constexpr int64_t kMainStart = sizeof kHeader - 1;

HeaderLine smallTables() {
  HeaderLine h;
  h.memLevel = 0;  // these inputs are tiny
  return h;
}

// A stand-in header, the coded members, the side stream and its length.
// Members alternate between memory sources and a source positioned after
// other bytes, with more bytes after the member: the driver must read
// exactly its length.
std::vector<uint8_t> compressRun(const std::vector<Member>& members, bool x86 = false) {
  Coder coder(smallTables(), sampleWordList());
  coder.startPredictor();
  Predictor& p = *coder.predictor;
  std::vector<uint8_t> archive(kHeader, kHeader + kMainStart);
  VectorSink sink(&archive);
  SinkWriter out(&sink);
  p.startEncoder(&out);
  for (size_t i = 0; i < members.size(); i++) {
    const std::string& data = members[i].data;
    const int length = static_cast<int>(data.size());
    const std::string framed = "xx" + data + "yy";
    MemorySource around(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
    std::unique_ptr<InputSource> in =
        i % 2 == 0
            ? std::make_unique<InputSource>(reinterpret_cast<const uint8_t*>(data.data()), length)
            : std::make_unique<InputSource>(&around, 2, length);
    MemberCoding coding;
    coding.length = length;
    coding.memberCount = members.size();
    coding.x86 = x86;
    const EncodedMember coded = encodeMember(coder.transform, p, coding, *in, members[i].flags);
    EXPECT_TRUE(coded.complete) << "member " << i;
    EXPECT_EQ(in->consumed(), length) << "member " << i;
    EXPECT_EQ(coded.crc, Crc32::of(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  p.flushCoder();
  EXPECT_EQ(p.fault(), Fault::kNone);
  SideTrailer::encodeTo(coder.transform.sideEncoder.finish(), out);
  EXPECT_TRUE(out.flush());
  return archive;
}

std::vector<std::string> decompressRun(const std::vector<uint8_t>& archive,
                                       const std::vector<Member>& members, bool x86 = false) {
  MemorySource source(archive.data(), archive.size());
  const int64_t size = static_cast<int64_t>(archive.size());
  uint32_t n = SideTrailer::storedLength(source, size);
  if (n >= size) n = 0;
  const int64_t end = size - 4 - n;
  Coder coder(smallTables(), sampleWordList());
  if (n != 0) {
    EXPECT_TRUE(coder.transform.sideDecoder.open(
        std::vector<uint8_t>(archive.begin() + end, archive.end() - 4)));
  }
  coder.startPredictor();
  Predictor& q = *coder.predictor;
  SourceReader coded(&source, kMainStart, end);
  q.startDecoder(&coded);
  std::vector<std::string> out;
  for (const Member& m : members) {
    const int length = static_cast<int>(m.data.size());
    std::vector<uint8_t> bytes;
    VectorSink vector(&bytes);
    SinkWriter writer(&vector);
    MemberCoding coding;
    coding.length = length;
    coding.memberCount = members.size();
    coding.x86 = x86;
    uint32_t crc = 0;
    EXPECT_EQ(decodeMember(coder.transform, q, coding, &writer, &crc), Fault::kNone);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(crc, Crc32::of(bytes.data(), bytes.size()));
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

// Codes and decodes the members; returns the side stream length.
uint32_t expectRoundTrip(const std::vector<Member>& members) {
  std::vector<uint8_t> archive = compressRun(members);
  std::vector<std::string> back = decompressRun(archive, members);
  for (size_t i = 0; i < members.size(); i++) {
    EXPECT_EQ(back[i], members[i].data) << "member " << i << " flags " << members[i].flags;
  }
  return testing_support::storedSideLength(archive);
}

std::string wrapped(const char* lineEnd) {
  std::string s;
  const char* lines[] = {"The quick brown fox jumps over the lazy dog, and the",
                         "dog was in the house; there",
                         "it is. Words of running text that is wrapped",
                         "at the end of each line break",
                         "for the text.",
                         "",
                         "HELLO WORLD, in capitals (as a line).",
                         "which it was"};
  for (const char* l : lines) s += std::string(l) + lineEnd;
  return s;
}

TEST(DriverRoundTrip, TextMembers) {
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
      {"control bytes without words", controls,
       MODE_TEXT | MODE_CAPITALS | MODE_SPLIT | MODE_PUNCT},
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

TEST(DriverRoundTrip, SideStreamOnlyWhenLineBreaksAreCoded) {
  EXPECT_GT(expectRoundTrip({{wrapped("\n"), TEXT}}), 0u);
  EXPECT_EQ(expectRoundTrip({{wrapped("\n"), TEXT & ~MODE_LINEBREAKS}}), 0u);
  EXPECT_EQ(expectRoundTrip({{wrapped("\n"), 0}}), 0u);
}

TEST(DriverRoundTrip, MembersInARow) {
  // Binary then text: the text member's mode byte goes untraded, and in
  // KelvraCC the binary member after a text member starts from reset models.
  expectRoundTrip({{std::string("\x00\x01\x02\x03 binary \xff\xfe", 14), 0},
                   {wrapped("\n"), MODE_TEXT | MODE_WORDS | MODE_CAPITALS | MODE_SPLIT},
                   {"second binary\x00\x06", 0},
                   {wrapped("\r\n"), INDENTED}});
}

TEST(DriverRoundTrip, X86FilteredMembers) {
  // Calls and jumps to a few routines, in 32-bit code, among other bytes: the
  // filter's leading bytes go straight to the predictor, the image through
  // the transform, and the reader restores the member from the image.
  std::string code;
  for (int i = 0; i < 600; i++) {
    const int target = 0x1000 + (i % 7) * 0x40 - static_cast<int>(code.size());
    code += static_cast<char>(i % 3 == 0 ? 0xE9 : 0xE8);
    for (int k = 0; k < 4; k++) code += static_cast<char>((target >> (8 * k)) & 0xFF);
    code += std::string("\x55\x89\xe5\x83\xec", 5);
  }
  const std::vector<Member> members = {{code, 0}, {wrapped("\n") + code, TEXT}};
  const std::vector<uint8_t> archive = compressRun(members, true);
  const std::vector<std::string> back = decompressRun(archive, members, true);
  for (size_t i = 0; i < members.size(); i++) EXPECT_EQ(back[i], members[i].data) << "member " << i;
}

// Keeps the progress calls of a run, and shows them as the programs do, by
// a clock that stands still: the run's status is drawn at its first report
// only, and then stands beside the member's percentage.
class ProgressRecorder : public ProgressDisplay {
 public:
  explicit ProgressRecorder(Console& console)
      : ProgressDisplay(console, "a.kv", false, [] { return 0.0; }) {}
  void progressBegin() override {
    begins++;
    ProgressDisplay::progressBegin();
  }
  void progress(int64_t done, int64_t total) override {
    steps.emplace_back(done, total);
    ProgressDisplay::progress(done, total);
  }
  void progressEnd() override {
    ends++;
    ProgressDisplay::progressEnd();
  }
  int begins = 0, ends = 0;
  std::vector<std::pair<int64_t, int64_t>> steps;
};

int occurrences(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t i = s.find(part); i != std::string::npos; i = s.find(part, i + 1)) n++;
  return n;
}

TEST(DriverProgress, HundredStepsCompressingThousandExtracting) {
  const std::string data(250, 'b');
  ArchiveWriter writer(Options{.level = 0}, testing_support::shippedDictionary());
  ASSERT_TRUE(writer.addBuffer("b", data.data(), data.size()).ok());
  MemorySink archive;
  Console console;
  ProgressRecorder packing(console);
  // The member line on standard output, the percentage on standard error
  // (shown when that is a terminal).
  console.setErrorIsTerminal(true);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Status s = writer.write(archive, &packing);
  std::string progressText = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s.message();
  // Every 3rd byte: ceil(250 / 100).
  EXPECT_EQ(packing.begins, 1);
  EXPECT_EQ(packing.ends, 1);
  ASSERT_EQ(packing.steps.size(), 84u);
  for (size_t i = 0; i < packing.steps.size(); i++) {
    EXPECT_EQ(packing.steps[i], std::make_pair(static_cast<int64_t>(3 * i), int64_t{250}));
  }
  // The percentage, overwritten in place; the run's status, whose share is
  // the member's here, adds nothing beside it (no rate is measured in so
  // short a run); wiped at the end.
  const std::string back6(6, '\b');
  const std::string first = "    0%";
  const std::string last = "  100%";  // at 249 bytes
  const std::string wiped = back6 + std::string(6, ' ') + back6;
  ASSERT_EQ(out.find("b"), 0u) << out;
  ASSERT_NE(out.find(" -> "), std::string::npos) << out;
  EXPECT_EQ(out.find('%'), std::string::npos) << out;
  const std::string shown = progressText;
  EXPECT_EQ(shown.substr(0, 6 + 6 + first.size()), "      " + back6 + first);
  ASSERT_GE(shown.size(), last.size() + wiped.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size() - wiped.size()), last + wiped);
  EXPECT_EQ(occurrences(shown, "of all"), 0);

  ArchiveReader reader(testing_support::shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.bytes.data(), archive.bytes.size());
  ProgressRecorder unpacking(console);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open(*source, &unpacking).ok());
  MemorySink back;
  s = reader.extractNext(&back);
  out = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  console.setErrorIsTerminal(false);
  ASSERT_TRUE(s.ok()) << s.message();
  // Every byte: ceil(250 / 1000).
  EXPECT_EQ(unpacking.begins, 1);
  EXPECT_EQ(unpacking.ends, 1);
  ASSERT_EQ(unpacking.steps.size(), 250u);
  EXPECT_EQ(unpacking.steps.back(), std::make_pair(int64_t{249}, int64_t{250}));
  EXPECT_EQ(out.substr(0, 6 + 6 + first.size()), "      " + back6 + first);
  ASSERT_GE(out.size(), last.size() + wiped.size());
  EXPECT_EQ(out.substr(out.size() - last.size() - wiped.size()), last + wiped);
  EXPECT_EQ(occurrences(out, "of all"), 0);
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), data);
}

}  // namespace
}  // namespace kelvra
