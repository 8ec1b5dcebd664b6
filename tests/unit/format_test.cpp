// The archive's text part: header line written and read back, member lines,
// and the line reader they share; and what a reader makes of a header or
// member list that is not right.
#include "archive/format/format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/crc32.h"
#include "cli/status_report.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

// A reader over these bytes, from the start to the end.
struct BytesReader {
  explicit BytesReader(const std::string& bytes)
      : data(bytes),
        source(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
        in(&source, 0, static_cast<int64_t>(data.size())) {}
  std::string data;
  MemorySource source;
  SourceReader in;
};

TEST(HeaderLine, CarriesTheOptionsGiven) {
  HeaderLine h;
  std::string line;
  h.encodeTo(&line);
  EXPECT_EQ(line, std::string(kArchiveMagic) + " -5\r\n");
  h.memLevel = 6;
  h.x86Mode = 1;
  h.wOption = 20;
  h.iOption = 0;
  h.jOption = 160;
  line.clear();
  h.encodeTo(&line);
  EXPECT_EQ(line, std::string(kArchiveMagic) + " -6e -w20 -i0 -j20\r\n");
}

struct HeaderCase {
  std::string options;  // after the magic
  int memLevel, x86Mode, wOption, iOption, jOption;
};

class HeaderReadTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReadTest, RestoresSettings) {
  const HeaderCase& c = GetParam();
  HeaderLine h;
  h.x86Mode = 1;
  h.wOption = 3;
  h.memLevel = 2;
  h.decodeFrom(std::string(kArchiveMagic) + c.options);
  EXPECT_EQ(h.memLevel, c.memLevel);
  EXPECT_EQ(h.x86Mode, c.x86Mode);
  EXPECT_EQ(h.wOption, c.wOption);
  EXPECT_EQ(h.iOption, c.iOption);
  EXPECT_EQ(h.jOption, c.jOption);
}

INSTANTIATE_TEST_SUITE_P(Lines, HeaderReadTest,
                         ::testing::Values(HeaderCase{" -5", 5, 0, -1, -1, -1},
                                           HeaderCase{" -6e -w20", 6, 1, 20, -1, -1},
                                           HeaderCase{" -9 -j20 -i4", 9, 0, -1, 4, 160},
                                           HeaderCase{" -7E", 7, 0, -1, -1, -1},
                                           // No level item: the level in force stays.
                                           HeaderCase{" -w1", 2, 0, 1, -1, -1},
                                           // Damaged numbers are brought into range; every dash is
                                           // looked at, so the one of "-i-7" also sets the level.
                                           HeaderCase{" -5 -w999 -i-7 -j99999999999", 7, 0, 32, -1,
                                                      160},
                                           HeaderCase{" -5 -x -w", 5, 0, 0, -1, -1},
                                           // Letters of a later build are skipped; an
                                           // upper-case letter is not its lower-case one.
                                           HeaderCase{" -6 -z12 -W9 -w2 -q", 6, 0, 2, -1, -1}));

TEST(HeaderLine, WrittenHeaderReadsBack) {
  HeaderLine h;
  h.memLevel = 3;
  h.jOption = 24;
  MemberList list;
  list.members = {{0, "empty"}, {36, "dir/with\ttab"}, {2147483647, "big"}};
  std::string bytes;
  h.encodeTo(&bytes);
  list.encodeTo(&bytes);
  bytes += "coded";
  BytesReader r(bytes);

  std::string line;
  ASSERT_TRUE(readHeaderLine(r.in, &line));
  EXPECT_TRUE(HeaderLine::hasMagic(line));
  HeaderLine back;
  back.memLevel = 5;
  back.decodeFrom(line);
  EXPECT_EQ(back.memLevel, 3);
  EXPECT_EQ(back.jOption, 24);
  MemberList backList;
  backList.decodeFrom(r.in);
  ASSERT_EQ(backList.members.size(), list.members.size());
  for (size_t i = 0; i < list.members.size(); i++) {
    EXPECT_EQ(backList.members[i].length, list.members[i].length);
    EXPECT_EQ(backList.members[i].name, list.members[i].name);
  }
  // The terminator ended the list without consuming what follows.
  EXPECT_EQ(r.in.get(), 'c');
}

