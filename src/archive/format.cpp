#include "archive/format.h"

#include <cstdlib>

#include "base/build_setting.h"

namespace kelvra {

namespace {

// strtoll-style number at text (leading blanks and sign; 0 without digits).
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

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
  if (jOption >= 0) line += " -j" + std::to_string(jOption / 8);
  line += "\r\n";
  *out += line;
}

bool HeaderLine::hasMagic(const std::string& line) {
  return line.size() >= static_cast<size_t>(kArchiveMagicLength) &&
         line.compare(0, kArchiveMagicLength, kArchiveMagic) == 0;
}

void HeaderLine::decodeFrom(const std::string& line) {
  x86Mode = 0;
  wOption = iOption = jOption = -1;
  const char* text = line.c_str();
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
      if (text[i + 2] == 'e') x86Mode = 1;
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
    if (c < 32 && c != 9) {
      if (c == 13) in.get();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

void MemberList::decodeFrom(SourceReader& in) {
  members.clear();
  std::string line;
  for (;;) {
    readHeaderLine(in, &line);
    if (line.size() < 2) break;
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
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) out.put(static_cast<uint8_t>(n >> (8 * i)));
}

uint32_t SideTrailer::storedLength(ByteSource& archive, int64_t size) {
  uint8_t b[SIDE_LENGTH_BYTES];
  if (size < SIDE_LENGTH_BYTES ||
      archive.readAt(size - SIDE_LENGTH_BYTES, b, SIDE_LENGTH_BYTES) != SIDE_LENGTH_BYTES) {
    return 0;
  }
  uint32_t n = 0;
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) n |= static_cast<uint32_t>(b[i]) << (8 * i);
  return n;
}

}  // namespace kelvra
