#include "cli/member_names.h"

namespace kelvra {

namespace {

// The name as two spellings of one file compare: "a//b", "./a/b" and "a/b"
// are the same.
std::string comparable(const std::string& name) {
  std::string out;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string MemberNames::extractable(const std::string& path, std::string* removed) {
  size_t cut = path.find_first_not_of('/');
  if (cut == std::string::npos) cut = path.size();
  for (size_t at = cut; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) {
      cut = path.find_first_not_of('/', end);
      if (cut == std::string::npos) cut = path.size();
    }
    at = path.find_first_not_of('/', end);
    if (at == std::string::npos) break;
  }
  *removed = path.substr(0, cut);
  // Nothing left (no file has such a name): the name stays as it was.
  if (cut == path.size()) {
    removed->clear();
    return path;
  }
  return path.substr(cut);
}

bool MemberNames::take(const std::string& path, std::string* memberName) {
  std::string removed;
  *memberName = extractable(path, &removed);
  if (!removed.empty() && removedParts_.insert(removed).second) {
    warn_("Removing leading '" + removed + "' from member names\n");
  }
  if (!names_.insert(comparable(*memberName)).second) {
    warn_(path + " is named more than once; packed once\n");
    return false;
  }
  return true;
}

}  // namespace kelvra