// " -m": 4 digits of mode and 16 of time per member, after " -c" and
// before " -d"; times before 1970 and beyond 32 bits come back, mode bits
// above 07777 are not stored.
TEST(HeaderLine, AttributesWrittenAfterTheChecksReadBack) {
  HeaderLine h;
  h.hasChecks = true;
  h.listCrc = 0x01020304;
  h.memberCrcs = {0xaabbccdd, 0x11223344};
  h.hasAttributes = true;
  h.attributes = {{0100755, -1}, {04644, int64_t{1} << 40}};
  h.hasDictionaryCrc = true;
  h.dictionaryCrc = 0xdeadbeef;
  std::string line;
  h.encodeTo(&line);
  EXPECT_EQ(line, std::string(kArchiveMagic) +
                      " -5 -c01020304aabbccdd11223344"
                      " -m01edffffffffffffffff09a40000010000000000 -ddeadbeef\r\n");
  HeaderLine back;
  back.decodeFrom(line.substr(0, line.size() - 2));
  ASSERT_TRUE(back.hasAttributes);
  EXPECT_FALSE(back.attributesMalformed);
  ASSERT_EQ(back.attributes.size(), 2u);
  EXPECT_EQ(back.attributes[0].mode, 0755u);
  EXPECT_EQ(back.attributes[0].modifiedTime, -1);
  EXPECT_EQ(back.attributes[1].mode, 04644u);
  EXPECT_EQ(back.attributes[1].modifiedTime, int64_t{1} << 40);
  EXPECT_EQ(back.memberCrcs.size(), 2u);
  EXPECT_EQ(back.dictionaryCrc, 0xdeadbeefu);

  HeaderLine cut;
  cut.decodeFrom(std::string(kArchiveMagic) + " -5 -m01ed0000");
  EXPECT_TRUE(cut.hasAttributes);
  EXPECT_TRUE(cut.attributesMalformed);
}

// " -n" (nanoseconds beside the seconds of " -m") and " -k" (member kinds)
// read back; each damaged form is told apart.
TEST(HeaderLine, NanosecondsAndKindsReadBack) {
  HeaderLine h;
  h.hasAttributes = true;
  h.hasNanoseconds = true;
  h.attributes = {{0755, 10, 999999999}, {0644, 20, 7}};
  h.hasKinds = true;
  h.kinds = {MemberType::kFolder, MemberType::kLink};
  std::string line;
  h.encodeTo(&line);
  EXPECT_EQ(line, std::string(kArchiveMagic) +
                      " -5 -m01ed000000000000000a01a40000000000000014 -n3b9ac9ff00000007 -kdl\r\n");
  HeaderLine back;
  back.decodeFrom(line.substr(0, line.size() - 2));
  EXPECT_FALSE(back.nanosecondsMalformed);
  EXPECT_FALSE(back.kindsMalformed);
  ASSERT_EQ(back.attributes.size(), 2u);
  EXPECT_EQ(back.attributes[0].nanoseconds, 999999999u);
  EXPECT_EQ(back.attributes[1].nanoseconds, 7u);
  EXPECT_EQ(back.kinds, h.kinds);

  const struct {
    const char* options;
    bool nanosecondsBad, kindsBad;
  } cases[] = {
      {" -5 -m01ed000000000000000a -n3b9aca00", true, false},          // a second or more
      {" -5 -m01ed000000000000000a -n0000000", true, false},           // cut short
      {" -5 -n00000001", true, false},                                 // without " -m"
      {" -5 -m01ed000000000000000a -n0000000100000002", true, false},  // one too many
      {" -5 -kfx", false, true},                                       // a letter no kind has
      {" -5 -kfld", false, false},
  };
  for (const auto& c : cases) {
    HeaderLine r;
    r.decodeFrom(std::string(kArchiveMagic) + c.options);
    EXPECT_EQ(r.nanosecondsMalformed, c.nanosecondsBad) << c.options;
    EXPECT_EQ(r.kindsMalformed, c.kindsBad) << c.options;
  }
}

