/*
 * Encodes and decodes the text header line, the member list and the side-stream trailer. Writing
 * appends to a string or sink; reading takes a line already split off by readHeaderLine, which
 * MemberList::decodeFrom also uses for its own lines. Decoding doesn't fail on bad text: it clamps
 * numbers, drops incomplete digit groups and records the trouble in flags or malformedLine, which
 * the caller has to look at.
 */
#include "archive/format.h"

#include <cstdlib>

#include "base/build_setting.h"
#include "base/crc32.h"

namespace kelvra {

namespace {

// strtoll-style number at text (leading blanks and sign; 0 without digits).
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

// Fills from the right and pads with zeros, so hexDigits(0x1ed, 4) is "01ed"; digits of v above
// the lowest n are dropped.
std::string hexDigits(uint64_t v, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(n), '0');
  for (int i = n - 1; i >= 0; i--, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 15];
  return out;
}

// Upper-case digits count as no digit and so end a run, as do the space before the next option and
// the final NUL.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the run of lower-case hexadecimal digits at text.
size_t hexRun(const char* text) {
  size_t n = 0;
  while (hexDigit(text[n]) >= 0) n++;
  return n;
}

// The value of the n hexadecimal digits at text.
uint64_t hexValue(const char* text, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n; k++) v = v * 16 + static_cast<uint64_t>(hexDigit(text[k]));
  return v;
}

// The run of hexadecimal digits at text, as 8-digit groups.
std::vector<uint32_t> hexGroups(const char* text, bool* whole) {
  const size_t n = hexRun(text);
  *whole = n >= 8 && n % 8 == 0;
  // Digits short of a full group are dropped: a run of 19 gives two groups and *whole false.
  std::vector<uint32_t> groups;
  for (size_t g = 0; g + 8 <= n; g += 8) groups.push_back(static_cast<uint32_t>(hexValue(text + g, 8)));
  return groups;
}

std::string hex8(uint32_t v) { return hexDigits(v, 8); }

// The run of hexadecimal digits at text as groups of 20: 4 digits of mode,
// 16 of time.
std::vector<MemberAttributes> attributeGroups(const char* text, bool* whole) {
  // Unlike in hexGroups, an empty run counts as whole: encodeTo writes a bare " -m" when
  // attributes is empty.
  const size_t n = hexRun(text);
  *whole = n % 20 == 0;
  std::vector<MemberAttributes> groups;
  for (size_t g = 0; g + 20 <= n; g += 20) {
    groups.push_back(MemberAttributes{static_cast<uint32_t>(hexValue(text + g, 4)),
                                      static_cast<int64_t>(hexValue(text + g + 4, 16))});
  }
  return groups;
}

// Negative values become -1, "not given", and large ones become hi: with hi 32, 500 gives 32.
int clampOption(int64_t v, int hi) {
  if (v < 0) return -1;
  return v > hi ? hi : static_cast<int>(v);
}

}  // namespace

void HeaderLine::encodeTo(std::string* out) const {
  std::string line = kArchiveMagic;
  line += " -" + std::to_string(memLevel);
  if (x86Mode) line += "e";
  if (wOption >= 0) line += " -w" + std::to_string(wOption);
  if (iOption >= 0) line += " -i" + std::to_string(iOption);
  // jOption is held times 8 but written undivided by the reader's view: 16 goes out as " -j2", and
  // decodeFrom multiplies it back.
  if (jOption >= 0) line += " -j" + std::to_string(jOption / 8);
  if (hasChecks) {
    line += " -c" + hex8(listCrc);
    for (uint32_t crc : memberCrcs) line += hex8(crc);
  }
  if (hasAttributes) {
    line += " -m";
    for (const MemberAttributes& a : attributes) {
      line += hexDigits(a.mode & 07777, 4) + hexDigits(static_cast<uint64_t>(a.modifiedTime), 16);
    }
  }
  if (hasDictionaryCrc) line += " -d" + hex8(dictionaryCrc);
  line += "\r\n";
  *out += line;
}

bool HeaderLine::hasMagic(const std::string& line) {
  return line.size() >= static_cast<size_t>(kArchiveMagicLength) &&
         line.compare(0, kArchiveMagicLength, kArchiveMagic) == 0;
}

