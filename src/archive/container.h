// The archive's text part: header line with magic and options, one line per
// member ("%ld\t%s\r\n"), and the terminator byte 0x1A. The coded streams
// follow it; the side stream and its 4-byte length end the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvra {

// One member: its length in bytes and its name as the user typed it.
struct MemberEntry {
  int64_t length = 0;
  std::string name;
};

constexpr uint8_t ARCHIVE_TERMINATOR = 0x1A;

// The header line for the current run settings, CR LF included.
std::string headerLine();

// Writes header line, member lines and terminator. Returns false on a write
// error.
bool writeHeader(std::FILE* archive, const std::vector<MemberEntry>& members);

// True when the line starts with this build's magic.
bool hasMagic(const std::string& line);

// Restores the run settings (level, x86 letter, -w, -i, -j) from a header
// line. Numbers out of the ranges the options allow are brought into them
// (negative ones mean "not given"), so a damaged header cannot set values
// the coder was never meant to see.
void applyHeaderOptions(const std::string& line);

// Reads member lines up to the first line shorter than 2 bytes. Each line's
// length is its leading decimal number (kept as read, possibly out of
// range; the caller checks it), its name what follows the first TAB.
std::vector<MemberEntry> readMemberLines(std::FILE* archive);

}  // namespace kelvra
