/*
 * Handles stored member names purely as '/'-separated text, without touching the file system: one
 * function looks for parent components, the other cuts leading slashes in place.
 */
#include "archive/files/stored_names.h"

#include <cstring>

namespace kelvra {

bool hasParentComponent(const char* name) {
  const char* p = name;
  while (*p != '\0') {
    const char* end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

bool stripLeadingSlashes(std::string* name) {
  if (name->empty() || (*name)[0] != '/') return false;
  const size_t first = name->find_first_not_of('/');
  // A name of slashes alone becomes empty; "//a/b" becomes "a/b".
  name->erase(0, first == std::string::npos ? name->size() : first);
  return true;
}

}  // namespace kelvra
