#include "predictor/fatal.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kelvra {

namespace {

size_t gAllocated = 0;

// Blocks of at least one huge page are mapped on their own, starting on a
// 2 MiB boundary, so that the kernel can back every whole 2 MiB stretch of
// them with a huge page (the tables are read at random places and would
// otherwise miss the address-translation cache on most reads). The mapping
// ends at the next ordinary page boundary, so a partial last stretch costs
// no more memory than before. Smaller blocks come from the ordinary heap.
// Only the requested bytes are counted either way.
constexpr size_t kHugePage = size_t{1} << 21;

constexpr size_t kPage = size_t{1} << 12;

size_t mappedLength(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

void* mapAligned(size_t bytes) {
  size_t length = mappedLength(bytes);
  if (length < bytes || length + kHugePage < length) return nullptr;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace

void fatalExit(const char* msg, int status) {
  std::fputs(msg, stdout);
  std::fflush(stdout);
  std::exit(status);
}

void outOfMemory() { fatalExit("Out of memory\n", 1); }

void* allocateZeroed(size_t bytes) {
  void* block = bytes >= kHugePage ? mapAligned(bytes) : std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) outOfMemory();
  gAllocated += bytes;
  return block;
}

void releaseZeroed(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes >= kHugePage) {
    munmap(block, mappedLength(bytes));
  } else {
    std::free(block);
  }
  gAllocated -= bytes;
}

size_t allocatedBytes() { return gAllocated; }
void resetAllocationCount() { gAllocated = 0; }

}  // namespace kelvra
