// The line that ends every successful run: sizes, time, ratio and speed.
#pragma once

#include <cstdint>

namespace kelvra {

// Milliseconds of the process clock (processor time of this process).
int64_t processClockMs();

// Shows (Console::out) "%d/%d in %1.2f sec." for archive bytes S and input bytes T, timed
// from startMs, the ratio part when T >= 1 and time has passed, then a
// newline.
void printSummaryLine(int64_t archiveBytes, int64_t inputBytes, int64_t startMs);

}  // namespace kelvra
