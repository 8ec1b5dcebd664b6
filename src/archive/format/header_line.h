// The header line: the magic, the level, then the options, each a small
// piece that writes the text after its letter, reads it back and keeps what
// it found malformed. HeaderLine is every piece at once; the table of letters
// in header_line.cpp gives each letter its piece and the order a writer puts
// them in. A new option is one piece here and one row there.
//
// The plain format's readers skip what they do not know: their scan ignores
// '-' followed by a letter it has no row for. The options this build adds
// after the run settings (" -c" on) hold nothing that damage could turn
// against the reader: the check record covers every byte of the header
// line, so a letter changed, a NUL that ends the line early or a line cut
// short is told as damage, not taken as an archive without checks or with
// other modes and times.
//
// What the check record makes redundant, and why it stays: the member-list
// CRC that opens " -c" (the record's listCrc covers the same bytes and the
// terminator) is still written, so that " -c" keeps the layout the readers
// of earlier builds take apart. The member CRCs stay in " -c": the record
// guards the line that holds them, and a reader of the plain format or of
// an earlier build keeps them as it always did. " -m", " -n" and " -k" stay
// where they are for the same reason; the record is what checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

// The header's " -jN" is kept as N times this: the mixer's second learning
// rate is counted in eighths of a step.
inline constexpr int J_OPTION_SCALE = 8;

// A member part, as " -p" describes it. A member larger than a block is cut
// into parts at multiples of the block size, each the only member of its
// block, in consecutive blocks; a reader joins them in order.
struct MemberPart {
  uint64_t offset = 0;    // where this part starts in the whole member
  bool last = false;      // no part follows
  uint32_t wholeCrc = 0;  // last part: CRC-32 of the whole member
};

// One member's stored permission bits and modification time.
struct MemberAttributes {
  uint32_t mode = 0;
  int64_t modifiedTime = 0;
  uint32_t nanoseconds = 0;  // of the modification time (" -n")
};

// The letters of " -k", one per MemberType.
inline constexpr char KIND_FILE_LETTER = 'f';
inline constexpr char KIND_LINK_LETTER = 'l';
inline constexpr char KIND_FOLDER_LETTER = 'd';

// Every piece below but the level has the same three members, which the
// table calls:
//   present()           the line holds the option (a writer writes it);
//   encodeText(out)     appends the text after the option's letter;
//   decodeText(text)    reads it from the text after the letter (up to the
//                       line's end: a piece stops where its digits stop),
//                       noting a malformed form in the piece's own flag.
// Numbers of the run settings out of the ranges the options allow are
// brought into them (negative ones mean "not given"), so a damaged header
// cannot set values the coder was never meant to see.

// " -N": the memory level, 0..9, then "e" when members pass the x86 filter.
// Always written, first; it has digits for letters, so it has no row.
struct LevelOption {
  int memLevel = 5;
  int x86Mode = 0;
  bool hasLevel = false;  // read: a level option was present

  void encodeText(std::string* out) const;
  // text: at the level's digit. A later level replaces the level; "e" is
  // never taken back.
  void decodeText(const char* text);
};

// " -wN": the refinement balance (-w), 0..MAX_REFINE_BALANCE, or -1.
struct RefineBalanceOption {
  int wOption = -1;

