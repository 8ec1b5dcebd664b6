// OutputFile: a file the archive layer creates, written under a temporary
// name in its folder and moved to its own name only when complete.
//
// The folder is reached from the starting folder one component at a time,
// never through a symbolic link (for member names, which come from the
// archive), so nothing is ever written outside it. The final name is never
// replaced unless asked: the move fails when something is there by then.
// Until commit() the file exists only under its temporary name, which
// abandon() (or the destructor) removes. A signal handler that must remove
// it learns the folder descriptor and the name from the watcher's
// temporaryFile() before the file is created, and temporaryFileDone()
// withdraws them before the name is given up or the descriptor closed, so
// there is no moment at which the file exists unannounced.
//
// A name is refused before any folder is made for it when it cannot name a
// file: it ends with '/' (or is empty, "." or ".."), or a component is
// longer than a file system takes (NAME_MAX bytes).
#pragma once

#include <fcntl.h>

#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

class OutputFile : public Sink {
 public:
  enum class Result {
    kOk,
    kThroughLink,    // a folder component is a symbolic link
    kMissingFolder,  // a folder component does not exist or is no folder
    kExists,         // something already has the final name
    kCannotCreate,   // any other failure, a name that cannot be a file's among them (errno tells)
  };

  OutputFile() = default;
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path. With `confined`, path is resolved
  // below the folder open as rootFd (AT_FDCWD: the current folder) without
  // following any link and may not be absolute; with `makeFolders` too, its
  // missing folders are made there on the way. Otherwise its folder part is
  // opened as the user wrote it. With `replace`, an existing file of that
  // name is no obstacle.
  Result create(const std::string& path, bool confined, bool replace, int rootFd = AT_FDCWD,
                bool makeFolders = false);

  // Who is told the temporary name (see above); nullptr: nobody. Set
  // before create().
  void announceTo(TemporaryFileWatcher* watcher) { watcher_ = watcher; }

  // Permission bits and modification time (seconds since 1970 and their
  // nanoseconds) the file gets when it is committed.
  void setAttributes(uint32_t mode, int64_t modifiedTime, uint32_t nanoseconds = 0);
  // What is written is a symbolic link's target: commit() makes the link
  // (under the temporary name, then moved like a file; it is never
  // followed, and its permission bits are not set, as no system uses them).
  void makeLink() { link_ = true; }

  bool write(const void* data, size_t n) override;

  // Empties the temporary file, to be written again from its start; false
  // (errno set) when that fails or a write has failed already.
  bool restart();

  // Flushes and closes the file and moves it to its name; false (errno
  // set) when that fails, after which the temporary file is gone. A name
  // taken in the meantime fails with EEXIST.
  bool commit();
  // Removes the temporary file.
  void abandon();

  // The folder (a descriptor) and temporary name, while there is one.
  int folderFd() const { return dirFd_; }
  const std::string& temporaryName() const { return tempName_; }
  // errno of the first failed write or close (0 when none failed).
  int error() const { return error_; }

 private:
  void closeAll();
  void withdraw();

  int dirFd_ = -1;
  int fd_ = -1;
  std::string leaf_;
  std::string tempName_;
  bool replace_ = false;
  int error_ = 0;
  bool hasAttributes_ = false;
  uint32_t mode_ = 0;
  int64_t modifiedTime_ = 0;
  uint32_t nanoseconds_ = 0;
  bool link_ = false;
  TemporaryFileWatcher* watcher_ = nullptr;
  bool announced_ = false;
};

// The folder entries of one extraction: each is made (below the
// extraction folder, never through a link) when its member comes, and gets
// its mode and time only when everything else is written, deepest first,
// as tar does, so that a folder's own time is not changed by its contents
// and a folder without write permission still receives them. The
// destructor restores what is left, however the run ends.
//
// The extraction folder itself (a member "./" or ".") belongs to the user
// who chose it: it is never given a stored mode or time, with -p neither.
// A folder's sticky bit, which only narrows who may remove what is in it,
// is kept wherever the mode it gets lets others than its owner write in
// it, so that a shared folder (1777, 1770) is never left writable by all
// without it.
class FolderEntries {
 public:
  explicit FolderEntries(int rootFd) : rootFd_(rootFd) {}
  ~FolderEntries() { restore(); }
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  // Makes the folder path (its trailing '/' optional) below the root; with
  // makeFolders its missing parents too. kExists: something that is not a
  // folder has the name.
  OutputFile::Result make(const std::string& path, bool makeFolders);
  // Its stored mode (of it, the bits in modeMask, and the sticky bit as
  // above) and time, set by restore(); nothing for the extraction folder.
  void remember(const std::string& path, uint32_t storedMode, uint32_t modeMask,
                int64_t modifiedTime, uint32_t nanoseconds);
  void restore();

 private:
  struct Entry {
    std::string path;
    uint32_t mode;
    int64_t modifiedTime;
    uint32_t nanoseconds;
  };
  int rootFd_;
  std::vector<Entry> entries_;
};

}  // namespace kelvra
