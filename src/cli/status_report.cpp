#include "cli/status_report.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "cli/console.h"

namespace kelvra {

namespace {

// The decoder's facts about damaged coded data, each shown as "File is
// corrupted!" with what it adds in brackets.
struct DecodeFault {
  std::string_view fact;
  std::string_view shown;
};
constexpr DecodeFault kDecodeFaults[] = {
    {"coded data damaged", "File is corrupted!"},
    {"checksum mismatch", "File is corrupted! (CRC)"},
    {"side stream damaged", "File is corrupted! (RangeCoder)"},
    {"coded data that no member holds", "File is corrupted! (coded data that no member holds)"},
};

// The line a decoder's fact is shown as, or "" for any other message.
std::string_view decodeFaultLine(const Status& s, std::string_view fact) {
  if (s.code() != Status::Code::kCorruption && s.code() != Status::Code::kMalformed) return {};
  const auto hit = std::find_if(std::begin(kDecodeFaults), std::end(kDecodeFaults),
                                [&](const DecodeFault& f) { return f.fact == fact; });
  return hit == std::end(kDecodeFaults) ? std::string_view() : hit->shown;
}

// The program's first line of a failure whose first message line is
// `fact`, without the place it happened.
std::string lineOf(const Status& s, std::string_view fact) {
  const std::string_view fault = decodeFaultLine(s, fact);
  if (!fault.empty()) return std::string(fault);
  switch (s.code()) {
    case Status::Code::kExists:
      return "Error: File " + std::string(fact);
    case Status::Code::kInputChanged:
      return "Error: " + std::string(fact) + "; archive removed";
    default:
      return std::string(fact);
  }
}

}  // namespace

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

int fail(Console& console, const Status& s) { return failReading(console, s, "", ""); }

int failReading(Console& console, const Status& s, const std::string& archiveName,
                const std::string& member) {
  const std::string& text = s.message();
  const size_t end = std::min(text.find('\n'), text.size());
  const std::string_view fact = std::string_view(text).substr(0, end);
  std::string line = lineOf(s, fact);
  // Where a member's damage or a file in the way was met.
  const bool placed = !archiveName.empty() &&
                      (s.code() == Status::Code::kExists || !decodeFaultLine(s, fact).empty());
  if (placed) {
    line += " (" +
            (member.empty() ? "archive " + archiveName
                            : "member " + member + " of archive " + archiveName) +
            (s.code() == Status::Code::kExists ? "; -f replaces)" : ")");
  }
  console.error(line + text.substr(end));
  return exitStatusOf(s.code());
}

}  // namespace kelvra
