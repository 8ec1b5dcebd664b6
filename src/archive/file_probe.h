// File-type probe: reads a few samples of an input file and chooses which
// parts of the word transform to use for it, as a transformFlags word.
#pragma once

#include <cstdio>

namespace kelvra {

// Scans `sampleCount` samples of `sampleLength` bytes (the whole file when
// it is short) and returns the transformFlags word, also left in
// codingState.transformFlags. Needs the dictionary loaded. The file
// position is at the start of the file on return.
int probeFileType(std::FILE* f, int sampleLength, int sampleCount);

}  // namespace kelvra
