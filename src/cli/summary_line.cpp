/*
 * Formats a run's closing line in one buffer, with the ratio part appended only where none of its
 * divisors is zero.
 */
#include "cli/summary_line.h"

#include <chrono>
#include <cstdio>

#include "cli/console.h"

namespace kelvra {

int64_t runClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void printSummaryLine(Console& console, int64_t archiveBytes, int64_t inputBytes, int64_t startMs) {
  double t = static_cast<double>(runClockMs() - startMs) / 1000;
  char line[160];
  int n =
      std::snprintf(line, sizeof line, "%lld/%lld in %1.2f sec.",
                    static_cast<long long>(archiveBytes), static_cast<long long>(inputBytes), t);
  // 250000 archive bytes from 1000000 in 2 s add " (2.0000 bpc, 25.00% at 500 KB/s)", a KB being
  // 1000 bytes. A run that starts and ends on the same clock millisecond has t 0 and gets no
  // ratio.
  if (inputBytes >= 1 && t > 0) {
    double s = static_cast<double>(archiveBytes);
    double in = static_cast<double>(inputBytes);
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                  " (%1.4f bpc, %1.2f%% at %1.0f KB/s)", s * 8 / in, s * 100 / in, in / (t * 1000));
  }
  console.out(std::string(line) + "\n");
}

}  // namespace kelvra
