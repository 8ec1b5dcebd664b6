// Standard input and output as the library's Source and Sink, for the runs
// that read or write an archive (or a member's data) through a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

// BufferedInput: everything a descriptor gives up to its end, held so that
// it can be read at any offset, as the writer (member lengths come before
// the data) and the reader (the last four bytes come first) need. A regular
// file is read in place from its current offset; anything else is read to
// its end, the first bytes into memory and, past memoryBound, into an
// unlinked temporary file in $TMPDIR (/tmp when unset).
class BufferedInput : public Source {
 public:
  // Reads fd to its end. More than maxBytes is refused (`what` names the
  // input in messages, e.g. "standard input"); so is a read error. With a
  // `head`, input that does not start with it is refused as soon as its
  // first bytes are in (status kNotArchive, no message: the caller words
  // it), so that an endless stream of something else is not kept. `taken`:
  // the bytes the caller has already read from fd, which come first.
  // `keptBound`: the most it keeps in memory and the temporary file
  // together; past it the temporary file fails as one that cannot grow
  // does (EFBIG), so that a pipe cannot fill $TMPDIR.
  static Status read(int fd, const std::string& what, int64_t maxBytes, size_t memoryBound,
                     std::unique_ptr<BufferedInput>* out, const std::string& head = "",
                     const std::vector<uint8_t>& taken = {}, int64_t keptBound = INT64_MAX);
  ~BufferedInput() override;
  BufferedInput(const BufferedInput&) = delete;
  BufferedInput& operator=(const BufferedInput&) = delete;

  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override;
  // Whether the bytes went to a temporary file (not read in place or kept
  // in memory).
  bool spilled() const { return spillFd_ >= 0; }
  // The memory the bytes kept in memory take.
  uint64_t memoryBytes() const { return memory_.capacity(); }

 private:
  BufferedInput() = default;

  int64_t size_ = 0;
  std::vector<uint8_t> memory_;
  int fileFd_ = -1;        // a regular file read in place (not owned)
  int64_t fileStart_ = 0;  // its offset when the run began
  int spillFd_ = -1;       // the temporary file (owned)
};

// Reads the first n bytes of fd (fewer where it ends sooner) into *out;
// false with errno set when a read fails.
bool readHead(int fd, size_t n, std::vector<uint8_t>* out);

// Standard input held in memory counts against a memory limit (-M; 0: none
// set): it may take at most `bound`, and no more than the limit leaves
// beside `tableBytes`; past that it goes to the temporary file.
size_t inputMemoryBound(size_t bound, uint64_t limit, uint64_t tableBytes);
// The limit left for the run's tables and buffers once `held` bytes are
// taken (0, no limit, stays 0; a limit used up leaves 1 byte, which no run
// fits in).
uint64_t limitLeft(uint64_t limit, uint64_t held);

// DescriptorSink: writes to a descriptor, retrying short writes, and keeps
// the errno of the first failure (EPIPE when the reader has gone, with
// SIGPIPE ignored; ENOSPC for a full disk behind a redirection).
class DescriptorSink : public Sink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool write(const void* data, size_t n) override;
  int error() const { return error_; }
  int64_t written() const { return written_; }

 private:
  int fd_;
  int error_ = 0;
  int64_t written_ = 0;
};

}  // namespace kelvra
