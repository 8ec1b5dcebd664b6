// Where the C interface finds the word list when it is given no path: as
// the programs find theirs, beside the binary the library is part of (the
// shared library itself, or the program a static library is linked into),
// then in ../share/kelvra/ from there.
#pragma once

#include <string>

namespace kelvra {

std::string defaultWordListPath();

}  // namespace kelvra
