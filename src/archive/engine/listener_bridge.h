// The bridge between the public interfaces and the engine's own: a public
// Listener seen as the transform's ProgressListener.
#pragma once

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

}  // namespace kelvra
