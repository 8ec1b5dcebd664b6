// The line that ends every successful run: sizes, time, ratio and speed.
#pragma once

#include <cstdint>

namespace kelvra {

class Console;

// Milliseconds of a steady clock, for the wall-clock time of a run (the
// processor time of a run in several threads is a multiple of it).
int64_t runClockMs();

// Shows (console.out) "%d/%d in %1.2f sec." for archive bytes S and input
// bytes T, the wall-clock seconds since startMs, the ratio part when T >= 1
// and time has passed (its rate from those seconds), then a newline.
void printSummaryLine(Console& console, int64_t archiveBytes, int64_t inputBytes, int64_t startMs);

}  // namespace kelvra
