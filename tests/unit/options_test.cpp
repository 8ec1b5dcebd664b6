// Option parsing: the forms that are options, clamping, and where the
// archive name starts.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

struct Settings {
  int level;
  bool x86;
  int refineBalance, rateI, rateJ;
  bool operator==(const Settings&) const = default;
};

struct OptionCase {
  std::vector<std::string> args;  // after the program name
  int archiveIndex;               // expected index into argv (1-based)
  Settings expected;
};

class OptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionsTest, ParsesIntoOptions) {
  const OptionCase& c = GetParam();
  Options options;
  std::vector<std::string> storage = {"KelvraCC"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int index = parseOptions(static_cast<int>(storage.size()), argv.data(), &options);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(index, c.archiveIndex);
  Settings got{options.level, options.x86, options.refineBalance, options.rateI, options.rateJ};
  EXPECT_EQ(got, c.expected);
}

// -j is kept as given (0..20); the archive header stores it that way too.
const Settings kDefault{5, false, -1, -1, -1};

INSTANTIATE_TEST_SUITE_P(
    Forms, OptionsTest,
    ::testing::Values(
        OptionCase{{"a.kv"}, 1, kDefault},
        OptionCase{{"-9", "a"}, 2, {9, 0, -1, -1, -1}},
        OptionCase{{"-5e", "a"}, 2, {5, 1, -1, -1, -1}},
        OptionCase{{"-5E", "a"}, 2, {5, 0, -1, -1, -1}},
        OptionCase{{"-3exyz", "a"}, 2, {3, 1, -1, -1, -1}},
        OptionCase{{"-w50", "-i99", "-j3", "a"}, 4, {5, 0, 32, 10, 3}},
        OptionCase{{"-w", "-I", "-J-4", "a"}, 4, {5, 0, 0, 0, 0}},
        OptionCase{{"-W7", "-w9", "a"}, 3, {5, 0, 9, -1, -1}},
        OptionCase{{"-x", "-2", "a"}, 3, {2, 0, -1, -1, -1}},
        OptionCase{{"-", "a"}, 2, kDefault},
        // Options after the archive name are input names.
        OptionCase{{"a", "-6"}, 1, kDefault},
        // Every argument an option: no archive name.
        OptionCase{{"-5", "-w3"}, 3, {5, 0, 3, -1, -1}},
        // Slash forms that are options.
        OptionCase{{"/5e", "/w20", "a"}, 3, {5, 1, 20, -1, -1}},
        OptionCase{{"/0", "/I3", "/j", "a"}, 4, {0, 0, -1, 3, 0}},
        // Slash arguments that are paths: parsing stops there.
        OptionCase{{"-7", "/tmp/a.kv", "-3"}, 2, {7, 0, -1, -1, -1}},
        OptionCase{{"/5x", "a"}, 1, kDefault},
        OptionCase{{"/5E"}, 1, kDefault},
        OptionCase{{"/w2x"}, 1, kDefault},
        OptionCase{{"/"}, 1, kDefault},
        OptionCase{{"/x"}, 1, kDefault},
        OptionCase{{"/55"}, 1, kDefault},
        OptionCase{{"/w-3"}, 1, kDefault}),
    [](const ::testing::TestParamInfo<OptionCase>& info) {
      // The arguments, spelled with letters and digits only.
      std::string name = std::to_string(info.index);
      for (const std::string& arg : info.param.args) {
        name += "_";
        for (char ch : arg) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : 'x';
      }
      return name;
    });

TEST(Options, UnknownDashOptionIsReportedAndSkipped) {
  Options options;
  char prog[] = "Kelvra", z[] = "-z", a[] = "a";
  char* argv[] = {prog, z, a, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(parseOptions(3, argv, &options), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Option -z ignored\n");
  EXPECT_EQ(options.level, 5);
}

// The run flags: where the archive name starts, and what each form sets.
struct FlagCase {
  std::vector<std::string> args;
  int archiveIndex;
  RunFlags::Mode mode;
  std::string folder;  // "-" : no -C
  bool quiet;
  std::string error;   // "" : none
};

TEST(Options, RunFlags) {
  using M = RunFlags::Mode;
  const FlagCase cases[] = {
      {{"-x", "a"}, 2, M::kExtract, "-", false, ""},
      {{"--list", "a"}, 2, M::kList, "-", false, ""},
      {{"-t", "-q", "a"}, 3, M::kTest, "-", true, ""},
      {{"-C", "out dir", "a"}, 3, M::kAuto, "out dir", false, ""},
      {{"-Cout", "a"}, 2, M::kAuto, "out", false, ""},
      {{"--directory=out", "--quiet", "a"}, 3, M::kAuto, "out", true, ""},
      {{"--directory", "out", "a"}, 3, M::kAuto, "out", false, ""},
      {{"-C"}, 2, M::kAuto, "", false, "Option -C needs a folder\n"},
      {{"-l", "-t", "a"}, 3, M::kTest, "-", false, "Only one of -x, -l, -t and -d may be given (-t)\n"},
      // "--" ends the options: what follows is the archive name.
      {{"-q", "--", "-x", "b"}, 3, M::kAuto, "-", true, ""},
  };
  for (const FlagCase& c : cases) {
    std::vector<std::string> storage = {"KelvraCC"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    Options options;
    RunFlags flags;
    const std::string what = storage[1];
    EXPECT_EQ(parseOptions(static_cast<int>(storage.size()), argv.data(), &options, &flags), c.archiveIndex) << what;
    EXPECT_EQ(flags.mode, c.mode) << what;
    EXPECT_EQ(flags.hasFolder ? flags.folder : "-", c.folder) << what;
    EXPECT_EQ(flags.quiet, c.quiet) << what;
    EXPECT_EQ(flags.error, c.error) << what;
    EXPECT_TRUE(flags.warnings.empty()) << what;
  }
}

// The pipe forms: where the names start (after -c or -d, "-" is one).
TEST(Options, PipeFlags) {
  struct Case {
    std::vector<std::string> args;
    int firstName;
    bool toStdout;
    bool decompress;
    std::string name;   // "" : no --name
    std::string error;  // "" : none
  } const cases[] = {
      {{"-9", "-c"}, 3, true, false, "", ""},
      {{"--stdout", "--name", "notes.txt", "-"}, 4, true, false, "notes.txt", ""},
      {{"-c", "--name=a b", "-0", "f"}, 4, true, false, "a b", ""},
      {{"-d"}, 2, false, true, "", ""},
      {{"--decompress", "-", "m"}, 2, false, true, "", ""},
      {{"-d", "-x", "a"}, 3, false, false, "", "Only one of -x, -l, -t and -d may be given (-x)\n"},
      {{"-c", "--name"}, 3, true, false, "", "Option --name needs a name\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = {"KelvraCC"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    Options options;
    RunFlags flags;
    const std::string what = storage[1];
    EXPECT_EQ(parseOptions(static_cast<int>(storage.size()), argv.data(), &options, &flags), c.firstName) << what;
    EXPECT_EQ(flags.toStdout, c.toStdout) << what;
    EXPECT_EQ(flags.mode == RunFlags::Mode::kDecompress, c.decompress) << what;
    EXPECT_EQ(flags.hasName ? flags.name : "", c.name) << what;
    EXPECT_EQ(flags.error, c.error) << what;
    EXPECT_TRUE(flags.warnings.empty()) << what;
  }
}

TEST(Options, ReadDecimalSaturates) {
  EXPECT_EQ(readDecimal("99999999999999999999"), 2147483647);
  EXPECT_EQ(readDecimal(" 12abc"), 12);
  EXPECT_EQ(readDecimal("abc"), 0);
}

}  // namespace
}  // namespace kelvra
