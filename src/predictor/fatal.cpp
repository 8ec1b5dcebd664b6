#include "predictor/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kelvra {

namespace {
size_t gAllocated = 0;
}

void fatalExit(const char* msg, int status) {
  std::fputs(msg, stdout);
  std::fflush(stdout);
  std::exit(status);
}

void outOfMemory() { fatalExit("Out of memory\n", 1); }

void* allocateZeroed(size_t bytes) {
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) outOfMemory();
  gAllocated += bytes;
  return block;
}

void releaseZeroed(void* block, size_t bytes) {
  if (block == nullptr) return;
  std::free(block);
  gAllocated -= bytes;
}

size_t allocatedBytes() { return gAllocated; }
void resetAllocationCount() { gAllocated = 0; }

}  // namespace kelvra
