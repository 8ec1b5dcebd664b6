// File-type probe: reads a few samples of an input and chooses which parts
// of the word transform to use for it, as a transformFlags word.
#pragma once

#include "base/byte_stream.h"
#include "transform/dictionary.h"

namespace kelvra {

// Scans `sampleCount` samples of `sampleLength` bytes (the whole input when
// it is short), looking words up in `words`, and returns the transformFlags
// word.
int probeFileType(Source& source, const WordList& words, int sampleLength, int sampleCount);

}  // namespace kelvra
