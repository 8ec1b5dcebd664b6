#include "archive/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kelvra {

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

int64_t FileSource::readAt(int64_t offset, uint8_t* buffer, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd_, buffer + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace kelvra
