/*
 * Sums a level's table bytes with the run's other buffers and turns an excess over the limit into
 * an out-of-memory status; it only computes and takes none of the tables itself.
 */
#include "archive/memory_limit.h"

#include <unistd.h>

#include "predictor/predictor.h"

namespace kelvra {

namespace {

// Rounds up, so one byte over 1 MiB reads as 2.
std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

uint64_t effectiveMemoryLimit(uint64_t limit) {
  if (limit != 0) return limit;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // When sysconf cannot tell, the limit is the largest value and does not bind.
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t x86BufferBytes(int64_t length) {
  // At most 196608 bytes a table, so a length of 0 still gives 393216.
  const uint64_t table = 3 + 3 * uint64_t{65535};
  return 2 * static_cast<uint64_t>(length < 0 ? 0 : length) + 2 * table;
}

Status checkMemory(int level, bool faxMember, uint64_t limit, uint64_t otherBytes) {
  const uint64_t need =
      Predictor::tableBytes(level) + (faxMember ? Predictor::faxModelBytes(level) : 0) + otherBytes;
  const uint64_t allowed = effectiveMemoryLimit(limit);
  if (need <= allowed) return Status::OK();
  return Status(Status::Code::kOutOfMemory,
                "Level " + std::to_string(level) + " needs " + mebibytes(need) +
                    " MiB of memory, more than the limit of " + mebibytes(allowed) + " MiB");
}

}  // namespace kelvra
