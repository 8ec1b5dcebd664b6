// How the programs end a failed run: the exit status of every Status code,
// and the lines a reading run's failure is shown as.
#include "cli/status_report.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/console.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

// Only kCorruption exits with 2; kOk exits with 0 and the other codes listed here with 1. The loop
// checks just the listed rows, so a new code needs a row of its own.
TEST(StatusReport, ExitStatusOfEveryCode) {
  using C = Status::Code;
  const struct {
    C code;
    int exitStatus;
  } cases[] = {
      {C::kOk, 0},           {C::kCorruption, 2},      {C::kMalformed, 1},   {C::kNotFound, 1},
      {C::kNotArchive, 1},   {C::kIOError, 1},         {C::kOutOfMemory, 1}, {C::kExists, 1},
      {C::kInputChanged, 1}, {C::kInvalidArgument, 1}, {C::kCancelled, 1},   {C::kWrongWordList, 1},
      {C::kInternal, 1},
  };
  // The code's number is printed on failure, since the exit status alone can't tell the many rows
  // expecting 1 apart.
  for (const auto& c : cases)
    EXPECT_EQ(exitStatusOf(c.code), c.exitStatus) << static_cast<int>(c.code);
}

TEST(StatusReport, ReadingFailuresNameTheirPlace) {
  // Taken at run time, so the expected text follows the variant's name. Each line shown starts
  // with it, including the second line of a two-line message.
  const std::string p = std::string(variantName()) + ": ";
  const struct {
    Status status;
    // Empty when the failure belongs to no member: the damaged side stream is then placed only by
    // "(archive x.kel)".
    const char* member;
    std::string shown;
    // Follows the code, not the wording: the malformed side stream is also shown as "File is
    // corrupted!" but exits with 1, not 2.
    int exitStatus;
  } cases[] = {
      {Status::corruption("coded data damaged"), "a.txt",
       p + "File is corrupted! (member a.txt of archive x.kel)\n", 2},
      {Status::corruption("checksum mismatch"), "a.txt",
       p + "File is corrupted! (CRC) (member a.txt of archive x.kel)\n", 2},
      {Status::malformed("side stream damaged"), "",
       p + "File is corrupted! (RangeCoder) (archive x.kel)\n", 1},
      {Status::corruption("coded data that no member holds"), "",
       p + "File is corrupted! (coded data that no member holds) (archive x.kel)\n", 2},
      {Status::exists("a.txt already exists"), "a.txt",
       p + "Error: File a.txt already exists (member a.txt of archive x.kel; -f replaces)\n", 1},
      {Status::inputChanged("a.txt has changed since it was examined"), "",
       p + "Error: a.txt has changed since it was examined; archive removed\n", 1},
      // A fact the decoder states only of coded data is shown as it is
      // anywhere else.
      {Status::notFound("checksum mismatch"), "", p + "checksum mismatch\n", 1},
      {Status::corruption("Archive x.kel is damaged: one\nArchive x.kel is damaged: two"), "",
       p + "Archive x.kel is damaged: one\n" + p + "Archive x.kel is damaged: two\n", 2},
      {Status::wrongWordList("Archive x.kel was made with another word list"), "",
       p + "Archive x.kel was made with another word list\n", 1},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Console console;
    // "x.kel" is also spelled out in the expected lines above, so both must change together.
    const int exitStatus = failReading(console, c.status, "x.kel", c.member);
    // Ends the capture, which must happen before the next row starts one: googletest allows a
    // single stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.shown);
    EXPECT_EQ(exitStatus, c.exitStatus) << c.shown;
  }
}

}  // namespace
}  // namespace kelvra
