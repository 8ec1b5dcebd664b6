// Command-line options: one table of every option the programs know (its
// short letter, long name and what it takes), and the parser that reads
// argv against it. Every option is checked before the run does anything:
// an unknown one, or a value out of range, is an error of the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

// What the options set besides the coding Options.
struct RunFlags {
  enum class Mode { kAuto, kExtract, kList, kTest, kDecompress };
  bool force = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  Mode mode = Mode::kAuto;
  bool hasFolder = false;
  std::string folder;
  bool toStdout = false;
  bool hasName = false;
  std::string name;              // --name
  bool samePermissions = false;  // -p: set-ID and sticky bits restored, no umask
  bool endOfOptions = false;     // "--" came before the archive name
  // A command line that cannot run: one line, without the program's name
  // (the caller prints it before anything is touched and ends with 1).
  std::string error;
};

// Parses the options at the front of argv (from argv[1]) into options and
// flags and returns the index of the archive name: the first argument that
// is not an option, or argc when every argument is one. Options come
// before the archive name; after it every argument is a name.
//
// The forms, as getopt and getopt_long read them:
// - short flags may be combined (-dc, -qt); a letter that takes a value
//   takes the rest of the argument (-T4, -Cout, -M1G) or, when nothing is
//   left, the next argument (-T 4);
// - the level is a digit, optionally followed by e for the x86 filter
//   (-5, -5e; -10 is no level); -w, -i and -j take the digits attached to
//   them (-w20; -w alone is 0), upper case (-W20) as well;
// - long options take a value as --threads=4 or --threads 4;
// - '/' introduces a level or number option in exactly the forms '/' digit,
//   '/' digit 'e', '/' [wWiIjJ] digits; any other argument starting with '/'
//   is a path;
// - "--" ends the options; after -c or -d a lone "-" is a name (standard
//   input).
// An unknown option or a value out of range sets flags->error (and the
// parse stops there).
int parseOptions(int argc, char** argv, Options* options, RunFlags* flags);

// The arguments from argv[first] (the archive name, or the first name of
// -c and -d) on, once parseOptions has read the options before them.
// Where an option before them chose the run (-x, -l, -t, -d, -c or -C),
// options among them are options, as GNU getopt permutes them, "--" ending
// them (a lone "-" is a name). In the plain form, where every argument
// after the archive name is a name to pack, an option-like argument there
// sets flags->error to a hint with the command meant, so that it is never
// packed as a name while the run takes a default. Returns the arguments
// that are no options, in order.
std::vector<std::string> parseOperands(int argc, char** argv, int first, Options* options,
                                       RunFlags* flags);

// A size as -M and -B take it: bytes, or a number with K, M, G or T (KiB
// to TiB, optionally followed by B or iB; with a unit, a fraction too:
// 1.5G), not 0; false when it is not one. -M also takes 1% to 100% of the
// machine's memory, as xz does.
bool parseSize(const char* text, uint64_t* bytes);

// The machine's physical memory in bytes (0 when it cannot be told): the
// default of -M, and what its percentages are of.
uint64_t physicalMemoryBytes();

// The smallest block -B takes: below it every block's fresh models and
// tables cost far more than the parallel coding of blocks gains (a block
// of 1K packs to 2.5 times the size of one archive, and a block takes the
// level's tables anew: 53 KB at -B1 did not finish in a minute).
constexpr uint64_t kMinBlockBytes = uint64_t{16} << 10;

}  // namespace kelvra
