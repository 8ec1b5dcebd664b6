// BlockDecoder: decodes the blocks of a container on worker threads and
// gives them back in the order they were handed in.
//
// Each block is a complete archive of the plain layout: a worker checks its
// bytes against the CRC-32 of its frame before anything else, reads its
// listing (unless it was given one), then decodes every member into memory
// with a PlainDecoder of its own. The caller hands in
// blocks and takes them back in turn; with at most `depth` handed in and not
// taken back, memory stays within the workers' tables and those blocks,
// whatever the size of the container.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/ordered_pool.h"
#include "archive/engine/reference_coder.h"
#include "archive/format/format.h"
#include "archive/format/reference_format.h"
#include "base/page_buffer.h"
#include "kelvra/kelvra.h"

namespace kelvra {

struct PlainListing;

struct DecodedBlock {
  // Given: the block's archive and the CRC-32 its frame holds; and its
  // listing where the caller has read and judged it already (a reader of
  // files does so when it opens the container), or null: the worker reads
  // and judges it once the bytes match their checksum. With `references`
  // (the frame's REFERENCES_FRAME_FLAG), the archive is its payload: the
  // reference section, then the block's archive (its listing never given).
  PageBuffer archive;
  uint32_t archiveCrc = 0;
  std::shared_ptr<const PlainListing> listing;
  bool references = false;
  // The data bytes its frame names: what decodedBytes() counts for it once
  // it is done, whatever became of it.
  int64_t dataBytes = 0;
  // Returned: OK with every member's bytes in member order; or, with
  // `damaged`, what is wrong with the block (a reason, without the block's
  // name or place); or a failure that is not the block's (memory, another
  // word list) and ends the run.
  Status status;
  bool damaged = false;
  std::vector<PageBuffer> members;
  // Returned with the members, when the worker read the listing: the
  // block's header line (its part option) and its members as listed. With
  // references, the members are the residual and `section` the references,
  // judged against them: the in-order stage (SegmentOutput) makes them real.
  HeaderLine header;
  std::vector<Member> listed;
  ReferenceSection section;
};

// The output of one segment of a container, in order, for the references
// of its blocks: every block passes through it after it is decoded, in
// block order. The last `window` bytes (the section's) are held in memory
// (OutputWindow) from the segment's first block with references on: a
// writer that cannot look ahead (a stream's) makes no reference to the
// output before that block, and every reader holds the same, so that a
// reader from a stream and one of a file agree on every container. A
// segment without references holds nothing.
class SegmentOutput {
 public:
  // A new segment.
  void begin() { window_.reset(); }
  bool holding() const { return window_ != nullptr; }
  // The sound decoded block, next in order: with references, its members
  // made real (the residual replaced, `listed` given the real lengths and
  // CRCs); its output appended. Corruption, the reason alone, when its
  // references cannot be filled or its members fail their real CRCs: the
  // block is damaged then and its output lost (its members cleared).
  Status pass(DecodedBlock& block, uint64_t dataBytes);
  // A block of dataBytes bytes that is lost to damage, next in order.
  void lost(uint64_t dataBytes);

 private:
  std::unique_ptr<OutputWindow> window_;
};

class BlockDecoder {
 public:
  // archiveName: what messages call the container.
  BlockDecoder(std::shared_ptr<const Dictionary> dictionary, uint64_t memoryLimit, int workers,
               std::string archiveName);
  // Stops the workers, dropping the blocks still in hand.
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  int workers() const { return pool_.workers(); }
  // Blocks handed in and not yet taken back.
  size_t inHand() const { return inHand_.size(); }
  // False when no worker could be started (the block is dropped).
  bool give(std::unique_ptr<DecodedBlock> block);
  // The oldest block not yet taken back, once it is decoded (null when none
  // is in hand). While it waits it asks `cancelled` (when given) a few
  // times a second; on true it stops the workers and returns null.
  std::unique_ptr<DecodedBlock> take(const std::function<bool()>& cancelled = nullptr);
  // True when a block is in hand and the oldest is decoded: take() would
  // not wait.
  bool oldestDone() const { return !inHand_.empty() && pool_.oldestDone(); }
  // The data bytes decoded so far by all workers: those of the blocks done
  // and what the blocks under way have decoded of theirs.
  int64_t decodedBytes() const { return decodedBytes_.load(std::memory_order_relaxed); }

  // Decodes one block in the calling thread (what each worker does); it
  // stops soon after *stop turns true (when given), with Cancelled.
  static void decode(DecodedBlock& block, const std::shared_ptr<const Dictionary>& dictionary,
                     uint64_t memoryLimit, const std::string& archiveName,
                     const std::atomic<bool>* stop, std::atomic<int64_t>* decoded = nullptr);

 private:
  std::shared_ptr<const Dictionary> dictionary_;
  uint64_t memoryLimit_;
  std::string archiveName_;
  std::atomic<int64_t> decodedBytes_{0};
  std::deque<std::unique_ptr<DecodedBlock>> inHand_;  // in the order given
  // Last, so that its workers are joined before the blocks they decode go.
  OrderedPool pool_;
};

}  // namespace kelvra
