// The extraction run: restores every member of an archive into a new file of
// the member's name inside the current folder.
#pragma once

#include <cstdio>

namespace kelvra {

// Extracts the archive open for reading as `archive`. Returns the exit
// status of a finished run; failures end the process.
int runExtraction(std::FILE* archive, const char* archiveName);

// True when a member name has a ".." component ("..", "a/../b", "x/..").
bool hasParentComponent(const char* name);

}  // namespace kelvra
