#include "cli/dictionary_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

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

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string dictionaryPath() {
  std::string folder = executablePath();
  if (folder.empty()) return folder;
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.resize(slash + 1);
  const std::string beside = folder + "kelvra.dic";
  const std::string shared = folder + "../share/kelvra/kelvra.dic";
  if (!exists(beside) && exists(shared)) return shared;
  return beside;
}

bool loadDictionary(std::shared_ptr<const Dictionary>* dictionary) {
  return loadDictionaryFrom(dictionaryPath(), dictionary);
}

bool loadDictionaryFrom(const std::string& path, std::shared_ptr<const Dictionary>* dictionary) {
  std::printf("- loading dictionary %s\n", path.c_str());
  Status s = Dictionary::load(path, dictionary);
  if (!s.ok()) {
    std::fputs(s.message().c_str(), stdout);
    std::fflush(stdout);
    return false;
  }
  if ((*dictionary)->hashCollisions() >= 2) {
    std::printf("warning: hash collisions=%d\n", (*dictionary)->hashCollisions());
  }
  std::printf("- loaded dictionary %d/%d words\n", (*dictionary)->nextFreeNumber(),
              Dictionary::capacity());
  return true;
}

}  // namespace kelvra
