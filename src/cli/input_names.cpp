/*
 * Sorts each given name by its lstat type and hands what can be packed to the addFile_ callback,
 * the rest to warn_ or error_. A folder is opened first, then its own entry is passed on, then
 * walk takes the descriptor and recurses. Names and subfolders both go through file and special,
 * so the archive's exclusion holds at every depth.
 */
#include "cli/input_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvra {

namespace {

std::string joined(const std::string& folder, const char* name) {
  // "/" and "etc" give "/etc", "a/" and "b" give "a/b": no doubled slash.
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

void InputNames::add(const std::string& name) {
  struct stat st;
  // A link is packed as a link, as tar does; "link/" names the folder it
  // leads to.
  if (lstat(name.c_str(), &st) != 0) {
    addFile_(name);  // which reports it missing
    return;
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    file(name, st);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    special(name);
    return;
  }
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    unreadable("Cannot read folder " + name + ": " + std::strerror(errno) + "\n");
    return;
  }
  addFile_(name);  // the folder's own entry: its mode and time
  walk(fd, name);
}

void InputNames::special(const std::string& name) {
  warn_("Not a regular file, skipping: " + name + "\n");
}

void InputNames::file(const std::string& name, const struct stat& st) {
  // Device and inode together identify the archive under any spelling or hard link; a symbolic
  // link to it has its own inode and is packed.
  if (excluded_ && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_) {
    warn_(name + " is the archive; not packed\n");
    return;
  }
  addFile_(name);
}

void InputNames::unreadable(const std::string& text) {
  error_(text);
  skipped_++;
}

// Takes over folderFd.
void InputNames::walk(int folderFd, const std::string& path) {
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    unreadable("Cannot read folder " + path + ": " + std::strerror(errno) + "\n");
    return;
  }
  std::vector<std::string> entries;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      entries.push_back(e->d_name);
    }
  }
  // Byte order, so "B" precedes "a", whatever order readdir returns.
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const std::string name = joined(path, entry.c_str());
    struct stat st;
    if (fstatat(dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      unreadable("Cannot read " + name + ": " + std::strerror(errno) + "\n");
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      file(name, st);
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has replaced the folder since fstatat.
      int fd = openat(dirfd(dir), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        unreadable("Cannot read folder " + name + ": " + std::strerror(errno) + "\n");
      } else {
        addFile_(name);
        walk(fd, name);
      }
    } else {
      special(name);
    }
  }
  // Also closes folderFd; until here each level of nesting holds one descriptor.
  closedir(dir);
}

}  // namespace kelvra
