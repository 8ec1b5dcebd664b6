/*
 * Formats the chosen members as a table in one string, which the caller gets back; nothing is
 * printed here. A value that a member lacks appears as "-", and the closing total covers the
 * listed rows only.
 */
#include "cli/member_listing.h"

#include <cstdio>
#include <ctime>

namespace kelvra {

namespace {

// Local time in 19 characters, the width of its column, or "?" when it cannot be converted.
std::string timeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  char buf[32];
  if (localtime_r(&t, &local) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return buf;
}

}  // namespace

std::string memberListing(const std::string& archiveName, int64_t archiveBytes,
                          const Options& options, const std::vector<Member>& members,
                          const std::vector<bool>& selected) {
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line, "Archive %s: %s -%d%s, %lld bytes\n", archiveName.c_str(),
                variantName(), options.level, options.x86 ? "e" : "",
                static_cast<long long>(archiveBytes));
  text += line;
  text += "      Size  Mode  Modified             CRC-32    Name\n";
  int64_t total = 0;
  size_t count = 0;
  for (size_t i = 0; i < members.size(); i++) {
    // An empty selection lists every member; otherwise selected runs parallel to members and needs
    // an element for each.
    if (!selected.empty() && !selected[i]) continue;
    const Member& m = members[i];
    char mode[8] = "-", crc[12] = "-";
    std::string time = "-";
    if (m.hasAttributes) {
      // The mask drops the file type bits, so 0100644 shows as 0644 and the value never exceeds
      // four octal digits.
      std::snprintf(mode, sizeof mode, "%04o", m.mode & 07777);
      time = timeText(m.modifiedTime);
    }
    if (m.hasCrc) std::snprintf(crc, sizeof crc, "%08x", m.crc);
    // Only the fixed columns pass through the buffer; the name is appended afterwards, so its
    // length is not limited.
    std::snprintf(line, sizeof line, "%10lld  %-4s  %-19s  %-8s  ",
                  static_cast<long long>(m.length), mode, time.c_str(), crc);
    // As ls -F marks them: a folder's name ends in '/' already, a link's
    // gets '@' (its target is data, shown by extracting it).
    text += line + m.name + (m.kind == MemberType::kLink ? "@" : "") + "\n";
    total += m.length;
    count++;
  }
  std::snprintf(line, sizeof line, "%10lld  %zu member%s\n", static_cast<long long>(total), count,
                count == 1 ? "" : "s");
  text += "----------\n";
  text += line;
  return text;
}

}  // namespace kelvra
