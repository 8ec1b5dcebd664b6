/*
 * Reads and writes descriptors whole, and builds sources and a sink on those two loops. Both
 * sources read with pread, which leaves the descriptor's own position alone. FileSource closes its
 * descriptor, while DescriptorSource only borrows one, which must stay open as long as the source
 * is read. DescriptorSink keeps its first error.
 */
#include "archive/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    if (got == 0) break;
    // A short read moves both the buffer and the file position on: after 300 of 1000 bytes, the
    // next pread asks for 700 at offset + 300.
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
      if (put == 0) errno = EIO;
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

namespace {

// The bytes of a regular file from an offset on, read in place.
class DescriptorSource : public Source {
 public:
  DescriptorSource(int fd, int64_t start, int64_t size) : fd_(fd), start_(start), size_(size) {}
  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    if (offset >= size_) return 0;
    // Keeps the read inside the window: with size 100, offset 90 and n 20, it reads 10 bytes from
    // start_ + 90.
    return readFullyAt(fd_, start_ + offset, buffer, std::min(n, size_ - offset));
  }

 private:
  int fd_;
  int64_t start_;
  int64_t size_;
};

}  // namespace

inline namespace KELVRA_ABI_NAMESPACE {

std::unique_ptr<Source> descriptorSource(int fd, int64_t start, int64_t size) {
  return std::make_unique<DescriptorSource>(fd, start, size);
}

}  // namespace KELVRA_ABI_NAMESPACE

bool DescriptorSink::write(const void* data, size_t n) {
  // After one failure every later write is refused, so nothing is appended behind a gap.
  if (error_ != 0) return false;
  if (!writeFully(fd_, data, n)) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  // Counts whole successful writes only; bytes a failed write did get out are not included.
  written_ += static_cast<int64_t>(n);
  return true;
}

FileSource::FileSource(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    regular_ = S_ISREG(st.st_mode);
    // Anything but a regular file reports size 0.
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