// The options and member list of a real archive, as a reader sees them:
// out-of-range options are stored clamped, -j unscaled.
TEST(HeaderLine, ArchiveOptionsAndMembersReachTheReader) {
  Options o;
  o.level = 0;
  o.refineBalance = MAX_REFINE_BALANCE;
  o.rateI = 4;
  o.rateJ = MAX_RATE_J;
  std::vector<uint8_t> archive =
      testing_support::archiveOf({{"dir/with\ttab", "some text\n"}, {"empty", ""}}, o);
  ASSERT_FALSE(archive.empty());
  // The options, then this build's checks.
  const std::string header = std::string(kArchiveMagic) + " -0 -w32 -i4 -j20 -c";
  ASSERT_GT(archive.size(), header.size());
  EXPECT_EQ(std::string(archive.data(), archive.data() + header.size()), header);

  ArchiveReader reader(testing_support::shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  ASSERT_TRUE(reader.open(*source).ok());
  EXPECT_EQ(reader.options().level, 0);
  EXPECT_FALSE(reader.options().x86);
  EXPECT_EQ(reader.options().refineBalance, 32);
  EXPECT_EQ(reader.options().rateI, 4);
  EXPECT_EQ(reader.options().rateJ, 20);
  ASSERT_EQ(reader.members().size(), 2u);
  EXPECT_EQ(reader.members()[0].name, "dir/with\ttab");
  EXPECT_EQ(reader.members()[0].length, 10);
  EXPECT_EQ(reader.members()[1].name, "empty");
  EXPECT_EQ(reader.members()[1].length, 0);
}

TEST(HeaderLine, MagicOfTheOtherBuildIsRejected) {
  EXPECT_TRUE(HeaderLine::hasMagic(std::string(kArchiveMagic) + " -5"));
  EXPECT_FALSE(HeaderLine::hasMagic(kIsKelvraCC ? "Kelvra44 -5" : "KelvraC44 -5"));
  EXPECT_FALSE(HeaderLine::hasMagic(std::string(kArchiveMagic).substr(0, kArchiveMagicLength - 1)));
  EXPECT_FALSE(HeaderLine::hasMagic(""));

  // An archive of the other program, as a reader sees it.
  const std::string other = kIsKelvraCC ? "Kelvra44" : "KelvraCC44";
  const std::string bytes = other + " -5\r\n3\ta\r\n\x1a" + std::string("coded\0\0\0\0", 9);
  ArchiveReader reader(testing_support::shippedDictionary());
  std::unique_ptr<Source> source = memorySource(bytes.data(), bytes.size());
  Status s = reader.open(*source);
  EXPECT_EQ(s.code(), Status::Code::kNotArchive);
  EXPECT_EQ(s.message(), std::string("Archive file (input) not in ") + kArchiveMagic + " format");
  EXPECT_EQ(exitStatusOf(s.code()), 1);
}

TEST(MemberList, OddLinesAreTakenAsTheyStand) {
  BytesReader r("junk line\r\n-5\tneg\r\n99999999999\thuge\r\n77\r\n7\r\nx");
  MemberList list;
  list.decodeFrom(r.in);
  const std::vector<MemberEntry>& m = list.members;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].length, 0);
  EXPECT_EQ(m[0].name, "");
  EXPECT_EQ(m[1].length, -5);
  EXPECT_EQ(m[2].length, 99999999999);
  EXPECT_EQ(m[3].name, "");
}

// Lengths no member can have stop the reader before anything is decoded.
TEST(MemberList, ImpossibleLengthsMakeTheArchiveMalformed) {
  const std::string magic = std::string(kArchiveMagic) + " -0\r\n";
  const std::string tail("coded\0\0\0\0", 9);
  struct Case {
    std::string lines;
    std::string what;
  } cases[] = {
      {"-5\tneg\r\n", "member neg has the impossible length -5"},
      {"2147483648\thuge\r\n", "member huge has the impossible length 2147483648"},
      {"2000000000\tbig\r\n", "the member lengths are far more than the coded data can hold"},
  };
  for (const Case& c : cases) {
    const std::string bytes = magic + c.lines + "\x1a" + tail;
    ArchiveReader reader(testing_support::shippedDictionary());
    std::unique_ptr<Source> source = memorySource(bytes.data(), bytes.size());
    Status s = reader.open(*source);
    EXPECT_EQ(s.code(), Status::Code::kMalformed) << c.lines;
    EXPECT_EQ(s.message(), "Archive (input) is malformed: " + c.what);
  }
}

