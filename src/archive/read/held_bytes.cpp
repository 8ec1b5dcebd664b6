// HeldBytes (kelvra.h): memory up to its bound, then an unlinked temporary
// file that holds every byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/files/file_io.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// An unlinked file for reading and writing in $TMPDIR (/tmp when unset);
// -1 with errno set.
int unlinkedTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#ifdef O_TMPFILE
  // O_EXCL beside O_TMPFILE keeps the file from ever being linked to a name. Where the file system
  // or kernel refuses this kind of open, the code below makes a named file instead.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/kelvra-held-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, so name is the real path when unlink
  // removes it. From then on only the descriptor keeps the file alive, and closing it frees the
  // space.
  const int made = mkostemp(name.data(), O_CLOEXEC);
  if (made >= 0) unlink(name.c_str());
  return made;
}

}  // namespace

struct HeldBytes::Impl {
  size_t bound = kMemoryBound;
  int64_t keptBound = INT64_MAX;
  std::vector<uint8_t> memory;
  int fd = -1;
  int64_t size = 0;
};

HeldBytes::HeldBytes() : impl_(std::make_unique<Impl>()) {}

HeldBytes::~HeldBytes() {
  if (impl_->fd >= 0) close(impl_->fd);
}

void HeldBytes::setMemoryBound(size_t bytes) { impl_->bound = bytes; }
void HeldBytes::setKeptBound(int64_t bytes) { impl_->keptBound = bytes; }
bool HeldBytes::spilled() const { return impl_->fd >= 0; }
uint64_t HeldBytes::memoryBytes() const { return impl_->memory.capacity(); }
int64_t HeldBytes::size() const { return impl_->size; }

// A limit of 0 means no limit, so the default bound stands. When the tables alone use up the limit
// the bound is 0, and the first non-empty append goes to the file.
size_t HeldBytes::memoryBoundUnder(uint64_t limit, uint64_t tableBytes) {
  if (limit == 0) return kMemoryBound;
  if (limit <= tableBytes) return 0;
  return static_cast<size_t>(std::min<uint64_t>(kMemoryBound, limit - tableBytes));
}

int64_t HeldBytes::keptBoundUnder(uint64_t limit) {
  if (limit == 0 || limit > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(limit);
}

uint64_t HeldBytes::limitLeft(uint64_t limit, uint64_t held) {
  if (limit == 0) return 0;
  // Never returns 0 for a real limit, since 0 would read as no limit: limit 100 with 100 held
  // gives 1, with 30 held gives 70.
  return limit > held ? limit - held : 1;
}

bool HeldBytes::spill() {
  Impl& m = *impl_;
  if (m.fd >= 0) return true;
  m.fd = unlinkedTemporaryFile();
  if (m.fd < 0 || !writeFully(m.fd, m.memory.data(), m.memory.size())) return false;
  // Swapping with an empty vector gives the capacity back, which clear() would not; memoryBytes()
  // reports capacity.
  std::vector<uint8_t>().swap(m.memory);
  return true;
}

bool HeldBytes::append(const void* data, size_t n) {
  Impl& m = *impl_;
  // Compared by subtraction, so that a large n cannot overflow the sum of size and n.
  if (static_cast<int64_t>(n) > m.keptBound - m.size) {
    errno = EFBIG;
    return false;
  }
  if (m.fd < 0 && m.memory.size() + n > m.bound && !spill()) return false;
  m.size += static_cast<int64_t>(n);
  if (m.fd >= 0) return writeFully(m.fd, data, n);
  // Grown as a vector grows, but not past the bound unless the bytes need
  // it, so that what memory takes stays near what it holds.
  const size_t needed = m.memory.size() + n;
  // With a bound of 64 and a capacity of 40, needing 41 reserves 64, not 80.
  if (needed > m.memory.capacity())
    m.memory.reserve(std::max(needed, std::min(2 * m.memory.capacity(), m.bound)));
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m.memory.insert(m.memory.end(), p, p + n);
  return true;
}

void HeldBytes::release() {
  Impl& m = *impl_;
  std::vector<uint8_t>().swap(m.memory);
  if (m.fd >= 0) close(m.fd);
  m.fd = -1;
  m.size = 0;
}

int64_t HeldBytes::readAt(int64_t offset, void* buffer, int64_t n) {
  Impl& m = *impl_;
  if (offset < 0 || n < 0) return -1;
  if (offset >= m.size) return 0;
  n = std::min(n, m.size - offset);
  if (m.fd >= 0) return readFullyAt(m.fd, offset, buffer, n);
  std::memcpy(buffer, m.memory.data() + offset, static_cast<size_t>(n));
  return n;
}

bool HeldBytes::copyTo(Sink& sink, bool* sinkFailed) {
  Impl& m = *impl_;
  *sinkFailed = false;
  if (m.fd < 0) {
    // With nothing held the sink is not called at all, and the copy succeeds.
    if (m.memory.empty() || sink.write(m.memory.data(), m.memory.size())) return true;
    *sinkFailed = true;
    return false;
  }
  std::vector<uint8_t> piece(size_t{1} << 20);
  for (int64_t at = 0; at < m.size;) {
    const int64_t got = readAt(at, piece.data(), static_cast<int64_t>(piece.size()));
    // A failed or short-ended read leaves *sinkFailed false, which tells the caller that the file
    // was at fault.
    if (got <= 0) return false;
    if (!sink.write(piece.data(), static_cast<size_t>(got))) {
      *sinkFailed = true;
      return false;
    }
    at += got;
  }
  return true;
}

}  // namespace kelvra
