// The bridges between the public interfaces and the engine's own: a public
// Listener seen as the transform's ProgressListener, and public Sink and
// Source seen as ByteSink and ByteSource.
#pragma once

#include "base/byte_stream.h"
#include "kelvra/kelvra.h"
#include "transform/transform_state.h"

namespace kelvra {

class ProgressBridge : public ProgressListener {
 public:
  explicit ProgressBridge(Listener* listener) : listener_(listener) {}
  void progressBegin() override { listener_->progressBegin(); }
  void progress(int64_t done, int64_t total) override { listener_->progress(done, total); }
  void progressEnd() override { listener_->progressEnd(); }
  void setListener(Listener* listener) { listener_ = listener; }

 private:
  Listener* listener_;
};

class SinkBridge : public ByteSink {
 public:
  explicit SinkBridge(Sink& sink) : sink_(sink) {}
  bool write(const uint8_t* data, size_t n) override { return sink_.write(data, n); }

 private:
  Sink& sink_;
};

class SourceBridge : public ByteSource {
 public:
  explicit SourceBridge(Source& source) : source_(source) {}
  int64_t size() const override { return source_.size(); }
  int64_t readAt(int64_t offset, uint8_t* buffer, int64_t n) override {
    return source_.readAt(offset, buffer, n);
  }

 private:
  Source& source_;
};

}  // namespace kelvra
