// Where the C interface looks for the word list when it is given no path:
// the places of WordListPlaces, as the programs look for theirs, in the
// folder of the binary the library is part of (the shared library itself,
// or the program a static library is linked into).
#pragma once

#include "kelvra/kelvra.h"

namespace kelvra {

WordListPlaces defaultWordListPlaces();

}  // namespace kelvra
