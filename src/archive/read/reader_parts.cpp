/*
 * Builds failure statuses by joining an archive or file name with fixed wording and a matching
 * code.
 */
#include "archive/read/reader_parts.h"

#include <cstring>

#include "base/build_setting.h"

namespace kelvra {

Status notOurFormat(const std::string& archiveName) {
  return Status::notArchive("Archive file " + archiveName + " not in " + kArchiveMagic + " format");
}

Status archiveDamaged(const std::string& archiveName, const std::string& what, Status::Code code) {
  const char* const is = code == Status::Code::kCorruption ? " is damaged: " : " is malformed: ";
  return Status(code, "Archive " + archiveName + is + what);
}

// error is an errno value, or 0 where none is known: 0 gives "Cannot write a.txt: write error; the
// incomplete file is removed".
Status memberWriteFailed(const std::string& path, int error) {
  return Status::ioError("Cannot write " + path + ": " +
                         (error != 0 ? std::strerror(error) : "write error") +
                         "; the incomplete file is removed");
}

Status fileExists(const std::string& name) { return Status::exists(name + " already exists"); }

}  // namespace kelvra
