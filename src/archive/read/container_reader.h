// ContainerReader: ArchiveReader's work on a block container.
//
// open() finds every block by its frame (ContainerIndex) and reads each
// block's header and member list, without decoding, into one member list in
// which the parts of a member split over several blocks are joined. The
// extraction calls then hand the blocks to a BlockDecoder, in order, a few
// per worker ahead of the one being written, and write each member's bytes
// in order. Damage (a frame, a block that fails its checks, a cut, a block
// missing, repeated or moved, a split member that does not join up) is noted
// with the block's number and byte offset; the blocks that are sound are
// still extracted, and the run then ends with a Corruption status (exit
// status 2) naming every piece of damage.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/engine/memory_limit.h"
#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "archive/read/block_decoder.h"
#include "archive/read/open_archive.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

class FolderEntries;
class OutputFile;
struct PlainListing;

class ContainerReader : public OpenArchive {
 public:
  ContainerReader(std::shared_ptr<const Dictionary> dictionary, Source& source,
                  std::string archiveName, Listener* listener, uint64_t memoryLimit, int workers);
  ~ContainerReader() override;

  // Scans the container. Fails only when no block at all can be read (or
  // the source cannot be); damage to some blocks is noted in damage().
  Status open(bool listingOnly);

  bool isContainer() const override { return true; }
  const Options& options() const override { return options_; }
  const std::vector<Member>& members() const override { return members_; }
  int workers() const override { return workers_; }
  bool workersLowered() const override { return workersLowered_; }
  const std::vector<std::string>& damage() const override { return damage_.lines(); }
  Status damageStatus() const override;

  // The next member's bytes, in order; a split member's only once the
  // whole member's checksum agrees. It stops at the first member it cannot
  // give, and at damage found before it, so that what it gives is the
  // container's sound prefix.
  Status extractNext(Sink* sink) override;
  Status extractAll(const ExtractSettings& settings, int64_t* notRestored) override;
  Status test() override;

  int64_t archiveBytes() const override { return archiveBytes_; }
  int64_t outputBytes() const override { return outputBytes_; }

 private:
  struct Block {
    int64_t frameOffset = 0;
    int64_t archiveOffset = 0;
    BlockFrame frame;
    size_t segment = 0;
    bool listed = false;         // its header and member list were read
    int level = 5;               // the level its header names
    bool x86 = false;            // and whether the x86 filter is on
    uint64_t window = 0;         // the window its references name (0: it has none)
    std::vector<size_t> joined;  // per member of the block: its joined member
    // Its listing as read and judged at open, until the block is given to
    // the decoder (which decodes by it instead of reading it again).
    std::shared_ptr<const PlainListing> listing;
  };

  BlockPlace placeOf(size_t block) const;
  std::string where(size_t block) const;
  void noteDamage(const std::string& what);
  // The problems the joiner found, into the damage.
  void noteJoinerProblems();
  // "; it holds a, b": the members of a block, for its damage line.
  std::string holding(size_t block) const;
  void noteBlockDamage(size_t block, const std::string& why);
  // "Cannot keep NAME in a temporary file: ...": the held part of a split
  // member cannot be written or read back.
  Status cannotHold() const;
  // Notes that the split member ji does not match its whole checksum.
  void noteWholeCrcMismatch(size_t ji);

  // Reads every block's header and member list and joins split members.
  Status listBlocks();
  // Reads block i's header and member list into *listing; *why says what is
  // wrong with the block ("" when it is sound). Fails only when the source
  // cannot be read or the block needs another word list.
  Status listBlock(size_t i, PlainListing* listing, std::string* why);

  // What decoding block i takes: its coder, its archive and its members.
  BlockCost costOf(size_t i) const;
  // Starts the decoder on the blocks `wanted` marks (all when empty).
  Status start(const std::vector<bool>& wanted);
  // Gives blocks to the decoder while the blocks in flight (the one being
  // written among them) are fewer than planned and the budget holds them.
  Status fill();
  // The block being written is done with.
  void dropCurrent();
  // The decoded block `block`: the blocks before it are taken and dropped.
  // Null when it was not wanted.
  Status reach(size_t block, const DecodedBlock** out);
  // The bytes of member `joined` in block `block`.
  const PageBuffer& partOf(size_t block, size_t joined, const DecodedBlock& decoded) const;

  static bool isSelected(const ExtractSettings& settings, size_t joined);
  // The blocks that hold a member to restore, from the next one on.
  std::vector<bool> wantedBlocks(const ExtractSettings& settings) const;
  // Restores joined member ji below root: its place made, its parts written
  // in order, the file committed when every part is sound.
  Status restoreMember(size_t ji, const ExtractSettings& settings, int root, FolderEntries& folders,
                       int64_t* notRestored);
  // Writes the parts of joined member ji into file; *sound false when a
  // part's block is damaged or the whole member fails its checksum (noted).
  Status writeParts(size_t ji, const std::string& name, OutputFile& file, bool* sound);

  std::shared_ptr<const Dictionary> dictionary_;
  Source& source_;
  std::string archiveName_;
  Listener quiet_;
  Listener* listener_;
  uint64_t memoryLimit_;
  int askedWorkers_;
  int workers_ = 1;
  bool workersLowered_ = false;
  bool listingOnly_ = false;

  Options options_;
  std::vector<Block> blocks_;
  size_t segments_ = 0;
  SplitJoiner joiner_;
  const std::vector<JoinedMember>& joined_ = joiner_.members();
  std::vector<Member> members_;
  DamageList damage_;
  std::set<size_t> damagedBlocks_;

  // The window of each segment's references (0: it has none), and the
  // output of the segment being passed, block after block.
  std::vector<uint64_t> segmentWindows_;
  SegmentOutput output_;
  size_t passed_ = 0;                 // the next block to pass through output_
  size_t outputSegment_ = SIZE_MAX;   // the segment output_ holds
  uint64_t windowBytes_ = 0;          // what the largest window takes in memory
  // Passes the blocks before `block` that were not decoded (lost), then
  // the block just taken.
  void passOutput(size_t block);
  void beginSegment(size_t segment);

  std::unique_ptr<BlockDecoder> decoder_;
  std::vector<bool> wanted_;
  std::deque<size_t> inHand_;  // blocks given to the decoder, in order
  size_t nextToGive_ = 0;
  size_t inFlight_ = 2;
  BlockBudget budget_;
  // extractNext's split member, held until its whole CRC agrees; its
  // memory counts against the limit beside the blocks in hand.
  HeldBytes held_;
  int64_t runTotal_ = 0;  // the data bytes of the blocks to decode
  std::unique_ptr<DecodedBlock> current_;
  size_t currentIndex_ = SIZE_MAX;
  size_t next_ = 0;                  // the next member to extract
  Status failure_;                   // sticky failure of extractNext
  int64_t firstDamage_ = INT64_MAX;  // the offset of the first damage open() found
  int64_t archiveBytes_ = 0;
  int64_t outputBytes_ = 0;
  bool strippedNotice_ = false;
};

}  // namespace kelvra
