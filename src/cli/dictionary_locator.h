// Finds the word list beside the running executable (or in the share folder
// of an installed prefix) and loads it, printing the load lines.
#pragma once

#include <memory>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

class Console;

// Prints (on console) "- loading dictionary %s\n", loads the list at path and prints the
// warning and "- loaded dictionary %d/%d words\n" lines. On failure prints
// the status message and returns false.
bool loadDictionaryFrom(Console& console, const std::string& path,
                        std::shared_ptr<const Dictionary>* dictionary);

// The same for the list of WordListPlaces in the running executable's
// folder (the empty path when that is unknown); a failure names every place
// looked in.
bool loadDictionary(Console& console, std::shared_ptr<const Dictionary>* dictionary);

}  // namespace kelvra
