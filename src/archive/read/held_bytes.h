// HeldBytes: bytes a reader must hold before it may pass them on or read
// them back: a plain archive that came down a pipe (its listing is at its
// end), a member split over blocks (its bytes go out once the checksum of
// the whole member agrees). They are kept in memory up to a bound, then,
// all of them, in an unlinked temporary file in $TMPDIR (/tmp when unset),
// which goes with the object however the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/engine/memory_limit.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// What HeldBytes keeps in memory unless told otherwise.
inline constexpr size_t HELD_MEMORY_BOUND = size_t{64} << 20;

class HeldBytes : public Source {
 public:
  HeldBytes() = default;
  ~HeldBytes() override;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  void setMemoryBound(size_t bytes) { bound_ = bytes; }
  // The most it keeps, in memory and the temporary file together.
  void setKeptBound(int64_t bytes) { keptBound_ = bytes; }
  // False with errno set when the temporary file cannot be made or written
  // (EFBIG past the kept bound).
  bool append(const uint8_t* p, size_t n);
  // What the memory part takes.
  uint64_t memoryBytes() const { return memory_.capacity(); }
  // Moves what memory holds to the temporary file, and what comes after it
  // too: false with errno set when the file cannot be made or written.
  bool spill();
  // The cost of a block beside what memory holds: a reader admits a block
  // only when the two fit its memory limit, and spills the bytes held when
  // no other block is in hand to make room (BlockBudget admits one alone).
  BlockCost besides(BlockCost cost) const {
    cost.held += memoryBytes();
    return cost;
  }
  // Gives everything back: memory and file.
  void release();
  // Writes every byte held to sink, in order: false when a read of the
  // file or the sink fails (*sinkFailed tells which).
  bool copyTo(Sink& sink, bool* sinkFailed);

  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override;

 private:
  size_t bound_ = HELD_MEMORY_BOUND;
  int64_t keptBound_ = INT64_MAX;
  std::vector<uint8_t> memory_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace kelvra
