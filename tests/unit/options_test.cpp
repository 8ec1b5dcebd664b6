// Option parsing: the forms that are options, the values refused, and
// where the archive name starts.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

// Runs argument lists through parseOptions and compares what it leaves in Options and RunFlags,
// and the argv index it returns, with tables of expected values. Each case gets its own
// CommandLine, Options and RunFlags, so no setting carries over to the next. The accepted forms
// check all five fields of Settings in one comparison, while the plain tests loop over local
// tables and label failures with the first argument. Operands goes a step further: it hands the
// index, the same argv and the same two objects to parseOperands, which therefore has to run
// second.
struct Settings {
  int level;
  bool x86;
  // -1 means the option was not given, which differs from a given 0: "-w0" expects refineBalance
  // 0, while a bare "a.kv" expects -1.
  int refineBalance, rateI, rateJ;
  // Compares the members one by one, so a single EXPECT_EQ covers them all and a field added here
  // joins the comparison by itself.
  bool operator==(const Settings&) const = default;
};

// One accepted command line. The test expects an empty error for every row, so a refused form
// belongs in RefusedForms instead.
struct OptionCase {
  std::vector<std::string> args;  // after the program name
  // The program name is argv[0], so the first argument has index 1. With no archive name the index
  // equals argc: {"-5", "-w3"} gives 3.
  int archiveIndex;               // expected index into argv (1-based)
  Settings expected;
};

// A command line of the first program with args after its name, as main
// receives it (argv ends with a null pointer).
struct CommandLine {
  // The program name goes in first, so that args[0] lands at argv[1], where parsing of a real
  // command line begins.
  explicit CommandLine(const std::vector<std::string>& args) : storage{"KelvraCC"} {
    storage.insert(storage.end(), args.begin(), args.end());
    // Pointers are taken only once storage is complete. Adding a string later could reallocate the
    // vector, and a short string keeps its characters inside the string object, so earlier
    // pointers would dangle.
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  // Counts storage rather than pointers, because the closing null pointer is not an argument: two
  // arguments give 3, and argv()[3] is null.
  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }

  // Owns the characters that pointers refers to. It must stay unchanged while argv() is in use,
  // and a copied CommandLine would still point into the strings of the one it was copied from.
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Holds no state of its own; googletest makes a fresh fixture for each row and hands the row over
// through GetParam().
class OptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionsTest, ParsesIntoOptions) {
  const OptionCase& c = GetParam();
  Options options;
  CommandLine line(c.args);
  RunFlags flags;
  int index = parseOptions(line.argc(), line.argv(), &options, &flags);
  EXPECT_EQ(flags.error, "");
  EXPECT_EQ(index, c.archiveIndex);
  // Filled by position, so the order here must match the declaration in Settings. Swapping rateI
  // and rateJ would still compile, since both are ints.
  Settings got{options.level, options.x86, options.refineBalance, options.rateI, options.rateJ};
  EXPECT_EQ(got, c.expected);
}

// -j is kept as given (0..20); the archive header stores it that way too.
const Settings kDefault{5, false, -1, -1, -1};

