// Removes the run's unfinished file when the program is interrupted.
//
// The library writes every archive and member under a temporary name and
// tells its listener; the programs keep that name here, and SIGINT, SIGTERM
// and SIGHUP remove it before the signal ends the process as it would have
// (so the exit status tells the shell), leaving nothing half-written.
#pragma once

namespace kelvra {

// Installs the handlers (once, at start-up).
void installSignalCleanup();

// The file being written: folder descriptor and temporary name; cleared
// when it is complete or removed.
void setUnfinishedFile(int folderFd, const char* name);
void clearUnfinishedFile();

}  // namespace kelvra
