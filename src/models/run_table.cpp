#include "models/run_table.h"

#include <cstring>

#include "models/bucket_select.h"

namespace kelvra {

namespace {

// Run records: the check in bytes 2..3 (little-endian), count 0 = unused. A
// full bucket drops position 14 when its count is strictly smaller than
// that of position 15.
struct RunRecordTraits {
  static constexpr int kBytes = RUN_RECORD_BYTES;
  static uint16_t check(const uint8_t* r) { return static_cast<uint16_t>(r[2] | (r[3] << 8)); }
  static void setCheck(uint8_t* r, uint16_t c) {
    r[2] = static_cast<uint8_t>(c);
    r[3] = static_cast<uint8_t>(c >> 8);
  }
  static bool empty(const uint8_t* r) { return r[1] == 0; }
  static int victim(const uint8_t* bucket) {
    return bucket[14 * kBytes + 1] < bucket[15 * kBytes + 1] ? 14 : 15;
  }
};

}  // namespace

void RunTable::create(TableMemory& memory, int runBits) {
  runBits_ = runBits;
  records_ = TableBlock(memory, bytesFor(runBits));
}

void RunTable::clear() { std::memset(records_.data(), 0, records_.bytes()); }

uint8_t* RunTable::select(uint32_t h) {
  uint32_t first = (h >> (32 - runBits_)) & ~uint32_t{15};
  uint8_t* bucket = records_.data() + static_cast<size_t>(first) * RUN_RECORD_BYTES;
  return selectInBucket<RunRecordTraits>(bucket, static_cast<uint16_t>(h & 0xFFFF));
}

}  // namespace kelvra
