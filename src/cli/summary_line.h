// The line that ends every successful run: sizes, time, ratio and speed.
#pragma once

#include <cstdint>

namespace kelvra {

// Prints "%d/%d in %1.2f sec." for archive bytes S and input bytes T, the
// ratio part when T >= 1 and time has passed, then a newline.
void printSummaryLine(int64_t archiveBytes, int64_t inputBytes);

// Milliseconds of the same process clock start-up reads.
int64_t processClockMs();

}  // namespace kelvra
