#include "archive/files/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "archive/files/file_io.h"

namespace kelvra {

namespace {

// Opens each folder component of path in turn below start, never through a
// symbolic link; sets *leaf to the last component.
OutputFile::Result openFolderBelow(int start, const std::string& path, bool makeFolders, int* dirFd,
                                   std::string* leaf) {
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
      const bool link =
          fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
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

// Whether a folder path names the folder it is resolved in: every
// component empty or "." ("." , "./", ".//.", "/" once leading slashes are
// taken as relative).
bool namesStart(const std::string& path) {
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find('/', begin);
    const std::string part = path.substr(begin, end == std::string::npos ? end : end - begin);
    if (!part.empty() && part != ".") return false;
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

void OutputFile::setAttributes(uint32_t mode, int64_t modifiedTime, uint32_t nanoseconds) {
  hasAttributes_ = true;
  mode_ = mode;
  modifiedTime_ = modifiedTime;
  nanoseconds_ = nanoseconds < 1000000000 ? nanoseconds : 0;
}

namespace {

// Replaces the regular file `name` in dirFd, which holds a link's target,
// by that link; sets its time when times is not null.
bool turnIntoLink(int dirFd, const std::string& name, const struct timespec* times) {
  char target[4097];
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = pread(fd, target, sizeof target - 1, 0);
  const int e = errno;
  close(fd);
  errno = e;
  if (n < 0) return false;
  if (n == 0 || n >= static_cast<ssize_t>(sizeof target - 1) ||
      memchr(target, '\0', static_cast<size_t>(n)) != nullptr) {
    errno = EINVAL;
    return false;
  }
  target[n] = '\0';
  if (unlinkat(dirFd, name.c_str(), 0) != 0) return false;
  if (symlinkat(target, dirFd, name.c_str()) != 0) return false;
  if (times != nullptr && utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return true;
}

}  // namespace

OutputFile::Result OutputFile::create(const std::string& path, bool confined, bool replace,
                                      int rootFd, bool makeFolders) {
  abandon();
  replace_ = replace;
  error_ = 0;
  hasAttributes_ = false;
  link_ = false;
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
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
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
  uint64_t seed = static_cast<uint64_t>(getpid()) * uint64_t{0x9E3779B97F4A7C15} ^
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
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

bool OutputFile::write(const void* data, size_t n) {
  if (writeFully(fd_, data, n)) return true;
  if (error_ == 0) error_ = errno;
  return false;
}

bool OutputFile::restart() {
  if (fd_ < 0) return false;
  if (error_ != 0) {
    errno = error_;
    return false;
  }
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  const struct timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(modifiedTime_), static_cast<long>(nanoseconds_)}};
  if (link_ && error_ == 0) {
    // The link takes the temporary name; the handler's removal of that
    // name removes the link itself.
    if (!turnIntoLink(dirFd_, tempName_, hasAttributes_ ? times : nullptr)) error_ = errno;
  } else if (hasAttributes_ && error_ == 0) {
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

OutputFile::Result FolderEntries::make(const std::string& path, bool makeFolders) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  int here = rootFd_ == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
  if (here < 0) return OutputFile::Result::kCannotCreate;
  int dirFd = -1;
  std::string leaf;
  OutputFile::Result r = openFolderBelow(here, name, makeFolders, &dirFd, &leaf);
  close(here);
  if (r != OutputFile::Result::kOk) return r;
  if (namesStart(name)) {  // the extraction folder itself
    close(dirFd);
    return OutputFile::Result::kOk;
  }
  if (leaf.empty() || leaf == ".." || leaf.size() > NAME_MAX) {
    close(dirFd);
    errno = leaf.size() > NAME_MAX ? ENAMETOOLONG : EINVAL;
    return OutputFile::Result::kCannotCreate;
  }
  // Made with the usual mode (the umask applies) so that its contents can
  // be written; its own mode comes at the end.
  if (mkdirat(dirFd, leaf.c_str(), 0777) != 0) {
    const int e = errno;
    struct stat st;
    const bool there = fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(dirFd);
    if (e == EEXIST && there && S_ISDIR(st.st_mode)) return OutputFile::Result::kOk;
    errno = e;
    if (e == EEXIST && there && S_ISLNK(st.st_mode)) return OutputFile::Result::kThroughLink;
    return e == EEXIST ? OutputFile::Result::kExists : OutputFile::Result::kCannotCreate;
  }
  close(dirFd);
  return OutputFile::Result::kOk;
}

void FolderEntries::remember(const std::string& path, uint32_t storedMode, uint32_t modeMask,
                             int64_t modifiedTime, uint32_t nanoseconds) {
  if (namesStart(path)) return;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  uint32_t mode = storedMode & modeMask;
  if ((storedMode & S_ISVTX) != 0 && (mode & (S_IWGRP | S_IWOTH)) != 0) mode |= S_ISVTX;
  entries_.push_back(Entry{name, mode, modifiedTime, nanoseconds < 1000000000 ? nanoseconds : 0});
}

void FolderEntries::restore() {
  // Deepest first: a parent's mode may forbid reaching its children.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return std::count(a.path.begin(), a.path.end(), '/') >
           std::count(b.path.begin(), b.path.end(), '/');
  });
  for (const Entry& e : entries_) {
    int here = rootFd_ == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                   : fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
    if (here < 0) continue;
    int dirFd = -1;
    std::string leaf;
    // The folder itself, reached like any other, never through a link.
    OutputFile::Result r = openFolderBelow(here, e.path + "/", false, &dirFd, &leaf);
    close(here);
    if (r != OutputFile::Result::kOk) continue;
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(e.modifiedTime), static_cast<long>(e.nanoseconds)}};
    if (fchmod(dirFd, static_cast<mode_t>(e.mode)) != 0 || futimens(dirFd, times) != 0) {
      // Left as made; nothing else depends on it.
    }
    close(dirFd);
  }
  entries_.clear();
}

}  // namespace kelvra
