// Finds the word list beside the running executable (or in the share folder
// of an installed prefix) and loads it, printing the load lines.
#pragma once

#include <memory>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

// The folder of the running executable with its trailing '/', followed by
// "kelvra.dic"; when no such file exists but "../share/kelvra/kelvra.dic"
// from that folder does, that one. The empty string when the executable's
// path is unknown.
std::string dictionaryPath();

// Prints "- loading dictionary %s\n", loads the list at path and prints the
// warning and "- loaded dictionary %d/%d words\n" lines. On failure prints
// the status message and returns false.
bool loadDictionaryFrom(const std::string& path, std::shared_ptr<const Dictionary>* dictionary);

// The same for the list at dictionaryPath().
bool loadDictionary(std::shared_ptr<const Dictionary>* dictionary);

}  // namespace kelvra
