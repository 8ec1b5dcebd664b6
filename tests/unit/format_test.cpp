// Archive text part: header line written and read back, member lines, and
// the line reader they share with name lists.
#include "archive/container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/line_reader.h"
#include "base/build_setting.h"
#include "base/coding_state.h"

namespace kelvra {
namespace {

std::FILE* fileWith(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(Container, HeaderLineCarriesTheOptionsGiven) {
  codingState = CodingState();
  EXPECT_EQ(headerLine(), std::string(kArchiveMagic) + " -5\r\n");
  codingState.memLevel = 6;
  codingState.x86Mode = 1;
  codingState.wOption = 20;
  codingState.iOption = 0;
  codingState.jOption = 160;
  EXPECT_EQ(headerLine(), std::string(kArchiveMagic) + " -6e -w20 -i0 -j20\r\n");
}

struct HeaderCase {
  std::string options;  // after the magic
  int memLevel, x86Mode, wOption, iOption, jOption;
};

class HeaderReadTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReadTest, RestoresSettings) {
  const HeaderCase& c = GetParam();
  codingState = CodingState();
  codingState.x86Mode = 1;
  codingState.wOption = 3;
  codingState.memLevel = 2;
  applyHeaderOptions(std::string(kArchiveMagic) + c.options);
  EXPECT_EQ(codingState.memLevel, c.memLevel);
  EXPECT_EQ(codingState.x86Mode, c.x86Mode);
  EXPECT_EQ(codingState.wOption, c.wOption);
  EXPECT_EQ(codingState.iOption, c.iOption);
  EXPECT_EQ(codingState.jOption, c.jOption);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderReadTest,
    ::testing::Values(HeaderCase{" -5", 5, 0, -1, -1, -1},
                      HeaderCase{" -6e -w20", 6, 1, 20, -1, -1},
                      HeaderCase{" -9 -j20 -i4", 9, 0, -1, 4, 160},
                      HeaderCase{" -7E", 7, 0, -1, -1, -1},
                      // No level item: the level in force stays.
                      HeaderCase{" -w1", 2, 0, 1, -1, -1},
                      // Damaged numbers are brought into range; every dash is
                      // looked at, so the one of "-i-7" also sets the level.
                      HeaderCase{" -5 -w999 -i-7 -j99999999999", 7, 0, 32, -1, 160},
                      HeaderCase{" -5 -x -w", 5, 0, 0, -1, -1}));

TEST(Container, WrittenHeaderReadsBack) {
  codingState = CodingState();
  codingState.memLevel = 3;
  codingState.jOption = 24;
  std::vector<MemberEntry> members = {{0, "empty"}, {36, "dir/with\ttab"}, {2147483647, "big"}};
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeHeader(f, members));
  std::fputs("coded", f);
  std::rewind(f);

  std::string line;
  ASSERT_TRUE(readLine(f, &line));
  EXPECT_TRUE(hasMagic(line));
  codingState.memLevel = 5;
  applyHeaderOptions(line);
  EXPECT_EQ(codingState.memLevel, 3);
  EXPECT_EQ(codingState.jOption, 24);
  std::vector<MemberEntry> back = readMemberLines(f);
  ASSERT_EQ(back.size(), members.size());
  for (size_t i = 0; i < members.size(); i++) {
    EXPECT_EQ(back[i].length, members[i].length);
    EXPECT_EQ(back[i].name, members[i].name);
  }
  // The terminator ended the list without consuming what follows.
  EXPECT_EQ(std::getc(f), 'c');
  std::fclose(f);
}

TEST(Container, MagicOfTheOtherBuildIsRejected) {
  EXPECT_TRUE(hasMagic(std::string(kArchiveMagic) + " -5"));
  EXPECT_FALSE(hasMagic(kIsKelvraCC ? "Kelvra44 -5" : "KelvraC44 -5"));
  EXPECT_FALSE(hasMagic(std::string(kArchiveMagic).substr(0, kArchiveMagicLength - 1)));
  EXPECT_FALSE(hasMagic(""));
}

TEST(Container, OddMemberLinesAreTakenAsTheyStand) {
  std::FILE* f = fileWith("junk line\r\n-5\tneg\r\n99999999999\thuge\r\n77\r\n7\r\nx");
  std::vector<MemberEntry> m = readMemberLines(f);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].length, 0);
  EXPECT_EQ(m[0].name, "");
  EXPECT_EQ(m[1].length, -5);
  EXPECT_EQ(m[2].length, 99999999999);
  EXPECT_EQ(m[3].name, "");
  std::fclose(f);
}

TEST(LineReader, EndsAtControlBytesAndDropsTheByteAfterCR) {
  std::FILE* f = fileWith("a\tb\r\nc\rXd\ne\x1A" "f");
  std::string line;
  std::vector<std::string> lines;
  while (readLine(f, &line)) lines.push_back(line);
  std::vector<std::string> expected = {"a\tb", "c", "d", "e", "f"};
  EXPECT_EQ(lines, expected);
  std::fclose(f);
}

}  // namespace
}  // namespace kelvra
