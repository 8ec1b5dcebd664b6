// Word encoder: turns one word of a text member into its coded bytes.
//
// A word is an optional capital flag (127 first capital, 12 all capitals),
// then its codeword when the dictionary has it, else a dictionary prefix or
// suffix codeword with the rest as plain letters, else the plain letters.
// Every byte leaves through codeByte(), which under MODE_TEXT trades the
// control codes 6, 8, 12 with 76, 77, 78. The member's flags are read from
// the transform state's memberFlags.
#pragma once

#include <cstdint>

#include "transform/coded_bytes.h"

namespace kelvra {

// Capital state of a word: none, first letter only, all letters.
inline constexpr int CAPS_NONE = 0;
inline constexpr int CAPS_FIRST = 1;
inline constexpr int CAPS_ALL = 2;

void codeByte(CodedByteSink& out, int v);

// Codes the one to four codeword bytes of word number n.
void emitCodeword(CodedByteSink& out, int n);

// Codes count bytes as they are.
void emitLiterals(CodedByteSink& out, const uint8_t* w, int count);

// Codes a word of len letters (A-Z, a-z; nothing when len <= 0) with its
// capital state. May lower-case the buffer in place.
void encodeWord(CodedByteSink& out, uint8_t* w, int len, int capitalState);

}  // namespace kelvra
