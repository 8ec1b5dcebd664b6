// Where the programs' text goes: a message that interrupts a member line and
// its percentage starts on a line of its own; -q leaves errors only.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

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
  Console::setErrorIsTerminal(true);
  Shown s = capture([] {
    Console::out("name 1000 -> ");
    Console::progressBegin();
    Console::progress(50);
    Console::error("\nError: name has grown since it was examined; archive removed\n");
    Console::out("next line\n");
  });
  EXPECT_EQ(s.out, "name 1000 -> \nnext line\n");
  EXPECT_EQ(s.err, "      \b\b\b\b\b\b   50%" + erase + p +
                       ": Error: name has grown since it was examined; archive removed\n");

  // Without a terminal no percentage; quiet: errors only, each line prefixed.
  Console::setErrorIsTerminal(false);
  Console::setQuiet(true);
  s = capture([] {
    Console::out("member line -> ");
    Console::progressBegin();
    Console::progress(10);
    Console::warning("File not found, skipping: x\n");
    Console::error("first\nsecond\n");
  });
  Console::setQuiet(false);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, p + ": first\n" + p + ": second\n");
}

}  // namespace
}  // namespace kelvra
