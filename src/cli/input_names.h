// InputNames: turns the names a user gives for packing into the members to
// pack. A folder is walked: its own entry first, then its regular files and
// symbolic links in sorted order under their names below it, its
// subfolders likewise. Links are not followed (as tar does). FIFOs, sockets
// and devices, which an archive of files cannot hold, are reported and left
// out without counting as a failure (tar's convention).
#pragma once

#include <functional>
#include <string>

namespace kelvra {

class InputNames {
 public:
  // addFile packs one file; warn reports one that is left out.
  InputNames(std::function<void(const std::string&)> addFile,
             std::function<void(const std::string&)> warn)
      : addFile_(std::move(addFile)), warn_(std::move(warn)) {}

  // A name as given: a folder is walked, a file or link goes to addFile
  // as it is (which reports what it cannot pack).
  void add(const std::string& name);
  // Entries that could not be read, left out inside folders.
  int skipped() const { return skipped_; }

 private:
  void walk(int folderFd, const std::string& path);
  void special(const std::string& name);

  std::function<void(const std::string&)> addFile_;
  std::function<void(const std::string&)> warn_;
  int skipped_ = 0;
};

}  // namespace kelvra
