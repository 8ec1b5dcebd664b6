// Fuzz target: any file loads as a word list (or fails with a Status), and
// the list it gives codes text that comes back exactly.
//
// Dictionary::load reads a path, so each input is written to a file in a
// folder of this process's own. The text packed with the loaded list is the
// input itself: every word of the list then occurs in it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

// Text beyond this is not packed: the round trip stays in milliseconds.
constexpr size_t kMaxText = size_t{1} << 12;

class TempFile {
 public:
  TempFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/kelvra_dictionary_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) kelvra_fuzz::fault("mkdtemp");
    folder_ = pattern;
    path_ = folder_ + "/words.dic";
  }
  ~TempFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  const std::string& write(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
      kelvra_fuzz::fault("writing the word list file");
    }
    return path_;
  }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempFile file;
  std::shared_ptr<const kelvra::Dictionary> dictionary;
  kelvra::Status s = kelvra::Dictionary::load(file.write(data, size), &dictionary);
  if (!s.ok()) return 0;
  // Numbers are handed out from 1 on; no list holds more than capacity().
  if (dictionary->nextFreeNumber() < 1 ||
      dictionary->nextFreeNumber() > kelvra::Dictionary::capacity() ||
      dictionary->hashCollisions() < 0) {
    kelvra_fuzz::fault("word counts out of range");
  }

  const size_t textSize = size < kMaxText ? size : kMaxText;
  kelvra::Options options;
  options.level = 0;
  kelvra::ArchiveWriter writer(options, dictionary);
  if (!(s = writer.addBuffer("text", data, textSize)).ok()) kelvra_fuzz::fault("addBuffer", s);
  kelvra::MemorySink archive;
  if (!(s = writer.write(archive)).ok()) kelvra_fuzz::fault("write", s);

  kelvra::ArchiveReader reader(dictionary);
  std::unique_ptr<kelvra::Source> source =
      kelvra::memorySource(archive.bytes.data(), archive.bytes.size());
  kelvra::MemorySink out;
  if (!(s = reader.open(*source)).ok()) kelvra_fuzz::fault("open", s);
  if (!(s = reader.extractNext(&out)).ok()) kelvra_fuzz::fault("extractNext", s);
  if (out.bytes.size() != textSize || !std::equal(out.bytes.begin(), out.bytes.end(), data)) {
    kelvra_fuzz::fault("the text came back changed");
  }
  return 0;
}
