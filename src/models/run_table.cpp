#include "models/run_table.h"

#include <cstring>

#include "base/huge_pages.h"


namespace kelvra {

namespace {

inline uint16_t readCheck(const uint8_t* r) { return static_cast<uint16_t>(r[2] | (r[3] << 8)); }

inline void writeCheck(uint8_t* r, uint16_t check) {
  r[2] = static_cast<uint8_t>(check);
  r[3] = static_cast<uint8_t>(check >> 8);
}

}  // namespace

RunTable::~RunTable() {
  if (memory_ != nullptr) memory_->release(records_, bytes_);
}

void RunTable::create(TableMemory& memory, int runBits) {
  memory_ = &memory;
  runBits_ = runBits;
  bytes_ = bytesFor(runBits);
  records_ = static_cast<uint8_t*>(memory.allocate(bytes_));
  adviseHugePages(records_, bytes_);
}

void RunTable::clear() { std::memset(records_, 0, bytes_); }

uint8_t* RunTable::select(uint32_t h) {
  const int S = RUN_RECORD_BYTES;
  uint32_t first = (h >> (32 - runBits_)) & ~uint32_t{15};
  uint16_t check = static_cast<uint16_t>(h & 0xFFFF);
  uint8_t* bucket = records_ + static_cast<size_t>(first) * S;

  int hit = -1;
  for (int i = 0; i < 16; i++) {
    uint8_t* r = bucket + i * S;
    if (readCheck(r) == check) {
      hit = i;
      break;
    }
    if (r[1] == 0) {
      writeCheck(r, check);
      hit = i;
      break;
    }
  }

  if (hit == 0) return bucket;
  if (hit > 0) {
    uint8_t moved[RUN_RECORD_BYTES];
    std::memcpy(moved, bucket + hit * S, S);
    std::memmove(bucket + S, bucket, static_cast<size_t>(hit) * S);
    std::memcpy(bucket, moved, S);
    return bucket;
  }

  int victim = bucket[14 * S + 1] < bucket[15 * S + 1] ? 14 : 15;
  std::memmove(bucket + S, bucket, static_cast<size_t>(victim) * S);
  std::memset(bucket, 0, S);
  writeCheck(bucket, check);
  return bucket;
}

}  // namespace kelvra
