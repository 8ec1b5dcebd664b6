/*
 * Moves bytes in blocks between the buffers and a Source or Sink, so get() and put() come here
 * only when a buffer is empty or full. An error sets failed_, which stops further transfers until
 * the next open(). The last bytes put reach the sink only through flush(), as the destructor
 * writes nothing.
 */
#include "base/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace kelvra {

int64_t MemorySource::readAt(int64_t offset, void* buffer, int64_t n) {
  if (offset < 0 || n < 0) return -1;
  if (offset >= size_ || n == 0) return 0;
  const int64_t count = std::min(n, size_ - offset);
  std::memcpy(buffer, data_ + offset, static_cast<size_t>(count));
  return count;
}

void SourceReader::open(Source* source, int64_t offset, int64_t end) {
  source_ = source;
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  end_ = end;
  failed_ = false;
  seek(offset);
}

void SourceReader::seek(int64_t offset) {
  bufferStart_ = offset;
  next_ = 0;
  filled_ = 0;
}

int SourceReader::refill() {
  // Steps past the used buffer: after 65536 bytes from offset 0, the next read starts at 65536.
  // With filled_ then zero, repeated calls at the end leave position() unchanged.
  bufferStart_ += static_cast<int64_t>(filled_);
  next_ = 0;
  filled_ = 0;
  if (source_ == nullptr || failed_ || bufferStart_ >= end_) return -1;
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(kBufferBytes), end_ - bufferStart_);
  const int64_t got = source_->readAt(bufferStart_, buffer_.data(), want);
  if (got < 0) {
    failed_ = true;
    return -1;
  }
  if (got == 0) return -1;
  filled_ = static_cast<size_t>(got);
  return buffer_[next_++];
}

void SinkWriter::open(Sink* sink) {
  sink_ = sink;
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  used_ = 0;
  written_ = 0;
  failed_ = false;
}

void SinkWriter::drain() {
  if (used_ != 0 && !failed_ && !sink_->write(buffer_.data(), used_)) failed_ = true;
  // Emptied even after a failure, so put() still has room; written() keeps counting the dropped
  // bytes.
  used_ = 0;
}

void SinkWriter::write(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; i++) put(data[i]);
}

bool SinkWriter::flush() {
  drain();
  return !failed_;
}

}  // namespace kelvra
