/*
 * Resolves the folder of the binary holding this code and builds the default word list places from
 * it.
 */
#include "capi/word_list_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace kelvra {

namespace {

// Empty if the path does not resolve.
std::string realPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return std::string();
  std::string s(resolved);
  free(resolved);
  return s;
}

// The file this function's code was loaded from: a shared library, or the
// running program.
std::string binaryPath() {
  const std::string program = realPath("/proc/self/exe");
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&binaryPath), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    // A relative name may not resolve after a change of directory; the program's path then serves.
    const std::string loaded = realPath(info.dli_fname);
    if (!loaded.empty()) return loaded;
  }
  return program;
}

}  // namespace

WordListPlaces defaultWordListPlaces() {
  std::string folder = binaryPath();
  const size_t slash = folder.rfind('/');
  // The slash stays: "/opt/lib/a.so" gives "/opt/lib/", and an empty path stays empty.
  folder.resize(slash == std::string::npos ? 0 : slash + 1);
  return WordListPlaces(folder);
}

}  // namespace kelvra
