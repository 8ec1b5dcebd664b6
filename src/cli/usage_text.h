// The texts the program prints about itself: the usage text (no argument),
// the help text (-h), the version line (-V) and the identification line
// (every compression, extraction and test run).
#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

// The memory a run of this level takes, in MiB: the level's tables and
// what every run takes besides. The one figure the usage, --help and the
// manual pages show.
uint64_t runMemoryMiB(int level);

// The whole usage text of this build, ending with a newline.
std::string usageText();

// The full help: synopsis, modes, options, the memory of every level,
// examples, exit statuses; ends with a newline.
std::string helpText();

// "KelvraCC 1.0.0\n".
std::string versionText();

// Identification and credit line, ending ",03.01.2006\n".
std::string identificationLine();

}  // namespace kelvra
