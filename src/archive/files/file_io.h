// Files and descriptors as sources and sinks, for the archive layer (files
// are written through OutputFile): the loops that read and write a
// descriptor whole, FileSource, and the public descriptorSource and
// DescriptorSink (kelvra.h).
//
// The engine below reads through Source only; FileSource is the one that
// stands for a file. It works on a descriptor and closes it when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_stream.h"

namespace kelvra {

// Reads n bytes at offset of fd, retrying short reads and interruptions:
// the count read (less than n only at the end), or -1 with errno set.
int64_t readFullyAt(int fd, int64_t offset, void* buffer, int64_t n);
// Writes all n bytes to fd, retrying short writes and interruptions; false
// with errno set (EIO for a write that took nothing).
bool writeFully(int fd, const void* data, size_t n);

class FileSource : public Source {
 public:
  // Takes over fd; the size is read once, now.
  explicit FileSource(int fd);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens path for reading; null with errno set when it cannot.
  static std::unique_ptr<FileSource> open(const std::string& path);

  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override;
  // True when the descriptor is a regular file.
  bool isRegular() const { return regular_; }
  // Its size as it is now (-1 when fstat fails); size() stays the one read
  // when it was opened.
  int64_t currentSize() const;

 private:
  int fd_;
  int64_t size_ = 0;
  bool regular_ = false;
};

}  // namespace kelvra
