// InputNames: turns the names a user gives for packing into the members to
// pack. A folder is walked: its own entry first, then its regular files and
// symbolic links in sorted order under their names below it, its
// subfolders likewise. Links are not followed (as tar does). FIFOs, sockets
// and devices, which an archive of files cannot hold, are reported and left
// out without counting as a failure (tar's convention); so is the archive
// being written, where it lies among the inputs (tar: "file is the
// archive; not dumped").
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace kelvra {

class InputNames {
 public:
  // addFile packs one file; warn reports one that is left out without
  // failing the run, error one whose leaving out fails it.
  InputNames(std::function<void(const std::string&)> addFile,
             std::function<void(const std::string&)> warn,
             std::function<void(const std::string&)> error)
      : addFile_(std::move(addFile)), warn_(std::move(warn)), error_(std::move(error)) {}

  // The file with this identity (the archive being written) is never packed.
  void exclude(dev_t device, ino_t inode) {
    excluded_ = true;
    device_ = device;
    inode_ = inode;
  }

  // A name as given: a folder is walked, a file or link goes to addFile
  // as it is (which reports what it cannot pack).
  void add(const std::string& name);
  // Entries that could not be read, left out inside folders.
  int skipped() const { return skipped_; }

 private:
  void walk(int folderFd, const std::string& path);
  void special(const std::string& name);
  // A regular file or link found: packed, unless it is the archive.
  void file(const std::string& name, const struct stat& st);
  void unreadable(const std::string& text);

  std::function<void(const std::string&)> addFile_;
  std::function<void(const std::string&)> warn_;
  std::function<void(const std::string&)> error_;
  bool excluded_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int skipped_ = 0;
};

}  // namespace kelvra
