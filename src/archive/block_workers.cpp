#include "archive/block_workers.h"

#include <sched.h>

#include <thread>

#include "archive/memory_limit.h"

namespace kelvra {

int processorCount() {
  cpu_set_t set;
  int n = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : n;
}

int blockWorkers(int asked, size_t blocks, uint64_t perWorker, uint64_t limit, bool* lowered) {
  int n = asked > 0 ? asked : processorCount();
  *lowered = false;
  const uint64_t allowed = effectiveMemoryLimit(limit);
  if (perWorker > 0 && static_cast<uint64_t>(n) * perWorker > allowed) {
    const uint64_t fit = allowed / perWorker;
    n = fit < 1 ? 1 : static_cast<int>(fit);
    *lowered = true;
  }
  if (blocks > 0 && static_cast<size_t>(n) > blocks) n = static_cast<int>(blocks);
  return n < 1 ? 1 : n;
}

}  // namespace kelvra
