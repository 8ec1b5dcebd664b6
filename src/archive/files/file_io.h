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
  // Its size as it is now (-1 when fstat fails); size() stays the one read
  // when it was opened.
  int64_t currentSize() const;

 private:
  int fd_;
  int64_t size_ = 0;
  bool regular_ = false;
};

}  // namespace kelvra
