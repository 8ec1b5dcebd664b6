// Word decoder: undoes the word transform of a text member, one coded
// symbol at a time.
//
// Codewords become dictionary words again, capital flags restore capitals,
// escapes are removed and the control codes act on the output stage. The
// member's flags are read from the transform state's memberFlags.
#pragma once

#include "transform/coded_bytes.h"

namespace kelvra {

// Both capital states off (first capital pending, all capitals).
void resetCapitalStates(TransformState& t);

// Acts on the logical (untraded) byte x; takes further bytes from in as it
// needs them. A word number that is not in the dictionary, or a codeword
// cut off by the end of the member, notes Fault::kBadCodeword and emits
// nothing.
void decodeSymbol(CodedByteSource& in, int x);

}  // namespace kelvra
