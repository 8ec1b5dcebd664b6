// Files of the other compressors and archivers a user may hand the programs
// by mistake (an .xz, a .zst, a tar that tar -a left uncompressed ...),
// told by their first bytes, so that "not in KelvraCC44 format" can say
// what the file is and what reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra {

// Bytes of a file's start enough to tell every format known here.
constexpr size_t kOtherFormatHeadBytes = 512;

// What the bytes at a file's start (n of them) are, as the end of the
// "not in ... format" message: ": NAME was made by xz; use xz -d to read
// it" (`name` the file, "it" for standard input), or "" when they are none
// of the formats known here.
std::string otherFormatNote(const uint8_t* head, size_t n, const std::string& name);

}  // namespace kelvra
