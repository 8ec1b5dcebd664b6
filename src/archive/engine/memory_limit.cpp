/*
 * Adds up what a block costs in bytes and turns a memory limit into a number of workers and of
 * blocks in flight. A cost made by blockCost goes to planWorkers, which first checks that one
 * block and the reserved bytes fit, then divides the room by the block's total. BlockBudget keeps
 * a running count instead: admits is asked before take, then decoded gives back the coder and drop
 * the held bytes. The plan and the budget both resolve a limit of 0 through effectiveMemoryLimit.
 */
#include "archive/engine/memory_limit.h"

#include <unistd.h>

#include <algorithm>

#include "predictor/predictor.h"

namespace kelvra {

namespace {

// Rounds up, so that a need just over a limit does not print as the same number: 1,048,577 bytes
// give 2.
std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// a + b, or UINT64_MAX past it.
uint64_t sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A block's header line, side trailer and check record, besides what its
// members add.
constexpr uint64_t kHeaderSlack = uint64_t{4} << 10;

// What a member adds to its block's header and member list, besides its
// name: its line's length, CRC, mode and time.
constexpr uint64_t kListedMemberBytes = 64;

}  // namespace

uint64_t effectiveMemoryLimit(uint64_t limit) {
  if (limit != 0) return limit;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // When the system cannot tell its memory the run goes on unlimited instead of failing.
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t x86BufferBytes(int64_t length) {
  // 3 + 196,605 = 196,608 bytes, so even an empty member is counted at 393,216.
  const uint64_t table = 3 + 3 * uint64_t{65535};
  return 2 * static_cast<uint64_t>(length < 0 ? 0 : length) + 2 * table;
}

uint64_t codedBlockBound(uint64_t dataBytes, uint64_t members, uint64_t nameBytes) {
  const uint64_t listBytes = sum(members * kListedMemberBytes, nameBytes);
  return sum(sum(dataBytes, dataBytes / 16), sum(listBytes, kHeaderSlack));
}

BlockCost blockCost(int level, bool faxMember, int64_t largestFiltered, int modelThreads,
                    uint64_t heldBytes) {
  BlockCost cost;
  cost.level = level;
  // A filtered member of length 0 still adds its tables; only a negative length adds nothing.
  cost.coder = Predictor::tableBytes(level) + (faxMember ? Predictor::faxModelBytes(level) : 0) +
               Predictor::threadStateBytes(level, modelThreads) +
               (largestFiltered >= 0 ? x86BufferBytes(largestFiltered) : 0);
  cost.held = heldBytes;
  return cost;
}

Status checkNeed(int level, uint64_t need, uint64_t limit) {
  const uint64_t allowed = effectiveMemoryLimit(limit);
  if (need <= allowed) return Status::OK();
  return Status::outOfMemory("Level " + std::to_string(level) + " needs " + mebibytes(need) +
                             " MiB of memory, more than the limit of " + mebibytes(allowed) +
                             " MiB");
}

Status checkMemory(int level, bool faxMember, uint64_t limit, uint64_t otherBytes) {
  return checkNeed(level, sum(blockCost(level, faxMember, -1, 1, 0).coder, otherBytes), limit);
}

Status planWorkers(int asked, uint64_t blocks, const BlockCost& cost, uint64_t limit,
                   uint64_t reserved, WorkerPlan* plan) {
  const uint64_t allowed = effectiveMemoryLimit(limit);
  uint64_t want =
      asked > 0 ? static_cast<uint64_t>(asked) : static_cast<uint64_t>(defaultWorkers());
  want = std::max<uint64_t>(1, std::min(want, blocks));
  // At least 1, as room is divided by it below.
  const uint64_t each = std::max<uint64_t>(1, cost.total());
  *plan = WorkerPlan();
  plan->asked = static_cast<int>(want);
  plan->eachBytes = each;
  plan->limitBytes = allowed;
  Status s = checkNeed(cost.level, sum(each, reserved), limit);
  if (!s.ok()) return s;
  // Cannot wrap: the check above proved each + reserved <= allowed, which also makes room / each
  // at least 1.
  const uint64_t room = allowed - reserved;
  const uint64_t workers = std::min(want, room / each);
  plan->workers = static_cast<int>(workers);
  plan->lowered = workers < want;
  // Look-ahead: a block more per worker as far as the bytes left hold it.
  const uint64_t left = room - workers * each;
  // With room 1000, a total of 300 of which 100 is held, and 4 wanted: 3 workers, 100 left, 1
  // extra block, so 4 in flight.
  const uint64_t extra = cost.held == 0 ? workers * (kBlocksPerWorker - 1) : left / cost.held;
  plan->inFlight =
      static_cast<size_t>(workers + std::min<uint64_t>(extra, workers * (kBlocksPerWorker - 1)));
  return Status::OK();
}

BlockBudget::BlockBudget(uint64_t limit, int workers)
    : limit_(effectiveMemoryLimit(limit)), workers_(static_cast<size_t>(std::max(1, workers))) {}

bool BlockBudget::admits(const BlockCost& cost) const {
  if (coding_ == 0 && held_ == 0) return true;
  const uint64_t coders =
      static_cast<uint64_t>(std::min(coding_ + 1, workers_)) * std::max(coderMax_, cost.coder);
  // With limit 1000 and 2 workers, a block of coder 300 and held 100 in hand, one of 400 and 100
  // is admitted: 2 * 400 + 100 + 100.
  return sum(sum(coders, held_), cost.held) <= limit_;
}

void BlockBudget::take(const BlockCost& cost) {
  coding_++;
  // Never lowered again, so later blocks are counted at the largest coder seen.
  coderMax_ = std::max(coderMax_, cost.coder);
  held_ = sum(held_, cost.held);
}

void BlockBudget::decoded(const BlockCost&) {
  if (coding_ > 0) coding_--;
}

void BlockBudget::drop(const BlockCost& cost) {
  held_ = held_ >= cost.held ? held_ - cost.held : 0;
}

uint64_t BlockBudget::inHandBytes() const {
  return sum(static_cast<uint64_t>(std::min(coding_, workers_)) * coderMax_, held_);
}

}  // namespace kelvra
