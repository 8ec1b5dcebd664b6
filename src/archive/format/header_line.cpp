/*
 * Converts the archive's header line between its text and the option pieces that HeaderLine
 * inherits. Writing and reading both go through kOptionRows: encodeTo walks the rows in order and
 * appends those present, while decodeFrom finds each '-' and passes the text behind the letter to
 * the matching row. The level stands outside the table because its letter is a digit. Decoding
 * returns no status; a piece records a bad form in its own flag, or leaves its value unset, and
 * the caller has to look. Nanoseconds are parked while the line is read and joined to the times at
 * the end.
 */
#include "archive/format/header_line.h"

#include <cstdlib>

#include "base/build_setting.h"
#include "base/format_constants.h"

namespace kelvra {

namespace {

// strtoll-style number at text (leading blanks and sign; 0 without digits).
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

// A run setting's number brought into 0..hi; -1 (not given) when negative.
int clampOption(int64_t v, int hi) {
  if (v < 0) return -1;
  // The comparison is made in 64 bits before narrowing, so a number too big for int becomes hi
  // instead of a truncated value.
  return v > hi ? hi : static_cast<int>(v);
}

// Fills from the right, one nibble at a time, so the result has exactly n digits: 0x1a4 with n = 4
// gives "01a4". Bits above the n digits are dropped.
std::string hexDigits(uint64_t v, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(n), '0');
  for (int i = n - 1; i >= 0; i--, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 15];
  return out;
}

std::string hex8(uint32_t v) { return hexDigits(v, 8); }

// Upper-case letters and the terminating NUL both give -1, which is what ends hexRun inside the
// string.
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
  // Digits are not checked here: callers pass an n within hexRun's count, and at most 16, which
  // just fills 64 bits.
  uint64_t v = 0;
  for (size_t k = 0; k < n; k++) v = v * 16 + static_cast<uint64_t>(hexDigit(text[k]));
  return v;
}

// The run of hexadecimal digits at text, as 8-digit groups; *whole when it
// is nothing but such groups, one at least.
std::vector<uint32_t> hexGroups(const char* text, bool* whole) {
  const size_t n = hexRun(text);
  *whole = n >= 8 && n % 8 == 0;
  std::vector<uint32_t> groups;
  // Digits left over after the last full group are dropped, but *whole tells of them: 20 digits
  // give two groups and false.
  for (size_t g = 0; g + 8 <= n; g += 8)
    groups.push_back(static_cast<uint32_t>(hexValue(text + g, 8)));
  return groups;
}

char kindLetter(MemberType kind) {
  switch (kind) {
    case MemberType::kLink:
      return KIND_LINK_LETTER;
    case MemberType::kFolder:
      return KIND_FOLDER_LETTER;
    case MemberType::kFile:
      break;
  }
  // Shared by kFile and by a value that matches no case, so a letter is written for every member
  // and the positions stay aligned.
  return KIND_FILE_LETTER;
}

constexpr uint64_t kMaxNanoseconds = 999999999;

}  // namespace

void LevelOption::encodeText(std::string* out) const {
  *out += std::to_string(memLevel);
  if (x86Mode) *out += 'e';
}

void LevelOption::decodeText(const char* text) {
  // decodeFrom calls this only when text[0] is a digit, so the level lands in 0..9 without a
  // clamp.
  memLevel = text[0] - '0';
  hasLevel = true;
  if (text[1] == 'e') x86Mode = 1;
}

void RefineBalanceOption::encodeText(std::string* out) const { *out += std::to_string(wOption); }

void RefineBalanceOption::decodeText(const char* text) {
  // A letter without digits reads as 0, which counts as given; only a negative number leaves the
  // option absent.
  wOption = clampOption(leadingNumber(text), MAX_REFINE_BALANCE);
}

void RateIOption::encodeText(std::string* out) const { *out += std::to_string(iOption); }

void RateIOption::decodeText(const char* text) {
  iOption = clampOption(leadingNumber(text), MAX_RATE_I);
}

void RateJOption::encodeText(std::string* out) const {
  *out += std::to_string(jOption / J_OPTION_SCALE);
}

// " -j3" is kept as 24, and encodeText divides it back to 3. The -1 is passed through unscaled so
// that it remains the one mark for "not given".
void RateJOption::decodeText(const char* text) {
  const int j = clampOption(leadingNumber(text), MAX_RATE_J);
  jOption = j < 0 ? -1 : j * J_OPTION_SCALE;
}

void ChecksOption::encodeText(std::string* out) const {
  *out += hex8(listCrc);
  for (uint32_t crc : memberCrcs) *out += hex8(crc);
}