// The braces after the index hold level, x86, refineBalance, rateI and rateJ. Take {"-3qw7", "a"}:
// 3 sets the level, q changes nothing in Settings, and w takes the rest of the word, 7, giving {3,
// 0, 7, -1, -1} with the name at index 2. When an option is repeated the later value stands, so
// "-W7" then "-w9" leaves 9. A slash word that is not wholly an option, such as "/5x", is itself
// the archive name, at index 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, OptionsTest,
    ::testing::Values(OptionCase{{"a.kv"}, 1, kDefault},
                      OptionCase{{"-9", "a"}, 2, {9, 0, -1, -1, -1}},
                      OptionCase{{"-5e", "a"}, 2, {5, 1, -1, -1, -1}},
                      OptionCase{{"-w32", "-i10", "-j3", "a"}, 4, {5, 0, 32, 10, 3}},
                      OptionCase{{"-w0", "-i0", "-J20", "a"}, 4, {5, 0, 0, 0, 20}},
                      // -w alone is 0, as it always was.
                      OptionCase{{"-w", "-I", "-J", "a"}, 4, {5, 0, 0, 0, 0}},
                      OptionCase{{"-W7", "-w9", "a"}, 3, {5, 0, 9, -1, -1}},
                      OptionCase{{"-x", "-2", "a"}, 3, {2, 0, -1, -1, -1}},
                      // Combined flags, a level among them; a value option ends the word.
                      OptionCase{{"-q5e", "a"}, 2, {5, 1, -1, -1, -1}},
                      OptionCase{{"-3qw7", "a"}, 2, {3, 0, 7, -1, -1}},
                      // Options after the archive name are input names.
                      OptionCase{{"a", "-6"}, 1, kDefault},
                      // Every argument an option: no archive name.
                      OptionCase{{"-5", "-w3"}, 3, {5, 0, 3, -1, -1}},
                      // Slash forms that are options.
                      OptionCase{{"/5e", "/w20", "a"}, 3, {5, 1, 20, -1, -1}},
                      OptionCase{{"/0", "/I3", "/j", "a"}, 4, {0, 0, -1, 3, 0}},
                      // Slash arguments that are paths: parsing stops there.
                      OptionCase{{"-7", "/tmp/a.kv", "-3"}, 2, {7, 0, -1, -1, -1}},
                      OptionCase{{"/5x", "a"}, 1, kDefault}, OptionCase{{"/5E"}, 1, kDefault},
                      OptionCase{{"/w2x"}, 1, kDefault}, OptionCase{{"/"}, 1, kDefault},
                      OptionCase{{"/x"}, 1, kDefault}, OptionCase{{"/55"}, 1, kDefault},
                      OptionCase{{"/w-3"}, 1, kDefault}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
      // The arguments, spelled with letters and digits only.
      std::string name = std::to_string(param.index);
      // Googletest needs test names that are unique and free of punctuation. The leading index
      // keeps rows apart when their spelling becomes the same, as "-5e" and "/5e" both turn into
      // x5e; the first row is named 0_axkv.
      for (const std::string& arg : param.param.args) {
        name += "_";
        // The cast matters because isalnum is undefined for negative values other than EOF, which
        // a plain char above 127 can be.
        for (char ch : arg) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : 'x';
      }
      return name;
    });

// Every unknown option and value out of range is an error of the command
// line, in the words the programs print.
TEST(Options, RefusedForms) {
  // Messages are compared whole and name the option as it was typed, so "/j21" is reported as /j
  // and not -j. A bad letter inside a combined word is quoted with its word: "-qz" gives "-z in
  // -qz". Some rows sit just past a limit: 16383 is one byte under 16K, and 16384 is accepted in
  // Values. A value is also judged by its prefix: "-w-3" is refused here, while "/w-3" is a path
  // in the suite above.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-z", "a"}, "unknown option -z (see --help)"},
      {{"-qz", "a"}, "unknown option -z in -qz (see --help)"},
      {{"--foo", "a"}, "unknown option --foo (see --help)"},
      {{"--foo=1", "a"}, "unknown option --foo (see --help)"},
      {{"-5E", "a"}, "unknown option -E in -5E (see --help)"},
      {{"-", "a"}, "unknown option - (see --help)"},
      {{"-w99", "a"}, "option -w takes a number 0 to 32, not 99 (see --help)"},
      {{"-w-3", "a"}, "option -w takes a number 0 to 32, not -3 (see --help)"},
      {{"-i11", "a"}, "option -i takes a number 0 to 10, not 11 (see --help)"},
      {{"/j21", "a"}, "option /j takes a number 0 to 20, not 21 (see --help)"},
      {{"-j99999999999999999999", "a"},
       "option -j takes a number 0 to 20, not 99999999999999999999 (see --help)"},
      {{"-10", "a"}, "option -10: the level is one digit, -0 to -9 (see --help)"},
      {{"-T", "abc", "a"}, "option -T takes a number 0 to 256, not abc (see --help)"},
      {{"-T"}, "option -T needs a value (see --help)"},
      {{"--threads="}, "option --threads needs a number of threads (see --help)"},
      {{"-M", "12X", "a"},
       "option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the "
       "memory), not '12X' (see --help)"},
      {{"-M", "0%", "a"},
       "option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the "
       "memory), not '0%' (see --help)"},
      {{"-M101%", "a"},
       "option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the "
       "memory), not '101%' (see --help)"},
      {{"-M", "1.5", "a"},
       "option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the "
       "memory), not '1.5' (see --help)"},
      {{"-B", "50%", "a"},
       "option -B takes a size (bytes, or a number with K, M, G or T), not '50%' (see --help)"},
      {{"-B", "1", "a"},
       "option -B takes a block size of at least 16K, not '1': every block starts its models "
       "afresh and takes the level's tables anew, so smaller blocks only cost size and time (see "
       "--help)"},
      {{"-B16383", "a"},
       "option -B takes a block size of at least 16K, not '16383': every block starts its models "
       "afresh and takes the level's tables anew, so smaller blocks only cost size and time (see "
       "--help)"},
      {{"--block-size=-1", "a"},
       "option --block-size takes a size (bytes, or a number with K, M, G or T), not '-1' (see "
       "--help)"},
      {{"-B2G", "a"}, "option -B takes a block size up to 1G, not '2G' (see --help)"},
      {{"--quiet=1", "a"}, "option --quiet takes no value (see --help)"},
      {{"-C", "", "a"}, "option -C needs a folder (see --help)"},
      {{"-c", "--name="}, "option --name needs a name (see --help)"},
      {{"-lt", "a"}, "Only one of -x, -l, -t and -d may be given (-t)"},
      {{"-c", "-x", "a"}, "option -c goes with packing or -d, not with -x, -l or -t"},
  };
  for (const auto& c : cases) {
    CommandLine line(c.args);
    Options options;
    RunFlags flags;
    // The returned index is ignored, as only the message matters here. In "-lt" the l is accepted
    // first, so the clash is reported against -t.
    parseOptions(line.argc(), line.argv(), &options, &flags);
    EXPECT_EQ(flags.error, c.error) << line.storage[1];
  }
}

