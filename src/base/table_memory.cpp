#include "base/table_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kelvra {

namespace {

// Blocks of at least one huge page are mapped on their own, starting on a
// 2 MiB boundary, so that the kernel can back every whole 2 MiB stretch of
// them with a huge page (the tables are read at random places and would
// otherwise miss the address-translation cache on most reads). The mapping
// ends at the next ordinary page boundary, so a partial last stretch costs
// no more memory than before. Small blocks come from the ordinary heap.
// Only the requested bytes are counted, wherever a block comes from.
constexpr size_t kHugePage = size_t{1} << 21;

constexpr size_t kPage = size_t{1} << 12;

size_t mappedLength(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

void* mapAligned(size_t bytes) {
  size_t length = mappedLength(bytes);
  if (length < bytes || length + kHugePage < length) return nullptr;
  void* raw =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + length + kHugePage;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

constexpr size_t kPoolMinimum = size_t{1} << 16;
constexpr size_t kPoolBytes = size_t{1} << 25;

}  // namespace

// A block from the pool with room for it, or from a new pool; null when no
// more pools can be made (the caller falls back to the heap).
void* TableMemory::poolBlock(size_t bytes) {
  const size_t rounded = (bytes + 63) & ~size_t{63};
  Pool* empty = nullptr;
  for (Pool& pool : pools_) {
    if (pool.base == nullptr) {
      if (empty == nullptr) empty = &pool;
    } else if (kPoolBytes - pool.used >= rounded) {
      pool.used += rounded;
      pool.liveBlocks++;
      return pool.base + pool.used - rounded;
    }
  }
  if (empty == nullptr) return nullptr;
  empty->base = static_cast<uint8_t*>(mapAligned(kPoolBytes));
  if (empty->base == nullptr) return nullptr;
  empty->used = rounded;
  empty->liveBlocks = 1;
  return empty->base;
}

// Releases a pool block; false when the block is not from a pool.
bool TableMemory::releasePoolBlock(void* block) {
  uint8_t* p = static_cast<uint8_t*>(block);
  for (Pool& pool : pools_) {
    if (pool.base != nullptr && p >= pool.base && p < pool.base + kPoolBytes) {
      if (--pool.liveBlocks == 0) {
        munmap(pool.base, kPoolBytes);
        pool = Pool();
      }
      return true;
    }
  }
  return false;
}

TableMemory::~TableMemory() {
  // Tables are released by their owners first; whatever a pool still holds
  // goes with it.
  for (Pool& pool : pools_) {
    if (pool.base != nullptr) munmap(pool.base, kPoolBytes);
  }
}

void* TableMemory::allocate(size_t bytes) {
  void* block = nullptr;
  if (bytes >= kHugePage) {
    block = mapAligned(bytes);
  } else {
    if (bytes >= kPoolMinimum) block = poolBlock(bytes);
    if (block == nullptr) block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  }
  if (block == nullptr) throw std::bad_alloc();
  allocated_ += bytes;
  return block;
}

void TableMemory::release(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes >= kHugePage) {
    munmap(block, mappedLength(bytes));
  } else if (bytes < kPoolMinimum || !releasePoolBlock(block)) {
    std::free(block);
  }
  allocated_ -= bytes;
}

}  // namespace kelvra
