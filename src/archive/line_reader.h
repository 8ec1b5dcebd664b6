// Reads one text line the way archive headers and name lists are read.
#pragma once

#include <cstdio>
#include <string>

namespace kelvra {

// Reads bytes into line (emptied first) until end of file or a byte below
// 32 other than TAB, which is not stored; after a CR one more byte is read
// and dropped, whatever it is. Returns false when end of file came before
// any byte was read.
bool readLine(std::FILE* f, std::string* line);

}  // namespace kelvra
