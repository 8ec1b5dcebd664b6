// Where the programs' text goes: a message that interrupts a member line and
// its percentage starts on a line of its own; -q leaves errors only.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/progress_display.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

struct Shown {
  std::string out, err;
};

template <class F>
Shown capture(F f) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  f();
  Shown s;
  s.err = ::testing::internal::GetCapturedStderr();
  s.out = ::testing::internal::GetCapturedStdout();
  return s;
}

TEST(Console, MessageEndsTheOpenLineAndClearsThePercentage) {
  const std::string p = variantName();
  const std::string erase = "\b\b\b\b\b\b      \b\b\b\b\b\b";
  Console console;
  console.setErrorIsTerminal(true);
  Shown s = capture([&] {
    console.out("name 1000 -> ");
    console.progressBegin();
    console.progress(50);
    console.error("\nError: name has grown since it was examined; archive removed\n");
    console.out("next line\n");
  });
  EXPECT_EQ(s.out, "name 1000 -> \nnext line\n");
  EXPECT_EQ(s.err, "      \b\b\b\b\b\b   50%" + erase + p +
                       ": Error: name has grown since it was examined; archive removed\n");

  // Without a terminal no percentage; quiet: errors only, each line prefixed.
  console.setErrorIsTerminal(false);
  console.setQuiet(true);
  s = capture([&] {
    console.out("member line -> ");
    console.progressBegin();
    console.progress(10);
    console.warning("File not found, skipping: x\n");
    console.error("first\nsecond\n");
  });
  console.setQuiet(false);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, p + ": first\n" + p + ": second\n");
}

// The run's status: redrawn by its clock at most a few times a second, on
// its own line or after the member's percentage, taken away by standard
// output and by messages; never where standard error is no terminal.
TEST(Console, RunStatusByItsClock) {
  const auto back = [](size_t n) { return std::string(n, '\b'); };
  const auto erase = [&](size_t n) { return back(n) + std::string(n, ' ') + back(n); };
  double now = 100;
  Console console;
  console.setErrorIsTerminal(true);
  Shown s = capture([&] {
    RunProgress run(console, [&] { return now; });
    run.report(0, 4000000);  // "0% of all": no rate yet
    now += 0.1;
    run.report(100000, 4000000);  // too soon: not drawn
    now += 1.9;
    run.report(1000000, 4000000);  // 500 KB/s, 3 MB left
    console.out("member line\n");
    now += 2;
    run.report(2000000, 4000000);
  });
  const std::string first = "0% of all";
  const std::string second = "25% of all, 500 KB/s, 0:06 left";
  const std::string third = "50% of all, 500 KB/s, 0:04 left";
  EXPECT_EQ(s.out, "member line\n");
  EXPECT_EQ(s.err, first + back(first.size()) + second + erase(second.size()) + third +
                       erase(third.size()));

  // After the member's percentage; a message clears both.
  s = capture([&] {
    console.progressBegin();
    console.progress(40);
    console.runStatus("10% of all");
    console.error("stop\n");
  });
  const std::string field = "   40%  10% of all";
  EXPECT_EQ(s.err, "      " + back(6) + "   40%" + back(6) + field + erase(field.size()) +
                       std::string(variantName()) + ": stop\n");

  // On its own, cleared at the run's end.
  s = capture([&] {
    console.runStatus("1.2 GB done, 3.4 MB/s");
    console.runStatusEnd();
  });
  EXPECT_EQ(s.err, "1.2 GB done, 3.4 MB/s" + erase(21));

  console.setErrorIsTerminal(false);
  s = capture([&] {
    RunProgress run(console, [&] { return now; });
    run.report(5, 10);
  });
  EXPECT_EQ(s.err, "");
}

TEST(Console, RunStatusText) {
  EXPECT_EQ(RunProgress::text(0, 1000, 0), "0% of all");
  EXPECT_EQ(RunProgress::text(999, 1000, 0), "100% of all");
  EXPECT_EQ(RunProgress::text(1, 7200000001, 1000000), "0% of all, 1.0 MB/s, 2:00:00 left");
  EXPECT_EQ(RunProgress::text(123456789, -1, 0), "123 MB done");
  EXPECT_EQ(RunProgress::text(2500000000, -1, 45600), "2.5 GB done, 45.6 KB/s");
  // Beside a member's percentage that is the run's share: once only.
  EXPECT_EQ(RunProgress::text(250, 1000, 0, true), "");
  EXPECT_EQ(RunProgress::text(250, 1000, 50, true), "50 B/s, 0:15 left");
}

}  // namespace
}  // namespace kelvra
