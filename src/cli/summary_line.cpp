#include "cli/summary_line.h"

#include <cstdio>
#include <ctime>


namespace kelvra {

int64_t processClockMs() {
  return static_cast<int64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC;
}

void printSummaryLine(int64_t archiveBytes, int64_t inputBytes, int64_t startMs) {
  double t = static_cast<double>(processClockMs() - startMs) / 1000;
  std::printf("%lld/%lld in %1.2f sec.", static_cast<long long>(archiveBytes),
              static_cast<long long>(inputBytes), t);
  if (inputBytes >= 1 && t > 0) {
    double s = static_cast<double>(archiveBytes);
    double n = static_cast<double>(inputBytes);
    std::printf(" (%1.4f bpc, %1.2f%% at %1.0f KB/s)", s * 8 / n, s * 100 / n, n / (t * 1000));
  }
  std::printf("\n");
}

}  // namespace kelvra
