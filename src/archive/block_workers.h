// How many blocks of a container are decoded at once: the number asked for
// (0: defaultWorkers(), the processors), no more than there are
// blocks, and fewer where the tables of that many decoders would pass the
// memory limit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// The workers for `blocks` blocks (at least 1), each taking `perWorker`
// bytes of tables, under `limit` (0: the physical memory). *lowered tells
// whether the limit cut the number below what was asked.
int blockWorkers(int asked, size_t blocks, uint64_t perWorker, uint64_t limit, bool* lowered);

}  // namespace kelvra
