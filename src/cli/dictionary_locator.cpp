#include "cli/dictionary_locator.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/coding_state.h"
#include "transform/dictionary.h"
#include "base/transform_flags.h"

namespace kelvra {

namespace {

// Full path of the running executable, or "" when it cannot be read.
std::string executablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string dictionaryPath() {
  std::string path = executablePath();
  if (path.empty()) return path;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash + 1);
  return path + "kelvra.dic";
}

void locateDictionary(int mode) {
  (void)mode;
  codingState.transformFlags = DEFAULT_TRANSFORM_FLAGS;
  if (!loadDictionary(dictionaryPath().c_str())) {
    std::fflush(stdout);
    std::exit(1);
  }
}

}  // namespace kelvra
