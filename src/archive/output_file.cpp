#include "archive/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>

namespace kelvra {

namespace {

// Opens each folder component of path in turn below start, never through a
// symbolic link; sets *leaf to the last component.
OutputFile::Result openFolderBelow(int start, const std::string& path, bool makeFolders,
                                   int* dirFd, std::string* leaf) {
  int fd = fcntl(start, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return OutputFile::Result::kCannotCreate;
  size_t begin = 0;
  for (;;) {
    const size_t slash = path.find('/', begin);
    if (slash == std::string::npos) break;
    const std::string part = path.substr(begin, slash - begin);
    begin = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // refused before we get here; never climb out
      close(fd);
      errno = EACCES;
      return OutputFile::Result::kMissingFolder;
    }
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && makeFolders) {
      // Made here, then opened like any other: one made in the meantime by
      // someone else is taken only if it is a real folder.
      if (mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST) {
        next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (next < 0) {
      const int e = errno;
      struct stat st;
      const bool link = fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      close(fd);
      errno = e;
      return link ? OutputFile::Result::kThroughLink : OutputFile::Result::kMissingFolder;
    }
    close(fd);
    fd = next;
  }
  *dirFd = fd;
  *leaf = path.substr(begin);
  return OutputFile::Result::kOk;
}

// Whether path can name a file at all: it does not end in '/' (nor is its
// last component empty, "." or ".."), and no component is longer than a
// file system takes. errno tells why not.
bool namesAFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EISDIR;
    return false;
  }
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find('/', begin);
    const size_t length = (end == std::string::npos ? path.size() : end) - begin;
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

void OutputFile::withdraw() {
  if (announced_ && watcher_ != nullptr) watcher_->temporaryFileDone();
  announced_ = false;
}

void OutputFile::closeAll() {
  withdraw();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
}

void OutputFile::setAttributes(uint32_t mode, int64_t modifiedTime) {
  hasAttributes_ = true;
  mode_ = mode;
  modifiedTime_ = modifiedTime;
}

OutputFile::Result OutputFile::create(const std::string& path, bool confined, bool replace,
                                      int rootFd, bool makeFolders) {
  abandon();
  replace_ = replace;
  error_ = 0;
  hasAttributes_ = false;
  if (!namesAFile(path)) return Result::kCannotCreate;
  if (confined) {
    int here = rootFd == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (here < 0) return Result::kCannotCreate;
    Result r = openFolderBelow(here, path, makeFolders, &dirFd_, &leaf_);
    close(here);
    if (r != Result::kOk) return r;
  } else {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    dirFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return Result::kMissingFolder;
  }
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
    closeAll();
    errno = EISDIR;
    return Result::kCannotCreate;
  }
  struct stat st;
  if (!replace && fstatat(dirFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    closeAll();
    errno = EEXIST;
    return Result::kExists;
  }
  // A name of our own next to the final one; retried on the rare clash.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                  reinterpret_cast<uintptr_t>(this);
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = "." + leaf_.substr(0, 200) + ".kelvra-";
    for (int i = 0; i < 6; i++) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      name += kLetters[(seed >> 33) % 36];
    }
    // A name taken already is passed over before it is announced, so that
    // a handler never removes a file of someone else's.
    if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      continue;
    }
    if (watcher_ != nullptr) {
      watcher_->temporaryFile(dirFd_, name.c_str());
      announced_ = true;
    }
    fd_ = openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      tempName_ = name;
      return Result::kOk;
    }
    const int e = errno;
    withdraw();
    errno = e;
    if (e != EEXIST) break;
  }
  const int e = errno;
  closeAll();
  errno = e;
  return Result::kCannotCreate;
}

bool OutputFile::write(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd_, data + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (error_ == 0) error_ = errno;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  if (hasAttributes_ && error_ == 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modifiedTime_), 0}};
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || futimens(fd_, times) != 0) error_ = errno;
  }
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ != 0) {
    const int e = error_;
    abandon();
    errno = e;
    return false;
  }
  int r;
  if (replace_) {
    r = renameat(dirFd_, tempName_.c_str(), dirFd_, leaf_.c_str());
  } else {
    r = renameat2(dirFd_, tempName_.c_str(), dirFd_, leaf_.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace move: a second link fails the
      // same way when the name is taken.
      r = linkat(dirFd_, tempName_.c_str(), dirFd_, leaf_.c_str(), 0);
      if (r == 0) unlinkat(dirFd_, tempName_.c_str(), 0);
    }
  }
  if (r != 0) {
    const int e = errno;
    abandon();
    errno = e;
    return false;
  }
  tempName_.clear();
  closeAll();
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tempName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  closeAll();
}

}  // namespace kelvra
