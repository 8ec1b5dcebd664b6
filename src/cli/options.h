// Command-line options: the level digit with the optional x86 letter, and
// the -w, -i and -j tuning numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

// Parses the options at the front of argv (from argv[1]) into options and
// notes "Option %s ignored\n" in flags->warnings for dash arguments it does
// not know (the three-argument form prints them on standard output).
// Returns the index of the archive name: the first argument that is not an
// option, or argc when every argument is one.
//
// An argument starting with '-' is always an option. One starting with '/'
// is an option only in exactly these forms: '/' digit, '/' digit 'e', or '/'
// and one of w W i I j J followed by decimal digits only; any other such
// argument is an absolute path and so the archive name.
//
// Also: -M SIZE / --memory-limit SIZE (bytes, or with K, M, G or T for
// KiB, MiB, GiB, TiB) into options->memoryLimit, and into flags: -f /
// --force (extract over existing files), -q / --quiet, -h / --help, -V /
// --version, the modes -x / --extract, -l / --list, -t / --test, and -C DIR
// / --directory DIR, -T N / --threads N (into options->threads; 0 for one
// per processor, at most 4). "--" ends the options: the next argument is the
// archive name whatever it looks like.
//
// The pipe forms: -c / --stdout (the archive goes to standard output; the
// names after the options are the inputs, none or "-" standing for standard
// input), --name NAME / --name=NAME (the member name of standard input,
// "-" by default) and the mode -d / --decompress (the members' data of the
// archive named, or of standard input, goes to standard output).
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
  std::string name;  // --name
  std::vector<std::string> warnings;  // each a line
  std::string error;                  // a command line that cannot run
};
int parseOptions(int argc, char** argv, Options* options, RunFlags* flags);
int parseOptions(int argc, char** argv, Options* options);

// A size as -M takes it; false when it is not one.
bool parseSize(const char* text, uint64_t* bytes);

// The decimal number at the start of text, read like atoi (leading blanks
// and a sign allowed; 0 when no digit follows), saturated to the int range.
int readDecimal(const char* text);

}  // namespace kelvra
