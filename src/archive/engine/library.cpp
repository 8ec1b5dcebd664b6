// The small pieces of the public API: names, memory sources and sinks, and
// the dictionary and where it is found.
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include "archive/engine/dictionary_rep.h"
#include "archive/files/file_io.h"
#include "base/build_setting.h"
#include "kelvra/kelvra.h"
#include "predictor/predictor.h"
#include "transform/dictionary.h"

#ifndef KELVRA_VERSION
// Must agree with the three version macros of kelvra.h: the static_assert below stops the build
// when only one side is changed.
#define KELVRA_VERSION "1.0.0"
#endif

namespace {

// Two steps are needed because # quotes its argument unexpanded: KELVRA_TEXT expands the macro
// first, and KELVRA_TEXT_OF then quotes the result.
#define KELVRA_TEXT_OF(x) #x
#define KELVRA_TEXT(x) KELVRA_TEXT_OF(x)
// Compares at compile time up to the first difference or the end of a. For "1.0" and "1.0.0" the
// loop stops at a's terminator against a '.', so the result is false.
constexpr bool sameText(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; a++, b++) {
  }
  return *a == *b;
}
static_assert(sameText(KELVRA_VERSION,
                       KELVRA_TEXT(KELVRA_VERSION_MAJOR) "." KELVRA_TEXT(
                           KELVRA_VERSION_MINOR) "." KELVRA_TEXT(KELVRA_VERSION_PATCH)),
              "the version macros of kelvra.h are the project's version");
#if defined(KELVRA_VARIANT_CC)
static_assert(kelvra::kIsKelvraCC, "the KelvraCC library is compiled with KELVRA_VARIANT_CC");
#else
static_assert(!kelvra::kIsKelvraCC, "the Kelvra library is compiled without KELVRA_VARIANT_CC");
#endif

}  // namespace

// Defined by both variants' static libraries, whose insides share their
// names: a program that takes the public calls of both gets it twice and
// fails to link, instead of running one variant's coder under the other's
// calls. (The shared C libraries hide it with everything else but the C
// names, so one process may load both.)
extern "C" {
// A const array at namespace scope has internal linkage by default. This declaration makes it
// external, without which two libraries could each hold one and still link.
extern const char kelvra_static_library_holds_one_variant[];
const char kelvra_static_library_holds_one_variant[] = KELVRA_TEXT(KELVRA_ABI_NAMESPACE);
}

namespace kelvra {
inline namespace KELVRA_ABI_NAMESPACE {

const char* variantName() { return kProgramName; }
const char* archiveMagic() { return kArchiveMagic; }
static_assert(std::string_view(kArchiveMagic).starts_with(ARCHIVE_FAMILY_PREFIX),
              "every magic starts with the family prefix");
const char* versionString() { return KELVRA_VERSION; }

uint64_t memoryForLevel(int level) { return Predictor::tableBytes(level); }

// Returns literals, so the caller frees nothing. kExtracted gives the empty string.
const char* notRestoredReason(Listener::Outcome outcome) {
  switch (outcome) {
    case Listener::Outcome::kParentComponent:
      return "name has a '..' component, skipping...";
    case Listener::Outcome::kThroughLink:
      return "name passes through a symbolic link, skipping...";
    case Listener::Outcome::kCannotCreate:
      return "cannot create, skipping...";
    case Listener::Outcome::kExtracted:
      break;
  }
  return "";
}

// Counts the CPUs this process may run on, so one confined to 2 of 16 gets 2. When the affinity
// call fails the hardware count stands in, and since that may be 0 when unknown, the result is
// raised to at least 1.
int defaultWorkers() {
  cpu_set_t set;
  int n = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : n;
}

int defaultThreads() {
  const int n = defaultWorkers();
  return n > 4 ? 4 : n;
}

bool MemorySink::write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
  return true;
}

std::unique_ptr<Source> memorySource(const void* data, size_t size) {
  return std::make_unique<MemorySource>(static_cast<const uint8_t*>(data), size);
}

// Defined here, where Rep is a complete type, as creating and deleting it requires.
Dictionary::Dictionary() : rep_(std::make_unique<Rep>()) {}
Dictionary::~Dictionary() = default;

// Clears *out first and sets it only after the words have loaded, so a caller sees either a whole
// dictionary or null.
Status Dictionary::load(const std::string& path, std::shared_ptr<const Dictionary>* out) {
  out->reset();
  std::unique_ptr<FileSource> file = FileSource::open(path);
  if (file == nullptr) {
    return Status::notFound("Can't open dictionary " + path, std::strerror(errno));
  }
  // Opening can succeed on something other than a regular file, such as a directory, so this is a
  // separate test.
  if (!file->isRegular()) {
    return Status::notFound("Can't open dictionary " + path);
  }
  try {
    std::shared_ptr<Dictionary> dictionary(new Dictionary());
    if (!dictionary->rep_->words.load(*file)) {
      return Status::ioError("Can't open dictionary " + path);
    }
    *out = std::move(dictionary);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
  return Status::OK();
}

// An empty folder leaves the names relative to the current directory; "/a" and "/a/" both give
// "/a/kelvra.dic". The order of places_ is the order of preference.
WordListPlaces::WordListPlaces(const std::string& folder, const std::string& installed) {
  const std::string stem = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  places_ = {stem + "kelvra.dic", stem + installed};
}

// Tests only that stat succeeds, not that the file is readable. When no place exists the first is
// returned, so that load fails with a name to report.
std::string WordListPlaces::chosen() const {
  for (const std::string& place : places_) {
    struct stat st;
    if (stat(place.c_str(), &st) == 0) return place;
  }
  return places_.front();
}

// Loads the chosen place only: a file that exists but cannot be loaded does not lead to a try of
// the next. Other failures than lack of memory get the remaining places added to their message.
Status WordListPlaces::load(std::shared_ptr<const Dictionary>* out) const {
  const std::string path = chosen();
  Status s = Dictionary::load(path, out);
  if (s.ok() || s.code() == Status::Code::kOutOfMemory) return s;
  std::string others;
  for (const std::string& place : places_) {
    if (place == path) continue;
    others += (others.empty() ? "" : " and ") + place;
  }
  if (others.empty()) return s;
  return Status(s.code(), s.message() + " (also looked for " + others + ")");
}

int Dictionary::nextFreeNumber() const { return rep_->words.nextFreeNumber(); }
int Dictionary::hashCollisions() const { return rep_->words.collisions(); }
int Dictionary::capacity() { return WORD_CAPACITY; }

}  // namespace KELVRA_ABI_NAMESPACE
}  // namespace kelvra
