// The bridges between the public interfaces and the engine's own: a public
// Listener seen as the transform's ProgressListener, and public Sink and
// Source seen as ByteSink and ByteSource.
#pragma once

#include "base/byte_stream.h"
#include "kelvra/kelvra.h"
#include "transform/transform_state.h"

namespace kelvra {

// The member's progress goes to `listener` (which setListener may silence
// for a member decoded unseen); the whole run's, as runProgress, to the
// listener it was made with, from `before` (the bytes of the members before
// this one) out of `runTotal`.
class ProgressBridge : public ProgressListener {
 public:
  ProgressBridge(Listener* listener, int64_t runTotal)
      : listener_(listener), run_(listener), runTotal_(runTotal) {}
  void progressBegin() override { listener_->progressBegin(); }
  void progress(int64_t done, int64_t total) override {
    listener_->progress(done, total);
    run_->runProgress(before_ + done, runTotal_);
  }
  void progressEnd() override { listener_->progressEnd(); }
  void setListener(Listener* listener) { listener_ = listener; }
  void memberStarts(int64_t before) { before_ = before; }

 private:
  Listener* listener_;
  Listener* run_;
  int64_t runTotal_;
  int64_t before_ = 0;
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
