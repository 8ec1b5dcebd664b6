// Files as byte sources and sinks, for the archive layer.
//
// The engine below reads and writes through ByteSource and ByteSink only;
// these are the two that stand for files. Both work on a descriptor and
// close it when destroyed.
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

 private:
  int fd_;
  int64_t size_ = 0;
  bool regular_ = false;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Creates path as a new file, never following a link or replacing
  // anything there; null with errno set when it cannot.
  static std::unique_ptr<FileSink> createNew(const std::string& path);

  bool write(const uint8_t* data, size_t n) override;
  // Closes the file; false (errno set) when the last writes failed.
  bool close();
  // errno of the first failed write (0 when none failed).
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace kelvra
