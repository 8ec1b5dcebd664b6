// Source and Sink, the public interfaces of kelvra.h, are the only way the
// coder reads and writes bytes; here are the plain ones the layers share.
//
// The engine below the archive layer never sees a file: the archive layer
// hands it a source (random access, known size) or a sink (sequential
// writes) that may stand for a file, a block of memory, a caller's own
// stream or anything else.
// SourceReader and SinkWriter put a buffer in front of them, so the per-bit
// path reads and writes one byte with an inline test and no call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/page_buffer.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// Bytes in memory that someone else owns.
class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override;

 private:
  const uint8_t* data_;
  int64_t size_;
};

// The `size` bytes of another source from `offset` on, as a source of their
// own (a block's archive within a container, a part of a member).
class SourceWindow : public Source {
 public:
  SourceWindow(Source& source, int64_t offset, int64_t size)
      : source_(source), offset_(offset), size_(size) {}
  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    if (offset >= size_) return 0;
    return source_.readAt(offset_ + offset, buffer, n < size_ - offset ? n : size_ - offset);
  }

 private:
  Source& source_;
  int64_t offset_;
  int64_t size_;
};

// Appends everything to a vector.
class VectorSink : public Sink {
 public:
  explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
  bool write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), p, p + n);
    return true;
  }

 private:
  std::vector<uint8_t>* out_;
};

// Appends everything to a PageBuffer (a block's archive, a member's decoded
// bytes, the x86 filter's image: pages of their own, given back whole).
class PageSink : public Sink {
 public:
  explicit PageSink(PageBuffer* out) : out_(out) {}
  bool write(const void* data, size_t n) override {
    out_->append(data, n);
    return true;
  }

 private:
  PageBuffer* out_;
};

// Takes everything and keeps nothing.
class DiscardSink : public Sink {
 public:
  bool write(const void*, size_t) override { return true; }
};

// Sequential buffered reading of a source from an offset up to an end.
class SourceReader {
 public:
  SourceReader() = default;
  SourceReader(Source* source, int64_t offset, int64_t end) { open(source, offset, end); }

  void open(Source* source, int64_t offset, int64_t end);

  // Next byte, or -1 at the end or after a read error.
  int get() {
    if (next_ < filled_) return buffer_[next_++];
    return refill();
  }

  // Offset of the next byte get() returns.
  int64_t position() const { return bufferStart_ + static_cast<int64_t>(next_); }
  int64_t end() const { return end_; }
  // Moves to offset (within the source).
  void seek(int64_t offset);
  bool failed() const { return failed_; }

 private:
  int refill();

  static constexpr size_t kBufferBytes = 1 << 16;
  Source* source_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
  size_t filled_ = 0;
  int64_t bufferStart_ = 0;
  int64_t end_ = 0;
  bool failed_ = false;
};

// Sequential buffered writing to a sink; counts every byte put.
class SinkWriter {
 public:
  SinkWriter() = default;
  explicit SinkWriter(Sink* sink) { open(sink); }
  ~SinkWriter() = default;
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;

  void open(Sink* sink);

  void put(int c) {
    if (used_ == kBufferBytes) drain();
    buffer_[used_++] = static_cast<uint8_t>(c);
    written_++;
  }
  void write(const uint8_t* data, size_t n);

  // Hands every buffered byte to the sink; false once any write failed.
  bool flush();

  // Bytes put so far (buffered ones included).
  int64_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  void drain();

  static constexpr size_t kBufferBytes = 1 << 16;
  Sink* sink_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace kelvra
