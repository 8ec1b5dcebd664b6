// What a run costs in memory, and how many blocks it may have in flight.
//
// Every writer and reader asks here, before it takes anything: what one
// block costs (blockCost: the coder's tables, an image model when a member
// has the fax image length, the model threads' copies of the history, the
// x86 filter's buffers; and the block's bytes held in memory: its input,
// its coded archive, its decoded members), then how many workers and how
// many blocks in flight the limit holds (planWorkers), by default the
// machine's memory. A run whose one block cannot fit stops with the status
// that names the need and the limit. Readers whose blocks differ in size
// (a stream, containers joined end to end) also count each block in and
// out of a BlockBudget, so that the blocks in hand never pass the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

// The limit in force: `limit`, or the physical memory when it is 0.
uint64_t effectiveMemoryLimit(uint64_t limit);

// The x86 filter's buffers for a member of `length` bytes, at most: the
// member and its image (the table, at most 65535 entries of 3 bytes, held
// twice while the image is made).
uint64_t x86BufferBytes(int64_t length);

// The most a block of `dataBytes` input bytes, of `members` members whose
// names take `nameBytes`, is taken to be coded into: its input, a
// sixteenth more, its header line, member list and side trailer. Data no
// model predicts codes into about its own size.
uint64_t codedBlockBound(uint64_t dataBytes, uint64_t members, uint64_t nameBytes);

// What coding or decoding one block takes.
struct BlockCost {
  int level = 0;       // the level of its tables (messages name it)
  uint64_t coder = 0;  // while it is coded: tables, image model, threads' copies, x86 buffers
  uint64_t held = 0;   // while it is in flight: its input, coded and decoded bytes in memory
  uint64_t total() const { return coder + held; }
};

// The coder's part: the tables of `level`, the image model when
// `faxMember`, the copies of `modelThreads` model threads and the x86
// buffers of the largest filtered member (`largestFiltered`, -1: none).
BlockCost blockCost(int level, bool faxMember, int64_t largestFiltered, int modelThreads,
                    uint64_t heldBytes);

// OK, or the status naming the need and the limit (the limit in force
// of `limit`).
Status checkNeed(int level, uint64_t need, uint64_t limit);

// The check of a run of one block coded in the caller's thread.
// `otherBytes`: its large buffers besides the tables (model threads'
// copies, x86 buffers, the bytes it holds).
Status checkMemory(int level, bool faxMember, uint64_t limit, uint64_t otherBytes = 0);

// Blocks in flight per worker at most: the one it codes and one coded,
// waiting for those before it to be written.
inline constexpr size_t kBlocksPerWorker = 2;

struct WorkerPlan {
  int workers = 1;          // blocks coded or decoded at once
  size_t inFlight = 1;      // blocks held at once, those being worked on among them
  int asked = 1;            // what was asked for (0 resolved, at most the blocks)
  bool lowered = false;     // the limit cut the workers below `asked`
  uint64_t eachBytes = 0;   // what one worker's block takes
  uint64_t limitBytes = 0;  // the limit in force
};

// The workers for `blocks` blocks (UINT64_MAX: not known) each costing at
// most `cost`: `asked` (0: defaultWorkers()), no more than the blocks and
// no more than the limit holds at cost.total() each; the blocks in flight
// as far as what is left of the limit holds their bytes, up to
// kBlocksPerWorker per worker. `reserved`: bytes the run holds besides
// (counted against the limit first). Fails, naming the need, when one
// block does not fit.
Status planWorkers(int asked, uint64_t blocks, const BlockCost& cost, uint64_t limit,
                   uint64_t reserved, WorkerPlan* plan);

// The blocks a reader has in hand, counted against the limit: those being
// decoded (each takes the largest coder seen, `workers` of them at most at
// once) and the bytes of every block held.
class BlockBudget {
 public:
  BlockBudget() = default;
  BlockBudget(uint64_t limit, int workers);

  // Whether a block of this cost may be taken in beside those in hand
  // (always, when none is: refusing one alone is planWorkers' or
  // checkNeed's task).
  bool admits(const BlockCost& cost) const;
  // Given to a worker; decoded (its coder given back); dropped (its bytes).
  void take(const BlockCost& cost);
  void decoded(const BlockCost& cost);
  void drop(const BlockCost& cost);
  uint64_t inHandBytes() const;

 private:
  uint64_t limit_ = UINT64_MAX;
  size_t workers_ = 1;
  size_t coding_ = 0;
  uint64_t coderMax_ = 0;
  uint64_t held_ = 0;
};

}  // namespace kelvra
