// The bridge between the public interfaces and the engine's own: a public
// Listener seen as the coders' Progress.
#pragma once

#include "kelvra/kelvra.h"
#include "transform/transform_state.h"

namespace kelvra {

// A run's progress told to a public Listener in the caller's thread: each
// member's own, and the whole run's as runProgress, from the bytes of the
// members before this one out of `runTotal` (-1 when not known); the
// Listener's cancelled() stops the run.
class ListenerProgress : public Progress {
 public:
  ListenerProgress(Listener* listener, int64_t runTotal)
      : listener_(listener), run_(listener), runTotal_(runTotal) {}
  void memberBegin(const std::string& name, int64_t length) override {
    current_ = length;
    listener_->memberBegin(Member{name, length});
  }
  void progressBegin() override { listener_->progressBegin(); }
  void progress(int64_t done, int64_t total) override {
    listener_->progress(done, total);
    run_->runProgress(before_ + (total > 0 ? current_ * done / total : 0), runTotal_);
  }
  void progressEnd() override { listener_->progressEnd(); }
  void memberCoded(int64_t mainBytes, int64_t sideBytes) override {
    listener_->memberCoded(mainBytes, sideBytes);
    before_ += current_;
    run_->runProgress(before_, runTotal_);
  }
  bool stopped() override { return run_->cancelled(); }

  // A reader's member of `length` bytes, after `before` bytes of the run,
  // whose own progress goes to `listener` (one that shows nothing for a
  // member decoded unseen).
  void readingMember(int64_t before, int64_t length, Listener* listener) {
    before_ = before;
    current_ = length;
    listener_ = listener;
  }

 private:
  Listener* listener_;
  Listener* run_;
  int64_t runTotal_;
  int64_t before_ = 0;
  int64_t current_ = 0;
};

}  // namespace kelvra
