// Removes the run's unfinished file when the program is ended by a signal.
//
// The library writes every archive and member under a temporary name and
// tells its listener that name before the file is made; the programs keep
// it here, and SIGINT, SIGTERM, SIGHUP, SIGPIPE (a reader that went away),
// SIGQUIT and SIGABRT remove it before the signal ends the process as it
// would have (so the exit status tells the shell), leaving nothing
// half-written whatever the moment.
#pragma once

#include <signal.h>

namespace kelvra {

// Installs the handlers (once, at start-up); a signal the process was
// started with ignored stays ignored.
void installSignalCleanup();

// The file being written: folder descriptor and temporary name (which may
// not exist yet: it is given before the file is created); cleared before
// the name is given up or the folder descriptor closed.
void setUnfinishedFile(int folderFd, const char* name);
void clearUnfinishedFile();

// Holds the cleanup signals back in this thread while it lives, for a file
// that exists under a name only for a moment (made, then unlinked at once):
// a signal meanwhile is taken when the name is gone.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace kelvra
