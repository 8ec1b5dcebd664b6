// The archive's on-disk layout, in one place.
//
// An archive is:
//   1. the header line: the magic, the options (" -5", "e", " -wN", " -iN",
//      " -jN"), the checks and attributes (" -c", " -m" and " -d", see
//      HeaderLine), CR LF;
//   2. one line per member in coding order: length in decimal, TAB, name,
//      CR LF; then the terminator byte 0x1A (MemberList);
//   3. the main coded stream, every member in order;
//   4. the side stream of line-break decisions, then its length N as 4 bytes
//      little-endian: the last four bytes of the file (SideTrailer).
// Each piece is written and read by the same code here; nothing else in the
// tree knows these bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/format_constants.h"

namespace kelvra {

// The terminator between the member list and the coded data; a pager shows
// only the text before it.
inline constexpr uint8_t ARCHIVE_TERMINATOR = 0x1A;

// Bytes of the side-stream length at the end of every archive.
inline constexpr int SIDE_LENGTH_BYTES = 4;

// The options a header line carries (the coder's run settings), and the
// checks this build adds after them. A reader of the plain format skips the
// checks: its scan ignores '-' followed by a letter it does not know.
//   " -c" then 8 lower-case hexadecimal digits: the CRC-32 of the member
//         list (every byte from the first member line to the terminator,
//         exclusive), then 8 more per member: the CRC-32 of its bytes;
//   " -m" then, per member in member order, 4 lower-case hexadecimal digits
//         of its permission bits (st_mode & 07777) and 16 of its
//         modification time (seconds since 1970, a signed 64-bit value in
//         two's complement); written after " -c";
//   " -d" then 8 hexadecimal digits: the CRC-32 of the word list file.
//
// One member's stored permission bits and modification time.
struct MemberAttributes {
  uint32_t mode = 0;
  int64_t modifiedTime = 0;
};

struct HeaderLine {
  int memLevel = 5;
  int x86Mode = 0;
  int wOption = -1;
  int iOption = -1;
  int jOption = -1;  // already multiplied by 8

  bool hasLevel = false;         // read: a level option was present
  bool hasChecks = false;        // " -c": listCrc and memberCrcs
  uint32_t listCrc = 0;
  std::vector<uint32_t> memberCrcs;
  bool checksMalformed = false;  // read: " -c" without whole groups of 8 digits
  bool hasAttributes = false;    // " -m": attributes, one per member
  std::vector<MemberAttributes> attributes;
  bool attributesMalformed = false;  // read: " -m" without whole groups of 20 digits
  bool hasDictionaryCrc = false; // " -d"
  uint32_t dictionaryCrc = 0;

  // Magic, options, CR LF.
  void encodeTo(std::string* out) const;
  // Restores the options from a header line (the magic is checked with
  // hasMagic). Numbers out of the ranges the options allow are brought into
  // them (negative ones mean "not given"), so a damaged header cannot set
  // values the coder was never meant to see.
  void decodeFrom(const std::string& line);
  // True when the line starts with this build's magic.
  static bool hasMagic(const std::string& line);
};

// One member as listed: its length and its name as the user typed it.
struct MemberEntry {
  int64_t length = 0;
  std::string name;
};

struct MemberList {
  std::vector<MemberEntry> members;

  // One line per member, then the terminator.
  void encodeTo(std::string* out) const;
  // Reads member lines up to the first line shorter than 2 bytes. Each
  // line's length is its leading decimal number (kept as read, possibly out
  // of range; the caller checks it), its name what follows the first TAB.
  // A line whose length is not plain decimal digits followed by a TAB is
  // noted in malformedLine (1-based; 0 when every line is well formed).
  void decodeFrom(SourceReader& in);
  size_t malformedLine = 0;
};

// The CRC-32 the " -c" check gives to an encoded member list (its bytes
// without the terminator).
uint32_t memberListCrc(const std::string& encoded);

// Reads one text line the way archive headers are read: bytes up to the end
// or a byte below 32 other than TAB, which is not stored; after a CR one
// more byte is read and dropped, whatever it is. False when the end came
// before any byte was read.
bool readHeaderLine(SourceReader& in, std::string* line);

struct SideTrailer {
  // The side stream, then its length (four zero bytes when it is empty).
  static void encodeTo(const std::vector<uint8_t>& side, SinkWriter& out);
  // The side-stream length stored in the last four bytes of an archive of
  // `size` bytes (size >= 4); 0 when it cannot be read.
  static uint32_t storedLength(ByteSource& archive, int64_t size);
};

// The members whose data passes the x86 filter under the x86 option.
inline bool usesX86Filter(int x86Mode, int64_t length) {
  return x86Mode != 0 && length >= X86_MIN_MEMBER_LENGTH;
}

}  // namespace kelvra
