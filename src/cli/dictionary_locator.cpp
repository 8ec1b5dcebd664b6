#include "cli/dictionary_locator.h"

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

// The places of the word list of the executable at path.
WordListPlaces placesBeside(std::string path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash + 1);
  return WordListPlaces(path);
}

// Prints the loading line, loads the list at path (by places when given)
// and prints the lines after it.
bool loadAndReport(Console& console, const std::string& path, const WordListPlaces* places,
                   std::shared_ptr<const Dictionary>* dictionary) {
  console.out("- loading dictionary " + path + "\n");
  Status s = places != nullptr ? places->load(dictionary) : Dictionary::load(path, dictionary);
  if (!s.ok()) {
    console.error(s.code() == Status::Code::kOutOfMemory ? "Not enough memory!" : s.message());
    return false;
  }
  if ((*dictionary)->hashCollisions() >= 2) {
    console.warning("warning: hash collisions=" + std::to_string((*dictionary)->hashCollisions()) +
                    "\n");
  }
  console.out("- loaded dictionary " + std::to_string((*dictionary)->nextFreeNumber()) + "/" +
              std::to_string(Dictionary::capacity()) + " words\n");
  return true;
}

}  // namespace

bool loadDictionary(Console& console, std::shared_ptr<const Dictionary>* dictionary) {
  const std::string executable = executablePath();
  if (executable.empty()) return loadDictionaryFrom(console, executable, dictionary);
  const WordListPlaces places = placesBeside(executable);
  return loadAndReport(console, places.chosen(), &places, dictionary);
}

bool loadDictionaryFrom(Console& console, const std::string& path,
                        std::shared_ptr<const Dictionary>* dictionary) {
  return loadAndReport(console, path, nullptr, dictionary);
}

}  // namespace kelvra
