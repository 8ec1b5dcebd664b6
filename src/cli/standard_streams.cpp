#include "cli/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/signal_cleanup.h"

namespace kelvra {

namespace {

// An unlinked file for reading and writing in $TMPDIR; -1 with errno set.
int temporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/kelvra-input-XXXXXX";
  // Between making and unlinking, the name exists; no signal ends the
  // run there.
  CleanupSignalsHeld held;
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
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

// Appends n bytes to memory, growing it as a vector would but never past
// bound unless the bytes need it, so that what memory takes stays near
// what it holds.
void keep(std::vector<uint8_t>* memory, const uint8_t* p, size_t n, size_t bound) {
  const size_t needed = memory->size() + n;
  if (needed > memory->capacity()) {
    memory->reserve(std::max(needed, std::min(2 * memory->capacity(), bound)));
  }
  memory->insert(memory->end(), p, p + n);
}

Status tooLarge(const std::string& what) {
  return Status::invalidArgument("Input too large (2 GB or more): " + what + "; nothing written");
}

Status readFailed(const std::string& what, int error) {
  return Status::ioError("Cannot read " + what, std::strerror(error));
}

}  // namespace

BufferedInput::~BufferedInput() {
  if (spillFd_ >= 0) close(spillFd_);
}

Status BufferedInput::read(int fd, const std::string& what, int64_t maxBytes, size_t memoryBound,
                           std::unique_ptr<BufferedInput>* out, const std::string& head,
                           const std::vector<uint8_t>& taken, int64_t keptBound) {
  std::unique_ptr<BufferedInput> in(new BufferedInput());
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= static_cast<off_t>(taken.size())) {
      in->fileFd_ = fd;
      in->fileStart_ = static_cast<int64_t>(at) - static_cast<int64_t>(taken.size());
      in->size_ = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - in->fileStart_);
      if (in->size_ > maxBytes) return tooLarge(what);
      *out = std::move(in);
      return Status::OK();
    }
  }
  // Whether the bytes read so far (at least the head's size, or all there
  // are) start with the head.
  auto startsRight = [&in, &head]() {
    return in->memory_.size() >= head.size() &&
           std::memcmp(in->memory_.data(), head.data(), head.size()) == 0;
  };
  const auto keepFailed = [&what] {
    return Status::ioError("Cannot keep " + what + " in a temporary file: " + std::strerror(errno));
  };
  // Takes in the next n bytes.
  auto absorb = [&](const uint8_t* p, size_t n) -> Status {
    const int64_t got = static_cast<int64_t>(n);
    if (in->size_ < static_cast<int64_t>(head.size()) &&
        in->size_ + got >= static_cast<int64_t>(head.size())) {
      // The head is in memory now (memoryBound is far larger than any head).
      keep(&in->memory_, p, n, memoryBound);
      in->size_ += got;
      if (!startsRight()) return Status::notArchive("");
      if (in->size_ > maxBytes) return tooLarge(what);
      return Status::OK();
    }
    in->size_ += got;
    if (in->size_ > maxBytes) return tooLarge(what);
    if (in->size_ > keptBound) {
      errno = EFBIG;
      return keepFailed();
    }
    if (in->spillFd_ < 0 && in->memory_.size() + n > memoryBound) {
      in->spillFd_ = temporaryFile();
      if (in->spillFd_ < 0 || !writeAll(in->spillFd_, in->memory_.data(), in->memory_.size())) {
        return keepFailed();
      }
      std::vector<uint8_t>().swap(in->memory_);
    }
    if (in->spillFd_ >= 0) {
      if (!writeAll(in->spillFd_, p, n)) return keepFailed();
    } else {
      keep(&in->memory_, p, n, memoryBound);
    }
    return Status::OK();
  };
  if (!taken.empty()) {
    Status s = absorb(taken.data(), taken.size());
    if (!s.ok()) return s;
  }
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readFailed(what, errno);
    if (got == 0) break;
    Status s = absorb(chunk.data(), static_cast<size_t>(got));
    if (!s.ok()) return s;
  }
  // Shorter than the head: checked here (a longer input was, at its head).
  if (in->size_ < static_cast<int64_t>(head.size())) return Status::notArchive("");
  *out = std::move(in);
  return Status::OK();
}

bool readHead(int fd, size_t n, std::vector<uint8_t>* out) {
  out->resize(n);
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::read(fd, out->data() + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out->resize(have);
  return true;
}

int64_t BufferedInput::readAt(int64_t offset, void* buffer, int64_t n) {
  if (offset < 0 || n < 0) return -1;
  if (offset >= size_) return 0;
  n = std::min(n, size_ - offset);
  if (fileFd_ < 0 && spillFd_ < 0) {
    std::memcpy(buffer, memory_.data() + offset, static_cast<size_t>(n));
    return n;
  }
  const int fd = spillFd_ >= 0 ? spillFd_ : fileFd_;
  const int64_t base = spillFd_ >= 0 ? 0 : fileStart_;
  int64_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(n - done),
              static_cast<off_t>(base + offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t inputMemoryBound(size_t bound, uint64_t limit, uint64_t tableBytes) {
  if (limit == 0) return bound;
  if (limit <= tableBytes) return 0;
  return static_cast<size_t>(std::min<uint64_t>(bound, limit - tableBytes));
}

uint64_t limitLeft(uint64_t limit, uint64_t held) {
  if (limit == 0) return 0;
  return limit > held ? limit - held : 1;
}

bool DescriptorSink::write(const void* data, size_t n) {
  if (error_ != 0) return false;
  if (!writeAll(fd_, static_cast<const uint8_t*>(data), n)) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  written_ += static_cast<int64_t>(n);
  return true;
}

}  // namespace kelvra
