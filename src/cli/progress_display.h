// ProgressDisplay: turns a run's events into the programs' console lines —
// the member lines, the percentage shown while a member is coded, the whole
// run's status, and the extraction (or test) header and outcomes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "kelvra/kelvra.h"

namespace kelvra {

class Console;

// RunProgress: the whole run's status line, from Listener::runProgress: the
// share of the input done, the rate since the first report and the time
// left (for a total not known, the bytes done and the rate). It is redrawn
// at most a few times a second, by the clock it is given (seconds; by
// default a steady clock), on the run's console, and cleared when it is
// destroyed.
class RunProgress {
 public:
  using Clock = std::function<double()>;
  explicit RunProgress(Console& console, Clock clock = nullptr);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // `shareShown`: the member's percentage beside it is the run's share (a
  // run of one member), which is then not shown twice.
  void report(int64_t done, int64_t total, bool shareShown = false);
  // The text for `done` of `total` bytes (-1: not known) at
  // `bytesPerSecond` (0: not measured yet); with `shareShown`, the rate
  // and the time left only.
  static std::string text(int64_t done, int64_t total, double bytesPerSecond,
                          bool shareShown = false);

 private:
  Console& console_;
  Clock clock_;
  bool started_ = false;
  double startTime_ = 0;
  int64_t startDone_ = 0;
  double shownAt_ = 0;
};

// The warning a packing run shows when the memory limit lowers the blocks
// packed at once.
std::string workersLimitedMessage(int asked, int workers, uint64_t bytesEach, uint64_t limit);

// It is also the watcher of the run's temporary files, for the signal
// handler that removes them.
class ProgressDisplay : public Listener, public TemporaryFileWatcher {
 public:
  // The lines go to `console`; archiveName appears in the extraction header line; `testing` makes
  // it a test header, whose members end with "ok" (memberTested); `clock` times the run's status
  // (see RunProgress).
  ProgressDisplay(Console& console, std::string archiveName, bool testing = false,
                  RunProgress::Clock clock = nullptr)
      : console_(console),
        archiveName_(std::move(archiveName)),
        testing_(testing),
        run_(console, std::move(clock)) {}

  void memberBegin(const Member& m) override;
  void progressBegin() override;
  void progress(int64_t done, int64_t total) override;
  void progressEnd() override;
  void memberCoded(int64_t mainBytes, int64_t sideBytes) override;
  void archiveOpened(const Options& options) override;
  void leadingSlashesRemoved() override;
  void memberDone(Outcome outcome) override;
  void memberNotRestored(Outcome outcome, int systemError) override;
  void temporaryFile(int folderFd, const char* name) override;
  void temporaryFileDone() override;
  void workersLimited(int asked, int workers, uint64_t bytesEach, uint64_t limit) override;
  void inputChanged(const std::string& message) override;
  // The share of all input done, the rate and the time left, beside the
  // member's percentage (on standard error, when that is a terminal).
  void runProgress(int64_t done, int64_t total) override {
    run_.report(done, total, percentShown_ && total == memberLength_);
  }
  // Test run: the member just decoded agreed with its checks.
  void memberTested();
  // Reading: the member being decoded and written (or tested), "" between
  // members and while one that is not restored is decoded.
  const std::string& currentMember() const { return current_; }

 private:
  Console& console_;
  // An extraction member line is shown once the member is decoded (or as
  // its progress begins); a member that is not restored gets a warning
  // instead.
  void showPending();

  std::string archiveName_;
  bool testing_ = false;
  bool extracting_ = false;
  std::string pending_;
  std::string memberName_;
  std::string current_;
  int64_t memberLength_ = -1;
  bool percentShown_ = false;  // the member's percentage is being shown
  RunProgress run_;
};

}  // namespace kelvra
