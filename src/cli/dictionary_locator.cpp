/*
 * Derives the word list's path from the running executable, loads the list and reports the
 * progress on the console. Choosing the path tests only whether a file exists; whether it can be
 * used shows in the load, whose status message becomes the error. A caller with a path of its own
 * starts at the load.
 */
#include "cli/dictionary_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cli/console.h"

namespace kelvra {

namespace {

// Full path of the running executable, or "" when it cannot be read.
std::string executablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink cuts a long path silently and adds no terminator, so a full buffer counts as cut:
    // 255 bytes of 256 are accepted, 256 lead to another try with 512.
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
  // With neither file present, the path beside the program is returned.
  if (!exists(beside) && exists(shared)) return shared;
  return beside;
}

bool loadDictionary(std::shared_ptr<const Dictionary>* dictionary) {
  return loadDictionaryFrom(dictionaryPath(), dictionary);
}

bool loadDictionaryFrom(const std::string& path, std::shared_ptr<const Dictionary>* dictionary) {
  Console::out("- loading dictionary " + path + "\n");
  Status s = Dictionary::load(path, dictionary);
  if (!s.ok()) {
    Console::error(s.message());
    return false;
  }
  if ((*dictionary)->hashCollisions() >= 2) {
    Console::warning("warning: hash collisions=" + std::to_string((*dictionary)->hashCollisions()) +
                     "\n");
  }
  Console::out("- loaded dictionary " + std::to_string((*dictionary)->nextFreeNumber()) + "/" +
               std::to_string(Dictionary::capacity()) + " words\n");
  return true;
}

}  // namespace kelvra