// The check record: read back as written, and each way it can be wrong
// refused with its reason; a record rebuilt with a right CRC around a
// wrong field is refused for the field.
TEST(CheckRecord, ReadsBackAndItsDamagedFormsAreRefused) {
  const std::string text = std::string(kArchiveMagic) + " -5 -r\r\n12\ta.txt\r\n\x1a";
  const size_t lineBytes = text.find('\n') + 1;
  const CheckRecord r = CheckRecord::of(text, lineBytes, 4321);
  EXPECT_EQ(r.headerBytes, text.size());
  EXPECT_EQ(r.lineBytes, lineBytes);
  EXPECT_EQ(r.lineCrc, Crc32::of(reinterpret_cast<const uint8_t*>(text.data()), lineBytes));
  std::string bytes;
  r.encodeTo(&bytes);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(CHECK_RECORD_BYTES));
  EXPECT_EQ(bytes.substr(0, RECORD_LEAD_BYTES), std::string(RECORD_LEAD_BYTES, '\0'));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  CheckRecord back;
  ASSERT_TRUE(back.decodeFrom(p, bytes.size()).ok());
  EXPECT_EQ(back.headerBytes, r.headerBytes);
  EXPECT_EQ(back.lineBytes, r.lineBytes);
  EXPECT_EQ(back.mainBytes, 4321u);
  EXPECT_EQ(back.lineCrc, r.lineCrc);
  EXPECT_EQ(back.listCrc, r.listCrc);

  // Every bit of it is covered.
  for (size_t i = 0; i < bytes.size(); i++) {
    for (int bit = 0; bit < 8; bit++) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
      EXPECT_FALSE(
          back.decodeFrom(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()).ok())
          << i << ":" << bit;
    }
  }

  // Byte `at` set to v, then the record CRC made right again.
  auto withCrc = [&](size_t at, uint8_t v) {
    std::string d = bytes;
    d[at] = static_cast<char>(v);
    const uint32_t crc = Crc32::of(reinterpret_cast<const uint8_t*>(d.data()), d.size() - 4);
    for (size_t i = 0; i < 4; i++) d[d.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    return d;
  };
  const size_t flagsAt = RECORD_LEAD_BYTES + CHECK_RECORD_MAGIC_BYTES;
  const size_t headerAt = flagsAt + 4, lineAt = headerAt + 8, mainAt = lineAt + 4;
  std::string crcWrong = bytes;
  crcWrong.back() = static_cast<char>(crcWrong.back() ^ 1);
  std::string magicWrong = bytes;
  magicWrong[RECORD_LEAD_BYTES] = 'k';
  struct Case {
    const char* form;
    std::string bytes;
    size_t available;
    const char* why;
  } cases[] = {
      {"cut short", bytes, bytes.size() - 1, "no check record (too few bytes)"},
      {"other magic", magicWrong, bytes.size(), "no check record"},
      {"its CRC wrong", crcWrong, bytes.size(), "check record checksum mismatch"},
      {"a flag set", withCrc(flagsAt, 1), bytes.size(), "check record of a later format"},
      {"lead not zero", withCrc(0, 1), bytes.size(), "check record of a later format"},
      {"header line longer than the text", withCrc(lineAt, 0xFF), bytes.size(),
       "check record with impossible lengths"},
      {"header line shorter than a magic", withCrc(lineAt, 3), bytes.size(),
       "check record with impossible lengths"},
      {"text part of 2^63 bytes", withCrc(headerAt + 7, 0x80), bytes.size(),
       "check record with impossible lengths"},
      {"main stream of 2^63 bytes", withCrc(mainAt + 7, 0x80), bytes.size(),
       "check record with impossible lengths"},
  };
  for (const Case& c : cases) {
    CheckRecord got;
    Status s = got.decodeFrom(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.available);
    EXPECT_EQ(s.code(), Status::Code::kCorruption) << c.form;
    EXPECT_EQ(s.message(), c.why) << c.form;
    EXPECT_EQ(exitStatusOf(s.code()), 2) << c.form;
  }
}

// The header line says a record is due; a reader of the plain format skips
// the letter.
TEST(HeaderLine, RecordLetterReadsBack) {
  HeaderLine h;
  h.hasRecord = true;
  std::string line;
  h.encodeTo(&line);
  EXPECT_EQ(line, std::string(kArchiveMagic) + " -5 -r\r\n");
  HeaderLine back;
  back.decodeFrom(line.substr(0, line.size() - 2));
  EXPECT_TRUE(back.hasRecord);
  EXPECT_EQ(back.memLevel, 5);
  back.decodeFrom(std::string(kArchiveMagic) + " -5");
  EXPECT_FALSE(back.hasRecord);
}

