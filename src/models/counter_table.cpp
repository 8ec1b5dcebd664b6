#include "models/counter_table.h"

#include <cstring>

#include "base/huge_pages.h"

namespace kelvra {

CounterTable::~CounterTable() {
  if (memory_ != nullptr) memory_->release(block_, blockBytes_);
}

void CounterTable::create(TableMemory& memory, int indexBits) {
  memory_ = &memory;
  indexBits_ = indexBits;
  blockBytes_ = bytesFor(indexBits);
  block_ = static_cast<uint8_t*>(memory.allocate(blockBytes_));
  adviseHugePages(block_, blockBytes_);
  uintptr_t address = reinterpret_cast<uintptr_t>(block_);
  buckets_ = block_ + ((64 - (address & 63)) & 63);
}

void CounterTable::clear() { std::memset(block_, 0, blockBytes_); }

}  // namespace kelvra
