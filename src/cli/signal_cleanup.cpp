#include "cli/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kelvra {

namespace {

// What the handler may touch. The name is written only while `active` is
// 0, and with the signals blocked in the writing thread; `active` is set
// after it (release), and the handler reads it first (acquire), so a
// handler in any thread sees either no file or a whole name.
struct Unfinished {
  int folderFd = -1;
  char name[4096] = {};
};
Unfinished gUnfinished;
std::atomic<int> gActive{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

// SIGPIPE: a reader that went away ends the run as it ends the peers',
// quietly and by the signal. SIGABRT: whatever aborts (an exception nothing
// caught, a failed assertion) still takes the unfinished file along.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGABRT};

void onSignal(int sig) {
  const int saved = errno;
  if (gActive.exchange(0, std::memory_order_acq_rel) != 0) {
    unlinkat(gUnfinished.folderFd, gUnfinished.name, 0);
  }
  // Ends the process as the signal would have, so the status tells the
  // shell; raised again once this handler returns and the mask is restored.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void installSignalCleanup() {
  for (int sig : kSignals) {
    struct sigaction current;
    // A signal the shell told us to ignore stays ignored.
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    // One handler at a time: a second signal waits until the first has
    // removed the file and ended the process.
    action.sa_mask = cleanupSignals();
    sigaction(sig, &action, nullptr);
  }
}

void setUnfinishedFile(int folderFd, const char* name) {
  // This thread's handler never sees a half-written name.
  CleanupSignalsHeld held;
  gActive.store(0, std::memory_order_release);
  gUnfinished.folderFd = folderFd;
  std::strncpy(gUnfinished.name, name, sizeof(gUnfinished.name) - 1);
  gUnfinished.name[sizeof(gUnfinished.name) - 1] = '\0';
  gActive.store(1, std::memory_order_release);
}

void clearUnfinishedFile() { gActive.store(0, std::memory_order_release); }

CleanupSignalsHeld::CleanupSignalsHeld() {
  const sigset_t block = cleanupSignals();
  pthread_sigmask(SIG_BLOCK, &block, &old_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace kelvra
