/*
 * Turns the events of a packing, extracting or testing run into console text. When packing,
 * memberBegin writes the start of a member's line and memberCoded finishes it. When reading, the
 * line waits in pending_ until coding progress begins or the outcome is known, so a member that
 * fails early leaves only its error. archiveOpened has to come before the first memberBegin,
 * because it sets the flag that selects between these two forms. RunProgress draws the whole run's
 * status separately, dropping reports that come too soon.
 */
#include "cli/progress_display.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "cli/signal_cleanup.h"

namespace kelvra {

namespace {

// The format must take exactly one long. The text is appended outside the buffer, so a long name
// is not cut and a '%' in it is not interpreted.
std::string format(const char* fmt, long n, const char* text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, n);
  return buf + std::string(text);
}

// A size in bytes, KB, MB or GB (powers of 1000, as the summary line's
// KB/s), three figures or so.
std::string amount(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  // The limit is 999.5 because "%.0f" would round that to 1000: 999600 bytes become 999.6 KB, then
  // "1.0 MB".
  while (bytes >= 999.5 && u < 4) {
    bytes /= 1000;
    u++;
  }
  char buf[32];
  // From 99.95 one decimal would print as "100.0", so the decimal is dropped there; plain bytes
  // have none either.
  std::snprintf(buf, sizeof buf, u == 0 || bytes >= 99.95 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

// Seconds as m:ss, or h:mm:ss from an hour.
std::string duration(double seconds) {
  // Rounding comes before the split into fields, so 59.6 seconds give 1:00 and not 0:60.
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// Redraws of the run's status at most this often (seconds).
constexpr double kRunStatusInterval = 0.25;
// The rate is shown once it is measured over this long (seconds).
constexpr double kRateAfter = 1.0;

}  // namespace

RunProgress::RunProgress(Console& console, Clock clock)
    : console_(console), clock_(std::move(clock)) {
  if (clock_ == nullptr) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

RunProgress::~RunProgress() { console_.runStatusEnd(); }

// For example, 50000000 of 200000000 bytes at 10000000 per second give "25% of all, 10.0 MB/s,
// 0:15 left". A total of zero or less takes the "done" form, which also avoids dividing by it.
std::string RunProgress::text(int64_t done, int64_t total, double bytesPerSecond, bool shareShown) {
  std::string t;
  if (total > 0 && shareShown) {
    // The member's percentage beside it is the share already.
    if (bytesPerSecond <= 0) return t;
    return amount(bytesPerSecond) + "/s, " +
           duration(static_cast<double>(total - done) / bytesPerSecond) + " left";
  }
  if (total > 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%% of all",
                  100.0 * static_cast<double>(done) / static_cast<double>(total));
    t = buf;
  } else {
    t = amount(static_cast<double>(done)) + " done";
  }
  if (bytesPerSecond > 0) {
    t += ", " + amount(bytesPerSecond) + "/s";
    if (total > 0)
      t += ", " + duration(static_cast<double>(total - done) / bytesPerSecond) + " left";
  }
  return t;
}

void RunProgress::report(int64_t done, int64_t total, bool shareShown) {
  const double now = clock_();
  if (!started_) {
    started_ = true;
    startTime_ = now;
    startDone_ = done;
    // Backdated by one interval so that the first report is drawn at once.
    shownAt_ = now - kRunStatusInterval;
  }
  if (now - shownAt_ < kRunStatusInterval) return;
  shownAt_ = now;
  const double elapsed = now - startTime_;
  // Only bytes since the first report count: 4 MB then and 10 MB two seconds later make 3 MB/s.
  // Zero tells text() to leave out the rate and the time left.
  const double rate = elapsed >= kRateAfter ? static_cast<double>(done - startDone_) / elapsed : 0;
  console_.runStatus(text(done, total, rate, shareShown));
}

// Emptying pending_ keeps the outcome methods from writing the line again after progressBegin has
// shown it.
void ProgressDisplay::showPending() {
  console_.out(pending_);
  pending_.clear();
}

void ProgressDisplay::memberBegin(const Member& m) {
  // runProgress compares this with the run's total to see whether the member's percentage already
  // is the run's share.
  memberLength_ = m.length;
  if (extracting_) {
    memberName_ = m.name;
    current_ = m.name;
    pending_ = format("%10ld ", static_cast<long>(m.length), (m.name + ": ").c_str());
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %10ld -> ", static_cast<long>(m.length));
    std::string name = m.name;
    // Shorter names are padded to align the lengths; longer ones stay whole and push the column
    // right.
    if (name.size() < 23) name.resize(23, ' ');
    console_.out(name + buf);
  }
}

void ProgressDisplay::progressBegin() {
  showPending();
  console_.progressBegin();
  percentShown_ = true;
}

void ProgressDisplay::progress(int64_t done, int64_t total) {
  console_.progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
}

void ProgressDisplay::progressEnd() {
  console_.progressEnd();
  percentShown_ = false;
}

std::string workersLimitedMessage(int asked, int workers, uint64_t bytesEach, uint64_t limit) {
  // Rounds up to whole MiB: 1572864 bytes (1.5 MiB) show as 2.
  auto mib = [](uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
  return "Packing " + std::to_string(workers) + (workers == 1 ? " block" : " blocks") +
         " at once, not " + std::to_string(asked) + ": each takes " + mib(bytesEach) +
         " MiB of memory, the limit is " + mib(limit) + " MiB\n";
}

void ProgressDisplay::workersLimited(int asked, int workers, uint64_t bytesEach, uint64_t limit) {
  console_.warning(workersLimitedMessage(asked, workers, bytesEach, limit));
}

void ProgressDisplay::inputChanged(const std::string& message) { console_.warning(message + "\n"); }

void ProgressDisplay::memberCoded(int64_t mainBytes, int64_t sideBytes) {
  char buf[64];
  if (sideBytes >= 1) {
    std::snprintf(buf, sizeof buf, "%ld+%d\n", static_cast<long>(mainBytes),
                  static_cast<int>(sideBytes));
  } else {
    std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(mainBytes));
  }
  console_.out(buf);
}

void ProgressDisplay::archiveOpened(const Options& options) {
  extracting_ = true;
  char buf[32];
  std::snprintf(buf, sizeof buf, " -%d%s ", options.level, options.x86 ? "e" : "");
  console_.out(std::string(testing_ ? "Testing" : "Extracting") + " archive " + variantName() +
               buf + archiveName_ + " ...\n");
}

void ProgressDisplay::leadingSlashesRemoved() {
  console_.warning("Removing leading '/' from member names\n");
}

void ProgressDisplay::temporaryFile(int folderFd, const char* name) {
  setUnfinishedFile(folderFd, name);
}

void ProgressDisplay::temporaryFileDone() { clearUnfinishedFile(); }

// Zero stands for no system error, so the message gets no text in parentheses.
void ProgressDisplay::memberDone(Outcome outcome) { memberNotRestored(outcome, 0); }

void ProgressDisplay::memberNotRestored(Outcome outcome, int systemError) {
  if (outcome == Outcome::kExtracted) {
    current_.clear();
    showPending();
    console_.out("extracted\n");
    return;
  }
  // Drops a line not yet shown; if progress has begun, it is already on the console and the error
  // follows it.
  pending_.clear();
  current_.clear();
  std::string text = memberName_ + ": " + notRestoredReason(outcome);
  if (systemError != 0) text += std::string(" (") + std::strerror(systemError) + ")";
  // The run ends with status 1 for it: an error, shown with -q too.
  console_.error(text + "\n");
}

void ProgressDisplay::memberTested() {
  current_.clear();
  showPending();
  console_.out("ok\n");
}

}  // namespace kelvra
