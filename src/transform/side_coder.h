// Side coder: a small byte-oriented range coder that carries the line-break
// decisions of a whole run, apart from the main arithmetic coder.
//
// Compressing, its output is kept in memory and appended to the archive
// after the main stream, followed by its length as 4 little-endian bytes.
// Extracting, it is read back from the archive's end before the first member
// is decoded. One process-wide encoder and one decoder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kelvra {

// Starts the encoder for a compression run (line-break counts reset too).
void startSideCoder();

// Bytes the encoder has output so far.
int64_t sideStreamBytes();

// Ends the encoder and appends the side stream and its length to archive
// (four zero bytes when nothing was coded). False on a write error.
bool finishSideStream(std::FILE* archive);

// Loads the side stream from the end of archive and primes the decoder;
// returns its length N (0 when there is none). Leaves the position at the
// start of the file. A stream of fewer than 5 bytes, or one that cannot be
// read, ends the process with "File is corrupted! (RangeCoder)\n", status 1.
uint32_t openSideStream(std::FILE* archive);

// Clears the encoder and decoder to their start-up state.
void resetSideCoder();

// Codes one decision between two outcomes weighted s (first) and b (second).
void sideEncodeSplit(uint32_t s, uint32_t b, bool second);
bool sideDecodeSplit(uint32_t s, uint32_t b);

// A line-break direction bit, 1 or 2, at probability one half.
void sideBitEncode(int bit);
int sideBitDecode();

}  // namespace kelvra
