/*
 * Turns the run settings and the member list into the archive's text part and back. The settings
 * live in the shared codingState: headerLine() reads them from it and applyHeaderOptions() writes
 * them to it. On reading, the header line comes off the stream first, and readMemberLines() goes
 * on from there.
 */
#include "archive/container.h"

#include <cstdlib>
#include <cstring>

#include "archive/line_reader.h"
#include "base/build_setting.h"
#include "base/coding_state.h"

namespace kelvra {

namespace {

// strtoll-style number at text (leading blanks and sign; 0 without digits).
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

// The bounds are applied before narrowing to int. With hi 32, 40 becomes 32 and -5 becomes -1, the
// value for an option not given.
int clampOption(int64_t v, int hi) {
  if (v < 0) return -1;
  return v > hi ? hi : static_cast<int>(v);
}

}  // namespace

std::string headerLine() {
  const CodingState& s = codingState;
  char buf[96];
  std::string line = kArchiveMagic;
  std::snprintf(buf, sizeof buf, " -%d", s.memLevel);
  line += buf;
  if (s.x86Mode) line += "e";
  if (s.wOption >= 0) {
    std::snprintf(buf, sizeof buf, " -w%d", s.wOption);
    line += buf;
  }
  if (s.iOption >= 0) {
    std::snprintf(buf, sizeof buf, " -i%d", s.iOption);
    line += buf;
  }
  if (s.jOption >= 0) {
    // jOption holds eight times the number in the line: 40 is written as -j5, and
    // applyHeaderOptions() makes 40 of it again.
    std::snprintf(buf, sizeof buf, " -j%d", s.jOption / 8);
    line += buf;
  }
  line += "\r\n";
  return line;
}

bool writeHeader(std::FILE* archive, const std::vector<MemberEntry>& members) {
  std::string text = headerLine();
  for (const MemberEntry& m : members) {
    text += std::to_string(m.length);
    text += '\t';
    text += m.name;
    text += "\r\n";
  }
  text += static_cast<char>(ARCHIVE_TERMINATOR);
  return std::fwrite(text.data(), 1, text.size(), archive) == text.size() &&
         !std::ferror(archive);
}

bool hasMagic(const std::string& line) {
  return line.size() >= static_cast<size_t>(kArchiveMagicLength) &&
         line.compare(0, kArchiveMagicLength, kArchiveMagic) == 0;
}

// The options are reset first, so one the line lacks counts as not given; the level alone keeps
// its old value when no digit follows a dash.
void applyHeaderOptions(const std::string& line) {
  CodingState& s = codingState;
  s.x86Mode = 0;
  s.wOption = s.iOption = s.jOption = -1;
  const char* text = line.c_str();
  for (size_t i = 1; i < line.size(); i++) {
    if (text[i] != '-') continue;
    char c = text[i + 1];
    const char* number = text + i + 2;
    if (c == 'w') {
      s.wOption = clampOption(leadingNumber(number), 32);
    } else if (c == 'i') {
      s.iOption = clampOption(leadingNumber(number), 10);
    } else if (c == 'j') {
      int j = clampOption(leadingNumber(number), 20);
      s.jOption = j < 0 ? -1 : j * 8;
    } else if (c >= '0' && c <= '9') {
      s.memLevel = c - '0';
      if (text[i + 2] == 'e') s.x86Mode = 1;
    }
  }
}

std::vector<MemberEntry> readMemberLines(std::FILE* archive) {
  std::vector<MemberEntry> members;
  std::string line;
  for (;;) {
    readLine(archive, &line);
    if (line.size() < 2) break;
    MemberEntry m;
    m.length = leadingNumber(line.c_str());
    size_t tab = line.find('\t');
    // A line without a TAB still counts as a member, with an empty name.
    if (tab != std::string::npos) m.name = line.substr(tab + 1);
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace kelvra
