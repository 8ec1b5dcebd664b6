/*
 * Settles the number of workers by starting from the number asked for and cutting it first to the
 * memory limit, then to the number of blocks.
 */
#include "archive/block_workers.h"

#include "archive/memory_limit.h"
#include "kelvra/kelvra.h"

namespace kelvra {

int blockWorkers(int asked, size_t blocks, uint64_t perWorker, uint64_t limit, bool* lowered) {
  int n = asked > 0 ? asked : defaultWorkers();
  *lowered = false;
  const uint64_t allowed = effectiveMemoryLimit(limit);
  if (perWorker > 0 && static_cast<uint64_t>(n) * perWorker > allowed) {
    // With 8 workers of 300 bytes and 1000 allowed, 3 fit; where not even one fits, one still
    // runs.
    const uint64_t fit = allowed / perWorker;
    n = fit < 1 ? 1 : static_cast<int>(fit);
    *lowered = true;
  }
  if (blocks > 0 && static_cast<size_t>(n) > blocks) n = static_cast<int>(blocks);
  return n < 1 ? 1 : n;
}

}  // namespace kelvra
