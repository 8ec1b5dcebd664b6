/*
 * Allocates, aligns and zeroes the block behind a counter table.
 */
#include "models/counter_table.h"

#include <cstring>

namespace kelvra {

void CounterTable::create(TableMemory& memory, int indexBits) {
  indexBits_ = indexBits;
  block_ = TableBlock(memory, bytesFor(indexBits));
  uintptr_t address = reinterpret_cast<uintptr_t>(block_.data());
  // An address of 16 modulo 64 gives 48, an aligned one 0; the largest shift, 63, fits in
  // bytesFor's 64 spare bytes.
  buckets_ = block_.data() + ((64 - (address & 63)) & 63);
}

void CounterTable::clear() { std::memset(block_.data(), 0, block_.bytes()); }

}  // namespace kelvra
