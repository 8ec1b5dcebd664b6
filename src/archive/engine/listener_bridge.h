// The bridge between the public interfaces and the engine's own: a public
// Listener seen as the transform's ProgressListener.
#pragma once

#include <atomic>

#include "kelvra/kelvra.h"
#include "transform/transform_state.h"

namespace kelvra {

// The member's progress goes to `listener` (which setListener may silence
// for a member decoded unseen); the whole run's, as runProgress, to the
// listener it was made with, from `before` (the bytes of the members before
// this one) out of `runTotal`. With `stop`, that listener is asked at each
// step whether the run is cancelled, and on yes *stop is set (the decoder
// polls it).
class ProgressBridge : public ProgressListener {
 public:
  ProgressBridge(Listener* listener, int64_t runTotal, std::atomic<bool>* stop = nullptr)
      : listener_(listener), run_(listener), runTotal_(runTotal), stop_(stop) {}
  void progressBegin() override { listener_->progressBegin(); }
  void progress(int64_t done, int64_t total) override {
    listener_->progress(done, total);
    run_->runProgress(before_ + done, runTotal_);
    if (stop_ != nullptr && run_->cancelled()) stop_->store(true, std::memory_order_relaxed);
  }
  void progressEnd() override { listener_->progressEnd(); }
  void setListener(Listener* listener) { listener_ = listener; }
  void memberStarts(int64_t before) { before_ = before; }

 private:
  Listener* listener_;
  Listener* run_;
  int64_t runTotal_;
  int64_t before_ = 0;
  std::atomic<bool>* stop_;
};

}  // namespace kelvra
