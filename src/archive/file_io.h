// Files as byte sources, for the archive layer (files are written through
// OutputFile).
//
// The engine below reads through ByteSource only; this is the one that
// stands for a file. It works on a descriptor and closes it when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_stream.h"

namespace kelvra {

// What tells that a file changed: its size and the time of its last
// change (of contents or inode: st_ctim), as fstat gives them.
struct FileState {
  int64_t size = -1;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

class FileSource : public ByteSource {
 public:
  // Takes over fd; the size is read once, now.
  explicit FileSource(int fd);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens path for reading; null with errno set when it cannot.
  static std::unique_ptr<FileSource> open(const std::string& path);

  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, uint8_t* buffer, int64_t n) override;
  // True when the descriptor is a regular file.
  bool isRegular() const { return regular_; }
  // The file as it is now (size -1 when fstat fails).
  FileState state() const;
  // How the file differs from `before`: nullptr when it does not, else
  // "has grown", "has become shorter" or "has changed" (same size, but
  // written or otherwise changed since), for the writer's messages.
  const char* changeSince(const FileState& before) const;

 private:
  int fd_;
  int64_t size_ = 0;
  bool regular_ = false;
};

}  // namespace kelvra
