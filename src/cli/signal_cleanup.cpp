#include "cli/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace kelvra {

namespace {

// What the handler may touch: written only with the signals blocked.
struct Unfinished {
  int folderFd = -1;
  char name[4096] = {};
};
Unfinished gUnfinished;
volatile sig_atomic_t gActive = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int sig) {
  if (gActive) unlinkat(gUnfinished.folderFd, gUnfinished.name, 0);
  gActive = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs f with the cleanup signals blocked, so the handler never sees a
// half-written name.
template <class F>
void withSignalsBlocked(F f) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  f();
  sigprocmask(SIG_SETMASK, &old, nullptr);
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
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

void setUnfinishedFile(int folderFd, const char* name) {
  withSignalsBlocked([&] {
    gUnfinished.folderFd = folderFd;
    std::strncpy(gUnfinished.name, name, sizeof(gUnfinished.name) - 1);
    gUnfinished.name[sizeof(gUnfinished.name) - 1] = '\0';
    gActive = 1;
  });
}

void clearUnfinishedFile() {
  withSignalsBlocked([] { gActive = 0; });
}

}  // namespace kelvra