TEST(LineReader, EndsAtControlBytesAndDropsTheByteAfterCR) {
  BytesReader r(
      "a\tb\r\nc\rXd\ne\x1A"
      "f");
  std::string line;
  std::vector<std::string> lines;
  while (readHeaderLine(r.in, &line)) lines.push_back(line);
  std::vector<std::string> expected = {"a\tb", "c", "d", "e", "f"};
  EXPECT_EQ(lines, expected);
}

// Where the streams end, at the edges of each rule: without a record a
// length reaching into the file's last bytes is damage, one of 0 or not
// below the file's size no side stream; with a record the length counts it
// and the streams end where it says.
TEST(StreamBounds, SideLengthAtTheEdgesOfEachRule) {
  constexpr int64_t kSize = 100;
  constexpr int64_t kBefore = kSize - SIDE_LENGTH_BYTES;
  constexpr uint32_t kRecord = CHECK_RECORD_BYTES;
  const char* const kPointsBefore = "the side-stream length points before the file";
  const char* const kRecordSays = "its streams do not end where its check record says";
  struct Case {
    const char* form;
    bool withRecord;
    uint32_t stored;
    uint64_t recordedStreams;  // headerBytes + mainBytes of the record
    const char* why;           // null: accepted
    int64_t streamEnd;
    uint32_t sideBytes;
  } cases[] = {
      {"no side stream", false, 0, 0, nullptr, kBefore, 0},
      {"the whole file before the length", false, kBefore, 0, nullptr, 0, kBefore},
      {"one byte more", false, kBefore + 1, 0, kPointsBefore, 0, 0},
      {"just below the file's size", false, kSize - 1, 0, kPointsBefore, 0, 0},
      {"the file's size", false, kSize, 0, nullptr, kBefore, 0},
      {"the largest length", false, 0xFFFFFFFF, 0, nullptr, kBefore, 0},
      {"the record alone", true, kRecord, kBefore - kRecord, nullptr, kBefore - kRecord, 0},
      {"less than the record", true, kRecord - 1, kBefore - kRecord + 1, kRecordSays, 0, 0},
      {"everything before the length", true, kBefore, 0, nullptr, 0, kBefore - kRecord},
      {"one byte more, with a record", true, kBefore + 1, 0, kRecordSays, 0, 0},
      {"streams longer than recorded", true, kRecord, kBefore - kRecord - 1, kRecordSays, 0, 0},
      {"streams shorter than recorded", true, kRecord, kBefore - kRecord + 1, kRecordSays, 0, 0},
  };
  for (const Case& c : cases) {
    CheckRecord record;
    record.headerBytes = c.recordedStreams;
    StreamBounds bounds;
    const Status s = bounds.decodeFrom(c.stored, kSize, c.withRecord ? &record : nullptr);
    if (c.why == nullptr) {
      ASSERT_TRUE(s.ok()) << c.form << ": " << s.message();
      EXPECT_EQ(bounds.streamEnd, c.streamEnd) << c.form;
      EXPECT_EQ(bounds.sideBytes, c.sideBytes) << c.form;
    } else {
      EXPECT_EQ(s.code(), c.withRecord ? Status::Code::kCorruption : Status::Code::kMalformed)
          << c.form;
      EXPECT_EQ(s.message(), c.why) << c.form;
    }
  }
}

// The member lengths against the coded data, at the bound's edge, and on a
// main stream so long that the bound's product would pass 64 bits.
TEST(MemberList, LengthsAtTheBoundOfTheCodedData) {
  const int64_t bound = EXPANSION_MARGIN_BYTES * MAX_EXPANSION_PER_CODED_BYTE;
  struct Case {
    int64_t mainBytes;
    int64_t length;
    bool accepted;
  } cases[] = {
      {0, bound, true},
      {0, bound + 1, false},
      {1, bound + MAX_EXPANSION_PER_CODED_BYTE, true},
      {1, bound + MAX_EXPANSION_PER_CODED_BYTE + 1, false},
      {int64_t{1} << 50, MAX_MEMBER_LENGTH, true},
  };
  HeaderLine header;
  header.hasLevel = true;
  for (const Case& c : cases) {
    MemberList list;
    list.members.push_back(MemberEntry{c.length, "m"});
    const Status s = judgeMembers(header, list, c.mainBytes);
    EXPECT_EQ(s.ok(), c.accepted) << c.mainBytes << " " << c.length << ": " << s.message();
  }
}

}  // namespace
}  // namespace kelvra
