// InputNames: turns the names a user gives for packing into the files to
// pack. A folder is walked: its regular files in sorted order under their
// names below it, its subfolders likewise; symbolic links and other special
// files inside it are reported and left out.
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

  // A name as given: a folder (or a link to one) is walked, anything else
  // goes to addFile as it is (which reports what it cannot pack).
  void add(const std::string& name);
  // Entries left out inside folders.
  int skipped() const { return skipped_; }

 private:
  void walk(int folderFd, const std::string& path);

  std::function<void(const std::string&)> addFile_;
  std::function<void(const std::string&)> warn_;
  int skipped_ = 0;
};

}  // namespace kelvra
