// Standard input as the library's Source, for the runs that read an archive
// (or a member's data) through a pipe; standard output is a DescriptorSink.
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

  int64_t size() const override { return bytes_->size(); }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    return bytes_->readAt(offset, buffer, n);
  }
  // Whether the bytes went to a temporary file (not read in place or kept
  // in memory).
  bool spilled() const { return held_ != nullptr && held_->spilled(); }
  // The memory the bytes kept in memory take.
  uint64_t memoryBytes() const { return held_ != nullptr ? held_->memoryBytes() : 0; }

 private:
  BufferedInput() = default;

  std::unique_ptr<Source> file_;     // a regular file read in place
  std::unique_ptr<HeldBytes> held_;  // or what a pipe gave
  Source* bytes_ = nullptr;          // the one of the two in use
};

// Reads the first n bytes of fd (fewer where it ends sooner) into *out;
// false with errno set when a read fails.
bool readHead(int fd, size_t n, std::vector<uint8_t>* out);

}  // namespace kelvra