void ChecksOption::decodeText(const char* text) {
  bool whole = false;
  std::vector<uint32_t> groups = hexGroups(text, &whole);
  // Set even when the digits are malformed, so a reader can tell a damaged option from an absent
  // one.
  hasChecks = true;
  checksMalformed = !whole;
  if (!groups.empty()) {
    listCrc = groups[0];
    memberCrcs.assign(groups.begin() + 1, groups.end());
  }
}

void AttributesOption::encodeText(std::string* out) const {
  // The mask leaves 12 bits, so mode 0644 is written as "01a4". The unsigned cast gives a time
  // before 1970 its two's complement digits: -1 becomes sixteen 'f'.
  for (const MemberAttributes& a : attributes) {
    *out += hexDigits(a.mode & 07777, 4) + hexDigits(static_cast<uint64_t>(a.modifiedTime), 16);
  }
}

void AttributesOption::decodeText(const char* text) {
  const size_t n = hexRun(text);
  hasAttributes = true;
  // No digits at all pass as an empty list here, whereas hexGroups asks for at least one group.
  attributesMalformed = n % 20 != 0;
  attributes.clear();
  for (size_t g = 0; g + 20 <= n; g += 20) {
    attributes.push_back(MemberAttributes{static_cast<uint32_t>(hexValue(text + g, 4)),
                                          static_cast<int64_t>(hexValue(text + g + 4, 16))});
  }
}

void AttributesOption::encodeNanosecondsText(std::string* out) const {
  for (const MemberAttributes& a : attributes) *out += hex8(a.nanoseconds);
}

// The values go to nanosecondsRead_ and not straight into attributes, because decodeText clears
// and refills that vector and may run after this.
void AttributesOption::decodeNanosecondsText(const char* text) {
  const size_t n = hexRun(text);
  hasNanoseconds = true;
  nanosecondsMalformed = n % 8 != 0;
  nanosecondsRead_.clear();
  for (size_t g = 0; g + 8 <= n; g += 8) {
    const uint64_t v = hexValue(text + g, 8);
    // Eight hexadecimal digits reach 4294967295, so the range needs its own test. The value is
    // still stored, which keeps later entries matched to their members.
    if (v > kMaxNanoseconds) nanosecondsMalformed = true;
    nanosecondsRead_.push_back(static_cast<uint32_t>(v));
  }
}

void AttributesOption::joinNanoseconds() {
  if (!hasNanoseconds) return;
  // A count that differs from the times marks the option malformed, yet the loop below still joins
  // as many pairs as both lists have.
  if (!hasAttributes || nanosecondsRead_.size() != attributes.size()) nanosecondsMalformed = true;
  for (size_t k = 0; k < nanosecondsRead_.size() && k < attributes.size(); k++) {
    attributes[k].nanoseconds = nanosecondsRead_[k];
  }
}

void DictionaryOption::encodeText(std::string* out) const { *out += hex8(dictionaryCrc); }

void DictionaryOption::decodeText(const char* text) {
  bool whole = false;
  std::vector<uint32_t> groups = hexGroups(text, &whole);
  // Sixteen digits are whole groups too, hence the test for exactly one. On a mismatch nothing is
  // changed and no flag is raised.
  if (groups.size() == 1 && whole) {
    hasDictionaryCrc = true;
    dictionaryCrc = groups[0];
  }
}

void PartOption::encodeText(std::string* out) const {
  *out += hexDigits(part.offset, 16);
  *out += part.last ? "1" + hex8(part.wholeCrc) : "0";
}

void PartOption::decodeText(const char* text) {
  const size_t n = hexRun(text);
  hasPart = true;
  // Assumed malformed until one of the two exact forms matches.
  partMalformed = true;
  part = MemberPart{};
  // The flag digit is itself a hexadecimal digit and counts in the run: 16 + 1 = 17 for a part
  // with more to follow, 16 + 1 + 8 = 25 for the last one.
  if (n == 17 && text[16] == '0') {
    part.offset = hexValue(text, 16);
    partMalformed = false;
  } else if (n == 25 && text[16] == '1') {
    part.offset = hexValue(text, 16);
    part.last = true;
    part.wholeCrc = static_cast<uint32_t>(hexValue(text + 17, 8));
    partMalformed = false;
  }
}

void KindsOption::encodeText(std::string* out) const {
  for (MemberType k : kinds) *out += kindLetter(k);
}

void KindsOption::decodeText(const char* text) {
  hasKinds = true;
  kindsMalformed = false;
  kinds.clear();
  // Only a blank or the NUL ends the letters. A CR right after them would count as an unknown
  // kind, so the line should arrive without its ending.
  for (const char* k = text; *k != '\0' && *k != ' '; k++) {
    if (*k == KIND_FILE_LETTER)
      kinds.push_back(MemberType::kFile);
    else if (*k == KIND_LINK_LETTER)
      kinds.push_back(MemberType::kLink);
    else if (*k == KIND_FOLDER_LETTER)
      kinds.push_back(MemberType::kFolder);
    else
      kindsMalformed = true;
  }
}

