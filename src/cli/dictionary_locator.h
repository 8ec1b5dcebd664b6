// Finds the word dictionary beside the running executable and loads it.
#pragma once

#include <string>

namespace kelvra {

// The folder of the running executable with its trailing '/', followed by
// "kelvra.dic"; the empty string when the executable's path is unknown.
std::string dictionaryPath();

// Sets transformFlags to the probe's start value and loads the dictionary
// (mode 1 compressing, 0 extracting; both load alike). When it cannot be
// loaded the process ends with status 1, its message already printed.
void locateDictionary(int mode);

}  // namespace kelvra