void HeaderLine::decodeFrom(const std::string& line) {
  // memLevel, listCrc and dictionaryCrc keep their earlier values here; hasLevel, hasChecks and
  // hasDictionaryCrc tell whether the line supplied them.
  x86Mode = 0;
  wOption = iOption = jOption = -1;
  hasLevel = hasChecks = checksMalformed = hasDictionaryCrc = false;
  hasAttributes = attributesMalformed = false;
  memberCrcs.clear();
  attributes.clear();
  const char* text = line.c_str();
  // A '-' in the last place is harmless to look past, since text[i + 1] is then the NUL that ends
  // c_str().
  for (size_t i = 1; i < line.size(); i++) {
    if (text[i] != '-') continue;
    char c = text[i + 1];
    const char* number = text + i + 2;
    if (c == 'w') {
      wOption = clampOption(leadingNumber(number), 32);
    } else if (c == 'i') {
      iOption = clampOption(leadingNumber(number), 10);
    } else if (c == 'j') {
      int j = clampOption(leadingNumber(number), 20);
      jOption = j < 0 ? -1 : j * 8;
    } else if (c >= '0' && c <= '9') {
      memLevel = c - '0';
      hasLevel = true;
      if (text[i + 2] == 'e') x86Mode = 1;
    } else if (c == 'c') {
      bool whole = false;
      std::vector<uint32_t> groups = hexGroups(number, &whole);
      hasChecks = true;
      checksMalformed = !whole;
      // The first group covers the member list, the rest the members in order. Without a full
      // group listCrc stays as it was, while hasChecks is set and checksMalformed reports the
      // trouble.
      if (!groups.empty()) {
        listCrc = groups[0];
        memberCrcs.assign(groups.begin() + 1, groups.end());
      }
    } else if (c == 'm') {
      bool whole = false;
      attributes = attributeGroups(number, &whole);
      hasAttributes = true;
      attributesMalformed = !whole;
    } else if (c == 'd') {
      bool whole = false;
      std::vector<uint32_t> groups = hexGroups(number, &whole);
      // Only a run of exactly 8 digits is taken; any other length leaves hasDictionaryCrc false,
      // with no malformed flag.
      if (groups.size() == 1 && whole) {
        hasDictionaryCrc = true;
        dictionaryCrc = groups[0];
      }
    }
  }
}

void MemberList::encodeTo(std::string* out) const {
  for (const MemberEntry& m : members) {
    *out += std::to_string(m.length);
    *out += '\t';
    *out += m.name;
    *out += "\r\n";
  }
  *out += static_cast<char>(ARCHIVE_TERMINATOR);
}

bool readHeaderLine(SourceReader& in, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    int c = in.get();
    if (c < 0) return any;
    any = true;
    // ARCHIVE_TERMINATOR is below 32 too, so reading it gives an empty line and true. That empty
    // line is what stops MemberList::decodeFrom.
    if (c < 32 && c != 9) {
      if (c == 13) in.get();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

uint32_t memberListCrc(const std::string& encoded) {
  // The last byte is dropped unseen, so encoded must end with the terminator, as
  // MemberList::encodeTo leaves it.
  const size_t n = encoded.empty() ? 0 : encoded.size() - 1;  // without the terminator
  return Crc32::of(reinterpret_cast<const uint8_t*>(encoded.data()), n);
}

namespace {

// Plain decimal digits, then a TAB.
bool wellFormedMemberLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') i++;
  return i > 0 && i < line.size() && line[i] == '\t';
}

}  // namespace

void MemberList::decodeFrom(SourceReader& in) {
  members.clear();
  malformedLine = 0;
  std::string line;
  for (;;) {
    readHeaderLine(in, &line);
    // Covers the terminator and the end of input alike, because both leave line empty; the return
    // value isn't needed.
    if (line.size() < 2) break;
    // Only the first bad line is noted. It is still added below, so members stays in step with the
    // lines read.
    if (malformedLine == 0 && !wellFormedMemberLine(line)) malformedLine = members.size() + 1;
    MemberEntry m;
    m.length = leadingNumber(line.c_str());
    size_t tab = line.find('\t');
    if (tab != std::string::npos) m.name = line.substr(tab + 1);
    members.push_back(std::move(m));
  }
}

void SideTrailer::encodeTo(const std::vector<uint8_t>& side, SinkWriter& out) {
  const uint32_t n = static_cast<uint32_t>(side.size());
  out.write(side.data(), side.size());
  // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) out.put(static_cast<uint8_t>(n >> (8 * i)));
}

uint32_t SideTrailer::storedLength(ByteSource& archive, int64_t size) {
  uint8_t b[SIDE_LENGTH_BYTES];
  if (size < SIDE_LENGTH_BYTES ||
      archive.readAt(size - SIDE_LENGTH_BYTES, b, SIDE_LENGTH_BYTES) != SIDE_LENGTH_BYTES) {
    // The same result as for an empty side stream; the caller can't tell the two apart from it.
    return 0;
  }
  uint32_t n = 0;
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) n |= static_cast<uint32_t>(b[i]) << (8 * i);
  return n;
}

}  // namespace kelvra
