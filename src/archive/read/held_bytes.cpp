#include "archive/read/held_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvra {

namespace {

// An unlinked file for reading and writing in $TMPDIR (/tmp when unset);
// -1 with errno set.
int unlinkedTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/kelvra-stream-XXXXXX";
  const int made = mkostemp(name.data(), O_CLOEXEC);
  if (made >= 0) unlink(name.c_str());
  return made;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

HeldBytes::~HeldBytes() {
  if (fd_ >= 0) close(fd_);
}

bool HeldBytes::spill() {
  if (fd_ >= 0) return true;
  fd_ = unlinkedTemporaryFile();
  if (fd_ < 0 || !writeAll(fd_, memory_.data(), memory_.size())) return false;
  std::vector<uint8_t>().swap(memory_);
  return true;
}

bool HeldBytes::append(const uint8_t* p, size_t n) {
  if (static_cast<int64_t>(n) > keptBound_ - size_) {
    errno = EFBIG;
    return false;
  }
  if (fd_ < 0 && memory_.size() + n > bound_ && !spill()) return false;
  size_ += static_cast<int64_t>(n);
  if (fd_ >= 0) return writeAll(fd_, p, n);
  // Grown as a vector grows, but not past the bound.
  const size_t needed = memory_.size() + n;
  if (needed > memory_.capacity())
    memory_.reserve(std::max(needed, std::min(2 * memory_.capacity(), bound_)));
  memory_.insert(memory_.end(), p, p + n);
  return true;
}

void HeldBytes::release() {
  std::vector<uint8_t>().swap(memory_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

int64_t HeldBytes::readAt(int64_t offset, void* buffer, int64_t n) {
  if (offset < 0 || n < 0) return -1;
  if (offset >= size_) return 0;
  n = std::min(n, size_ - offset);
  if (fd_ < 0) {
    std::memcpy(buffer, memory_.data() + offset, static_cast<size_t>(n));
    return n;
  }
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, static_cast<uint8_t*>(buffer) + done,
                              static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool HeldBytes::copyTo(Sink& sink, bool* sinkFailed) {
  *sinkFailed = false;
  if (fd_ < 0) {
    if (memory_.empty() || sink.write(memory_.data(), memory_.size())) return true;
    *sinkFailed = true;
    return false;
  }
  std::vector<uint8_t> piece(size_t{1} << 20);
  for (int64_t at = 0; at < size_;) {
    const int64_t got = readAt(at, piece.data(), static_cast<int64_t>(piece.size()));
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
