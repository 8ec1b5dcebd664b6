// InputSource: where the compression driver reads a member from.
//
// A member is read from a source (a file or memory, through the archive
// layer) or from an x86-filtered image in memory, never past the length
// listed in the archive header.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "base/crc32.h"

namespace kelvra {

class InputSource {
 public:
  // At most `limit` bytes of source from offset on.
  InputSource(Source* source, int64_t offset, int64_t limit)
      : source_(source), start_(offset), limit_(limit), reader_(source, offset, offset + limit) {}
  // The size bytes at data (kept alive by the caller).
  InputSource(const uint8_t* data, int64_t size)
      : memory_(data, static_cast<size_t>(size)),
        source_(&memory_),
        start_(0),
        limit_(size),
        reader_(&memory_, 0, size) {}
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // Next byte, or -1 at the end (limit reached, end of data or read error).
  int get() {
    if (consumed_ >= limit_) return -1;
    int c = reader_.get();
    if (c < 0) return -1;
    consumed_++;
    crc_.update(static_cast<uint8_t>(c));
    lastTwo_ = ((lastTwo_ << 8) | static_cast<uint32_t>(c)) & 0xFFFF;
    return c;
  }

  // The last two of the next `count` bytes (count >= 2), read without
  // moving the read position. False when they cannot be had.
  bool peekTail(int64_t count, int* secondLast, int* last) {
    if (count < 2 || consumed_ + count > limit_) return false;
    uint8_t tail[2];
    if (source_->readAt(start_ + consumed_ + count - 2, tail, 2) != 2) return false;
    *secondLast = tail[0];
    *last = tail[1];
    return true;
  }

  // Ends the input where it is: get() returns -1 from now on, as at the
  // end of a member shorter than listed (a run being cancelled).
  void stop() { limit_ = consumed_; }

  // The last two bytes read (the second last in the high byte), to hold
  // against what peekTail saw of them.
  uint32_t lastTwo() const { return lastTwo_; }

  // Bytes read so far and their CRC-32; true after a read error.
  int64_t consumed() const { return consumed_; }
  uint32_t crc() const { return crc_.value(); }
  bool failed() const { return reader_.failed(); }

 private:
  MemorySource memory_{nullptr, 0};
  Source* source_;
  int64_t start_;
  int64_t limit_;
  int64_t consumed_ = 0;
  uint32_t lastTwo_ = 0;
  Crc32 crc_;
  SourceReader reader_;
};

}  // namespace kelvra
