// The small pieces of the public API: names, memory sources and sinks, and
// the dictionary.
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include <sched.h>

#include "archive/dictionary_rep.h"
#include "archive/file_io.h"
#include "base/build_setting.h"
#include "predictor/predictor.h"
#include "kelvra/kelvra.h"
#include "transform/dictionary.h"

#ifndef KELVRA_VERSION
#define KELVRA_VERSION "1.0.0"
#endif

namespace kelvra {

const char* variantName() { return kProgramName; }
const char* archiveMagic() { return kArchiveMagic; }
const char* versionString() { return KELVRA_VERSION; }

uint64_t memoryForLevel(int level) { return Predictor::tableBytes(level); }

// Counts the CPUs this process may run on, so one pinned to 2 CPUs of a 16-CPU machine gets 2. If
// the affinity call fails, hardware_concurrency is asked instead; it may answer 0 for unknown, so
// the result is raised to at least 1.
int defaultWorkers() {
  cpu_set_t set;
  int n = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : n;
}

// At most 4, however many CPUs there are: 16 workers give 4 threads, 3 give 3.
int defaultThreads() {
  const int n = defaultWorkers();
  return n > 4 ? 4 : n;
}

bool MemorySink::write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
  return true;
}

namespace {

// Keeps only the pointer and the size, so the caller's bytes must outlive the source.
class PublicMemorySource : public Source {
 public:
  PublicMemorySource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(static_cast<int64_t>(size)) {}
  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    if (offset >= size_ || n == 0) return 0;
    // Compares n with what is left instead of adding it to offset, so a huge n cannot overflow.
    // With size_ 10, offset 8 and n 5 the read gives 2 bytes.
    const int64_t count = n < size_ - offset ? n : size_ - offset;
    std::memcpy(buffer, data_ + offset, static_cast<size_t>(count));
    return count;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
};

}  // namespace

std::unique_ptr<Source> memorySource(const void* data, size_t size) {
  return std::make_unique<PublicMemorySource>(data, size);
}

Dictionary::Dictionary() : rep_(std::make_unique<Rep>()) {}
Dictionary::~Dictionary() = default;

Status Dictionary::load(const std::string& path, std::shared_ptr<const Dictionary>* out) {
  // Emptied first, so every failing return below leaves the caller with a null dictionary.
  out->reset();
  std::unique_ptr<FileSource> file = FileSource::open(path);
  if (file == nullptr) {
    return Status(Status::Code::kNotFound,
                  "Can't open dictionary " + path + ": " + std::strerror(errno));
  }
  if (!file->isRegular()) {
    return Status(Status::Code::kNotFound, "Can't open dictionary " + path);
  }
  try {
    // Filled through a non-const pointer and handed to *out only once its words are loaded; from
    // then on its holders see it as const.
    std::shared_ptr<Dictionary> dictionary(new Dictionary());
    if (!dictionary->rep_->words.load(*file)) {
      return Status(Status::Code::kIOError, "Can't open dictionary " + path);
    }
    *out = std::move(dictionary);
  } catch (const std::bad_alloc&) {
    return Status(Status::Code::kOutOfMemory, "Not enough memory!");
  }
  return Status::OK();
}

int Dictionary::nextFreeNumber() const { return rep_->words.nextFreeNumber(); }
int Dictionary::hashCollisions() const { return rep_->words.collisions(); }
int Dictionary::capacity() { return WORD_CAPACITY; }

}  // namespace kelvra