// The values of -T, -M and -B in every form, and above the processors;
// --container.
TEST(Options, Values) {
  // Where an option is absent the row expects 0 threads, a memory limit of 0 and
  // DEFAULT_BLOCK_BYTES. Suffixes count in powers of 1024, fractions included: 1.5M is 3 << 19, or
  // 1572864 bytes, and 0.25kB is 256. A block size of 0 is accepted although it lies below the 16K
  // minimum.
  const struct {
    std::vector<std::string> args;
    int threads;
    // 64 bits wide, and the shifts in the rows start from uint64_t as well: 3 << 29 is 1610612736,
    // too large for a 32-bit int.
    uint64_t memoryLimit, blockSize;
    // Rows that leave this out get false; only the --container row sets it.
    bool container = false;
  } cases[] = {
      {{"-T4", "a"}, 4, 0, DEFAULT_BLOCK_BYTES},
      {{"-T", "4", "a"}, 4, 0, DEFAULT_BLOCK_BYTES},
      {{"--threads=64", "a"}, 64, 0, DEFAULT_BLOCK_BYTES},
      {{"--threads", "1", "a"}, 1, 0, DEFAULT_BLOCK_BYTES},
      {{"-qT2", "a"}, 2, 0, DEFAULT_BLOCK_BYTES},
      {{"-M", "1G", "a"}, 0, uint64_t{1} << 30, DEFAULT_BLOCK_BYTES},
      {{"-M64MiB", "a"}, 0, uint64_t{64} << 20, DEFAULT_BLOCK_BYTES},
      {{"--memory-limit=512K", "a"}, 0, uint64_t{512} << 10, DEFAULT_BLOCK_BYTES},
      {{"-B", "16M", "a"}, 0, 0, uint64_t{16} << 20},
      {{"--block-size=16384", "a"}, 0, 0, 16384},
      {{"-B", "1.5M", "a"}, 0, 0, uint64_t{3} << 19},
      {{"-M", "1.5G", "a"}, 0, uint64_t{3} << 29, DEFAULT_BLOCK_BYTES},
      {{"-M", "0.25kB", "a"}, 0, 256, DEFAULT_BLOCK_BYTES},
      {{"-M", "100%", "a"}, 0, physicalMemoryBytes(), DEFAULT_BLOCK_BYTES},
      {{"-M50%", "a"}, 0, physicalMemoryBytes() * 50 / 100, DEFAULT_BLOCK_BYTES},
      {{"-B0", "a"}, 0, 0, 0},
      {{"-B", "1G", "a"}, 0, 0, MAX_BLOCK_BYTES},
      {{"--container", "-B0", "a"}, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    CommandLine line(c.args);
    // Made anew for every row. Rows without -M expect a limit of 0, which a value left by an
    // earlier row would spoil.
    Options options;
    RunFlags flags;
    // Every row ends with its one archive name, so the index is always the last argument. This
    // also proves that a separate value is consumed: for {"-M", "1G", "a"} it must be 3, and
    // taking 1G for the archive would give 2.
    EXPECT_EQ(parseOptions(line.argc(), line.argv(), &options, &flags),
              static_cast<int>(line.storage.size()) - 1)
        << line.storage[1];
    EXPECT_EQ(flags.error, "") << line.storage[1];
    EXPECT_EQ(options.threads, c.threads) << line.storage[1];
    EXPECT_EQ(options.memoryLimit, c.memoryLimit) << line.storage[1];
    EXPECT_EQ(options.blockSize, c.blockSize) << line.storage[1];
    EXPECT_EQ(options.alwaysContainer, c.container) << line.storage[1];
  }
}

// The run flags: where the archive name starts, and what each form sets.
struct FlagCase {
  std::vector<std::string> args;
  int archiveIndex;
  RunFlags::Mode mode;
  std::string folder;  // "-" : no -C
  bool quiet;
  std::string error;  // "" : none
};

TEST(Options, RunFlags) {
  using M = RunFlags::Mode;
  // In "-qxCout" q and x are flags and C takes the rest of the word as the folder, out. After "--"
  // the word -x is an archive name, so the mode stays kAuto and the index is 3, past the "--"
  // itself.
  const FlagCase cases[] = {
      {{"-x", "a"}, 2, M::kExtract, "-", false, ""},
      {{"--list", "a"}, 2, M::kList, "-", false, ""},
      {{"-t", "-q", "a"}, 3, M::kTest, "-", true, ""},
      {{"-C", "out dir", "a"}, 3, M::kAuto, "out dir", false, ""},
      {{"-Cout", "a"}, 2, M::kAuto, "out", false, ""},
      {{"--directory=out", "--quiet", "a"}, 3, M::kAuto, "out", true, ""},
      {{"--directory", "out", "a"}, 3, M::kAuto, "out", false, ""},
      {{"-qt", "a"}, 2, M::kTest, "-", true, ""},
      {{"-tq", "a"}, 2, M::kTest, "-", true, ""},
      {{"-qxCout", "a"}, 2, M::kExtract, "out", true, ""},
      // "--" ends the options: what follows is the archive name.
      {{"-q", "--", "-x", "b"}, 3, M::kAuto, "-", true, ""},
  };
  for (const FlagCase& c : cases) {
    CommandLine line(c.args);
    Options options;
    RunFlags flags;
    // Copied before the call, since argv() hands the parser writable characters; the label stays
    // the word as given.
    const std::string what = line.storage[1];
    EXPECT_EQ(parseOptions(line.argc(), line.argv(), &options, &flags), c.archiveIndex) << what;
    EXPECT_EQ(flags.mode, c.mode) << what;
    // hasFolder decides whether folder counts, and "-" stands in the table for no -C at all.
    EXPECT_EQ(flags.hasFolder ? flags.folder : "-", c.folder) << what;
    EXPECT_EQ(flags.quiet, c.quiet) << what;
    EXPECT_EQ(flags.error, c.error) << what;
  }
}

// -p and --same-permissions ask for the stored modes whole; by default
// they are not.
TEST(Options, SamePermissions) {
  // The flag is checked alone, in its long form, and in the middle of "-xpCout", where it must not
  // disturb the x before it or the C after it. "-p" without -x is no error either.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"-x", "a"}, false},
      {{"-p", "a"}, true},
      {{"-xpCout", "a"}, true},
      {{"--same-permissions", "a"}, true}};
  for (const auto& [args, same] : cases) {
    CommandLine line(args);
    Options options;
    RunFlags flags;
    parseOptions(line.argc(), line.argv(), &options, &flags);
    EXPECT_EQ(flags.samePermissions, same) << line.storage[1];
    EXPECT_EQ(flags.error, "") << line.storage[1];
  }
}

