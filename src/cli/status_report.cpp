#include "cli/status_report.h"

#include <algorithm>

#include "cli/console.h"

namespace kelvra {

int exitStatusOf(Status::Code code) {
  switch (code) {
    case Status::Code::kOk:
      return 0;
    case Status::Code::kCorruption:
      return 2;
    default:
      return 1;
  }
}

int fail(Console& console, const Status& s) {
  console.error(s.message());
  return exitStatusOf(s.code());
}

int failReading(Console& console, const Status& s, const std::string& archiveName,
                const std::string& member) {
  const std::string& text = s.message();
  const size_t end = std::min(text.find('\n'), text.size());
  std::string line = text.substr(0, end);
  const std::string where =
      member.empty() ? "archive " + archiveName : "member " + member + " of archive " + archiveName;
  if (line.rfind("File is corrupted!", 0) == 0) {
    // The checksum message names the member already.
    const std::string crc = "File is corrupted! (CRC) ";
    if (line.rfind(crc, 0) == 0) line = crc.substr(0, crc.size() - 1);
    line += " (" + where + ")";
  } else if (s.code() == Status::Code::kExists && line.rfind("Error: File ", 0) == 0) {
    line += " (" + where + "; -f replaces)";
  } else {
    return fail(console, s);
  }
  console.error(line + text.substr(end));
  return exitStatusOf(s.code());
}

}  // namespace kelvra