  bool present() const { return wOption >= 0; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// " -iN": the mixer's first learning rate (-i), 0..MAX_RATE_I, or -1.
struct RateIOption {
  int iOption = -1;

  bool present() const { return iOption >= 0; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// " -jN": the mixer's second learning rate (-j), 0..MAX_RATE_J, kept as N
// times J_OPTION_SCALE, or -1.
struct RateJOption {
  int jOption = -1;

  bool present() const { return jOption >= 0; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// " -c" then 8 lower-case hexadecimal digits: the CRC-32 of the member list
// (every byte from the first member line to the terminator, exclusive), then
// 8 more per member: the CRC-32 of its bytes.
struct ChecksOption {
  bool hasChecks = false;
  uint32_t listCrc = 0;
  std::vector<uint32_t> memberCrcs;
  bool checksMalformed = false;  // read: not whole groups of 8 digits

  bool present() const { return hasChecks; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// Two letters, one per member each, in member order:
//   " -m" 4 lower-case hexadecimal digits of its permission bits
//         (st_mode & 07777) and 16 of its modification time (seconds since
//         1970, a signed 64-bit value in two's complement); written after
//         " -c";
//   " -n" 8 digits: the nanoseconds (0 to 999999999) of that time; written
//         only with " -m", which stays as the plain format's readers know it.
struct AttributesOption {
  bool hasAttributes = false;  // " -m"
  std::vector<MemberAttributes> attributes;
  bool attributesMalformed = false;   // read: not whole groups of 20 digits
  bool hasNanoseconds = false;        // " -n": attributes[i].nanoseconds
  bool nanosecondsMalformed = false;  // read: not whole groups of 8, one per time, each < 10^9

  bool present() const { return hasAttributes; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);

  bool nanosecondsPresent() const { return hasAttributes && hasNanoseconds; }
  void encodeNanosecondsText(std::string* out) const;
  void decodeNanosecondsText(const char* text);
  // Once the whole line is read (" -n" may come before " -m" in a damaged
  // line): the nanoseconds join the times, one for one.
  void joinNanoseconds();

 private:
  std::vector<uint32_t> nanosecondsRead_;
};

// " -d" then 8 hexadecimal digits: the CRC-32 of the word list file. Taken
// only when whole.
struct DictionaryOption {
  bool hasDictionaryCrc = false;
  uint32_t dictionaryCrc = 0;

  bool present() const { return hasDictionaryCrc; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// " -p" then 16 hexadecimal digits: in a block of a container, the block's
// one member is a part of a larger member (MemberPart), starting at that
// offset; then "0" when more parts follow in the next blocks, or "1" and 8
// digits with the CRC-32 of the whole member.
// What a reader makes of it, once the block's listing is read: the option
// fits a listing of memberCount members when it is absent, or whole and on
// the block's only member (else the block is damaged); a block that fits
// holds the part blockPart() names, or whole members when it names none.
struct PartOption {
  bool hasPart = false;
  MemberPart part;
  bool partMalformed = false;  // read: not followed by a whole part

  bool present() const { return hasPart; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);

  bool partFits(size_t memberCount) const {
    return !hasPart || (!partMalformed && memberCount == 1);
  }
  const MemberPart* blockPart() const { return hasPart && !partMalformed ? &part : nullptr; }
};

// " -k" then one letter per member in member order: its kind, 'f' a file,
// 'l' a symbolic link (its data is the link's target), 'd' a folder (length
// 0, named with a trailing '/', so that a reader of the plain format skips
// it as a name it cannot create); written only when a member is not a file,
// so an archive of files carries none.
struct KindsOption {
  bool hasKinds = false;
  std::vector<MemberType> kinds;
  bool kindsMalformed = false;  // read: a letter no kind has

  bool present() const { return hasKinds; }
  void encodeText(std::string* out) const;
  void decodeText(const char* text);
};

// " -r" alone: the archive ends with a check record (CheckRecord), so one
// whose record is cut off or damaged is told from an archive of an earlier
// writer, which has neither.
struct RecordOption {
  bool hasRecord = false;

  bool present() const { return hasRecord; }
  void encodeText(std::string*) const {}
  void decodeText(const char*) { hasRecord = true; }
};

// The run settings the coder needs, then the checks and attributes this
// build adds after them.
struct HeaderLine : LevelOption,
                    RefineBalanceOption,
                    RateIOption,
                    RateJOption,
                    ChecksOption,
                    AttributesOption,
                    DictionaryOption,
                    PartOption,
                    KindsOption,
                    RecordOption {
  // Magic, level, every option present in the table's order, CR LF.
  void encodeTo(std::string* out) const;
  // Restores the options from a header line (the magic is checked with
  // hasMagic): every '-' after the first byte is looked at, and the text
  // after it goes to the piece of its letter. The level in force stays when
  // the line names none; every other piece starts afresh.
  void decodeFrom(const std::string& line);
  // True when the line starts with this build's magic.
  static bool hasMagic(const std::string& line);
  // The options as a reader reports them (" -jN" as N again).
  Options options() const;
};

}  // namespace kelvra
