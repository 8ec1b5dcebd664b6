// The compression run: examines the inputs, orders them, writes the archive
// header and codes every member into one stream.
#pragma once

#include <string>
#include <vector>

namespace kelvra {

// Compresses the named files into a new archive; with readNames the names
// come from standard input instead. Returns the exit status of a finished
// run; failures end the process (removing the unfinished archive).
int runCompression(const char* archiveName, std::vector<std::string> names, bool readNames);

}  // namespace kelvra
