/*
 * Positional reads and complete writes on a POSIX descriptor, and a FileSource that owns one. The
 * two loops continue after short transfers and EINTR, so a caller sees a short read count only at
 * end of file. FileSource takes its type and size once, in the constructor, while currentSize asks
 * the system again.
 */
#include "archive/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kelvra {

int64_t readFullyAt(int fd, int64_t offset, void* buffer, int64_t n) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, bytes + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file is no error: the caller gets the bytes read so far, 0 when offset is already at
    // the end.
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool writeFully(int fd, const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A zero return sets no errno, so one is supplied for the caller.
      if (put == 0) errno = EIO;
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

FileSource::FileSource(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<int64_t>(st.st_size) : 0;
  }
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path) {
  // Not blocking: opening a FIFO must not wait for a writer (it is then
  // refused as no regular file).
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FileSource>(fd);
}

int64_t FileSource::currentSize() const {
  struct stat st;
  return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t FileSource::readAt(int64_t offset, void* buffer, int64_t n) {
  return readFullyAt(fd_, offset, buffer, n);
}

}  // namespace kelvra
