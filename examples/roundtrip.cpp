// Packs a short English text into an archive in memory with the Kelvra
// library, extracts it again and checks that it comes back unchanged.
//   example_roundtrip [WORD_LIST]   (default: the word list installed with Kelvra)
#include <kelvra/kelvra.h>

#include <cstdio>
#include <memory>
#include <string>

// Returns the exit status, so that main can report a failure and end in one statement.
static int failed(const char* what, const kelvra::Status& status) {
  std::fprintf(stderr, "%s failed: %s\n", what, status.message().c_str());
  return status.code() == kelvra::Status::Code::kCorruption ? 2 : 1;
}

int main(int argc, char** argv) {
  const std::string wordList = argc > 1 ? argv[1] : KELVRA_EXAMPLE_DICTIONARY;
  const std::string text =
      "The river was low that summer, and the boats that used to carry grain\n"
      "down to the coast stood on the mud below the town. Every morning the\n"
      "old ferryman walked out to look at the water, and every evening he\n"
      "told the people in the inn that the rain would come within the week.\n";

  // The writer and the reader below share this one loaded word list, which stays alive until its
  // last holder is gone.
  std::shared_ptr<const kelvra::Dictionary> dictionary;
  kelvra::Status status = kelvra::Dictionary::load(wordList, &dictionary);
  if (!status.ok()) return failed("Loading the word list", status);

  // The default options mean level 5, and a text this far below the block size gives a plain
  // archive, not a container.
  kelvra::ArchiveWriter writer(kelvra::Options{}, dictionary);
  kelvra::MemorySink archive;
  // The || runs write() only when addBuffer() succeeded, so status holds the result of the first
  // call that failed.
  if (!(status = writer.addBuffer("river.txt", text.data(), text.size())).ok() ||
      !(status = writer.write(archive)).ok())
    return failed("Compressing", status);

  kelvra::ArchiveReader reader(dictionary);
  // The source reads straight from archive.bytes without owning it, so archive must stay alive and
  // unchanged while the reader is in use.
  std::unique_ptr<kelvra::Source> source =
      kelvra::memorySource(archive.bytes.data(), archive.bytes.size());
  kelvra::MemorySink restored;
  // One extractNext() is enough because the archive has a single member; a second member would
  // need another call.
  if (!(status = reader.open(*source)).ok() || !(status = reader.extractNext(&restored)).ok())
    return failed("Extracting", status);
  // Comparing as strings checks the length too, so a restored text that is cut short or too long
  // also counts as different.
  if (std::string(restored.bytes.begin(), restored.bytes.end()) != text) {
    std::fprintf(stderr, "The extracted text differs from the original\n");
    return 1;
  }
  std::printf("%s %s: %zu bytes of text in an archive of %zu bytes, restored unchanged\n",
              kelvra::variantName(), kelvra::versionString(), text.size(), archive.bytes.size());
  return 0;
}