// The pipe forms: where the names start (after -c or -d, "-" is one).
TEST(Options, PipeFlags) {
  // firstName equals argc when no name follows, as for {"-9", "-c"}, which gives 3. In the two
  // refused rows it is the index of the offending argument, 2, and what was set before it stays:
  // after {"-d", "-x", "a"} the mode is still kDecompress.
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
      {{"-dc", "a"}, 2, true, true, "", ""},
      {{"-cd", "-", "m"}, 2, true, true, "", ""},
      {{"-d", "-c", "a"}, 3, true, true, "", ""},
      {{"-d", "-x", "a"}, 2, false, true, "", "Only one of -x, -l, -t and -d may be given (-x)"},
      {{"-c", "--name"}, 2, true, false, "", "option --name needs a value (see --help)"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.args);
    Options options;
    RunFlags flags;
    const std::string what = line.storage[1];
    EXPECT_EQ(parseOptions(line.argc(), line.argv(), &options, &flags), c.firstName) << what;
    EXPECT_EQ(flags.toStdout, c.toStdout) << what;
    // Decompressing is a mode while toStdout is a flag beside it, so "-dc" and "-cd" set both in
    // either order.
    EXPECT_EQ(flags.mode == RunFlags::Mode::kDecompress, c.decompress) << what;
    // An empty string can stand for no name because an empty --name= is refused, as RefusedForms
    // checks.
    EXPECT_EQ(flags.hasName ? flags.name : "", c.name) << what;
    EXPECT_EQ(flags.error, c.error) << what;
  }
}

