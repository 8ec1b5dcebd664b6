// adviseHugePages: asks the kernel to back a large table with huge pages.
//
// The context tables are read at random places a few hundred times per
// byte; with ordinary 4 KiB pages nearly every such read also misses the
// address-translation cache. Backing them with 2 MiB pages removes most of
// those misses. Only the whole 2 MiB pages inside the block are advised, and
// the advice must come before the block is first written. It is a hint: the
// contents are the same either way, and failure is ignored.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace kelvra {

inline void adviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace kelvra
