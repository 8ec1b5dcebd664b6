// Files a run has created and not yet completed. Should the process end
// before they are complete (a write error, a damaged archive, an input that
// changed, no memory), they are removed at exit, so nothing half-written
// that looks whole is left behind.
#pragma once

#include <string>

namespace kelvra {

// Registers path as unfinished (one at a time); "" clears it.
void setUnfinishedOutput(const std::string& path);

// Prints the message (a complete line), then ends the process with status
// 1; the unfinished output is removed on the way out.
[[noreturn]] void failRun(const std::string& message);

}  // namespace kelvra