// What follows the options: where an option chose the run, options among
// the names are options ("--" ends them); in the plain form they stop the
// run with the command meant.
TEST(Options, Operands) {
  // For {"-x", "a.kel", "-C", "out", "m"} parsing stops at index 2; the operands are then a.kel
  // and m, with -C and its value taken out and applied. In {"-q", "a.kel", "f", "-9"} nothing
  // chose the run, so -9 is an error and the level stays 5. Operands are expected back even beside
  // an error, and the -T row also has the f that follows the refused option.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> operands;
    int level;
    std::string folder;  // "-" : no -C
    std::string error;   // "" : none; %P the program
  } cases[] = {
      {{"-x", "a.kel", "-C", "out", "m"}, {"a.kel", "m"}, 5, "out", ""},
      {{"-x", "a.kel", "--", "-C"}, {"a.kel", "-C"}, 5, "-", ""},
      {{"-c", "f", "-9", "g"}, {"f", "g"}, 9, "-", ""},
      {{"-d", "-", "m", "-q"}, {"-", "m"}, 5, "-", ""},
      {{"-l", "a.kel", "-"}, {"a.kel", "-"}, 5, "-", ""},
      {{"--", "-a.kel", "-9"}, {"-a.kel", "-9"}, 5, "-", ""},
      {{"a.kel", "f", "--", "-9"}, {"a.kel", "f", "-9"}, 5, "-", ""},
      {{"a.kel", "f"}, {"a.kel", "f"}, 5, "-", ""},
      {{"-q", "a.kel", "f", "-9"},
       {"a.kel", "f"},
       5,
       "-",
       "option -9 after the archive name: options come before it (%P -q -9 a.kel f); a "
       "file named -9 is ./-9, or follows --"},
      {{"a.kel", "-T", "2", "f"},
       {"a.kel", "f"},
       5,
       "-",
       "options -T 2 after the archive name: options come before it (%P -T 2 a.kel f); a "
       "file named -T is ./-T, or follows --"},
      {{"a.kel", "-zz"},
       {"a.kel"},
       5,
       "-",
       "unknown option -z in -zz (see --help); a file named -zz is ./-zz, or follows --"},
      {{"-x", "a.kel", "-l"}, {"a.kel"}, 5, "-", "Only one of -x, -l, -t and -d may be given (-l)"},
      {{"-c", "f", "-t"},
       {"f"},
       5,
       "-",
       "option -c goes with packing or -d, not with -x, -l or -t"},
  };
  for (const auto& c : cases) {
    CommandLine line(c.args);
    Options options;
    RunFlags flags;
    const std::string what = line.storage[1];
    const int first = parseOptions(line.argc(), line.argv(), &options, &flags);
    // Each row must be clean up to its first name, so that an error seen later comes from
    // parseOperands. A failure here ends the whole test, leaving the remaining rows unrun.
    ASSERT_EQ(flags.error, "") << what;
    // Passing the same options and flags on lets later options add to earlier ones: {"-c", "f",
    // "-9", "g"} ends at level 9.
    EXPECT_EQ(parseOperands(line.argc(), line.argv(), first, &options, &flags), c.operands) << what;
    EXPECT_EQ(options.level, c.level) << what;
    EXPECT_EQ(flags.hasFolder ? flags.folder : "-", c.folder) << what;
    std::string error = c.error;  // %P: the program
    // Only the first %P is replaced, which is enough because no message holds more than one;
    // messages without it stay as they are. The name comes from variantName(), not from the
    // argv[0] that CommandLine sets.
    if (const size_t at = error.find("%P"); at != std::string::npos) {
      error.replace(at, 2, variantName());
    }
    EXPECT_EQ(flags.error, error) << what;
  }
}

}  // namespace
}  // namespace kelvra