namespace {

// One option letter: its piece's members, called on the HeaderLine that
// holds the piece. Plain functions rather than pointers to the pieces'
// members taken as HeaderLine's: those would be called on the whole line's
// address adjusted to the piece, which some sanitizers check against the
// line's alignment.
struct OptionRow {
  char letter;
  bool (*present)(const HeaderLine&);
  void (*encodeText)(const HeaderLine&, std::string*);
  void (*decodeText)(HeaderLine&, const char*);
};

// The cast to Piece picks one base's members; called directly on HeaderLine the shared names would
// be ambiguous. The lambdas capture nothing, so they convert to plain function pointers and the
// table can be constexpr.
template <class Piece>
constexpr OptionRow rowOf(char letter) {
  return {
      letter, [](const HeaderLine& h) { return static_cast<const Piece&>(h).present(); },
      [](const HeaderLine& h, std::string* out) { static_cast<const Piece&>(h).encodeText(out); },
      [](HeaderLine& h, const char* text) { static_cast<Piece&>(h).decodeText(text); }};
}

// The options after the level, in the order a writer puts them on the line.
// Letters are matched in lower case only.
constexpr OptionRow kOptionRows[] = {
    rowOf<RefineBalanceOption>('w'),
    rowOf<RateIOption>('i'),
    rowOf<RateJOption>('j'),
    rowOf<ChecksOption>('c'),
    rowOf<AttributesOption>('m'),
    rowOf<DictionaryOption>('d'),
    rowOf<PartOption>('p'),
    {'n',
     [](const HeaderLine& h) {
       // 'n' is a second letter of the piece that 'm' already uses, so its row names the
       // nanosecond members itself instead of going through rowOf.
       return static_cast<const AttributesOption&>(h).nanosecondsPresent();
     },
     [](const HeaderLine& h, std::string* out) {
       static_cast<const AttributesOption&>(h).encodeNanosecondsText(out);
     },
     [](HeaderLine& h, const char* text) {
       static_cast<AttributesOption&>(h).decodeNanosecondsText(text);
     }},
    rowOf<KindsOption>('k'),
    rowOf<RecordOption>('r'),
};

const OptionRow* rowOfLetter(char letter) {
  for (const OptionRow& row : kOptionRows) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

}  // namespace

void HeaderLine::encodeTo(std::string* out) const {
  // Built in a local string and appended once complete. Level 5 with the filter and wOption 20,
  // nothing else present, gives the magic, then " -5e -w20" and CR LF.
  std::string line = kArchiveMagic;
  line += " -";
  LevelOption::encodeText(&line);
  for (const OptionRow& row : kOptionRows) {
    if (!row.present(*this)) continue;
    line += " -";
    line += row.letter;
    row.encodeText(*this, &line);
  }
  line += "\r\n";
  *out += line;
}

void HeaderLine::decodeFrom(const std::string& line) {
  // Saved first because the assignment below resets every piece, the level included.
  const int levelInForce = memLevel;
  *this = HeaderLine{};
  memLevel = levelInForce;
  const char* text = line.c_str();
  for (size_t i = 1; i < line.size(); i++) {
    // Any '-' starts an option, even one inside another option's text, so a new option must not
    // write '-' in its text.
    if (text[i] != '-') continue;
    // When '-' is the last character this reads the NUL that c_str() guarantees, which matches no
    // row.
    const char letter = text[i + 1];
    if (letter >= '0' && letter <= '9') {
      LevelOption::decodeText(text + i + 1);
    } else if (const OptionRow* row = rowOfLetter(letter)) {
      row->decodeText(*this, text + i + 2);
    }
  }
  joinNanoseconds();
}

Options HeaderLine::options() const {
  Options o;
  o.level = memLevel;
  o.x86 = x86Mode != 0;
  o.refineBalance = wOption;
  o.rateI = iOption;
  // The test is needed because -1 / 8 is 0 in integer division, which would report an absent rate
  // as a rate of 0.
  o.rateJ = jOption < 0 ? -1 : jOption / J_OPTION_SCALE;
  return o;
}

bool HeaderLine::hasMagic(const std::string& line) {
  // The line's first kArchiveMagicLength bytes are compared with the whole magic, so that constant
  // must equal the magic's length.
  return line.size() >= static_cast<size_t>(kArchiveMagicLength) &&
         line.compare(0, kArchiveMagicLength, kArchiveMagic) == 0;
}

}  // namespace kelvra
