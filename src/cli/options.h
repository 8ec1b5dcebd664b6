// Command-line options: the level digit with the optional x86 letter, and
// the -w, -i and -j tuning numbers.
#pragma once

#include <cstdint>

#include "kelvra/kelvra.h"

namespace kelvra {

// Parses the options at the front of argv (from argv[1]) into options and
// prints "Option %s ignored\n" for dash arguments it does not know.
// Returns the index of the archive name: the first argument that is not an
// option, or argc when every argument is one.
//
// An argument starting with '-' is always an option. One starting with '/'
// is an option only in exactly these forms: '/' digit, '/' digit 'e', or '/'
// and one of w W i I j J followed by decimal digits only; any other such
// argument is an absolute path and so the archive name.
//
// Also: -M SIZE / --memory-limit SIZE (bytes, or with K, M, G or T for
// KiB, MiB, GiB, TiB) into options->memoryLimit, and -f / --force (extract
// over existing files) into flags.
struct RunFlags {
  bool force = false;
};
int parseOptions(int argc, char** argv, Options* options, RunFlags* flags);
int parseOptions(int argc, char** argv, Options* options);

// A size as -M takes it; false when it is not one.
bool parseSize(const char* text, uint64_t* bytes);

// The decimal number at the start of text, read like atoi (leading blanks
// and a sign allowed; 0 when no digit follows), saturated to the int range.
int readDecimal(const char* text);

}  // namespace kelvra
