// The block container's rules, once, for every reader of containers.
//
// FrameScanner judges the frames of a container in order as a reader comes
// upon them: the seekable reader (ContainerIndex) and the stream reader feed
// it the same frames and hear the same blocks, segments and damage in the
// same words. It never reads: the caller says where each frame is and, on a
// file, how many bytes follow, and learns where the next frame is due.
// SplitJoiner joins the parts of a member split over blocks, fed the
// listings of the blocks in order; DamageList is the run's damage as one
// status. Neither knows where the bytes come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// No writer makes a block whose archive is twice the largest block's input:
// a frame claiming more is damage.
inline constexpr uint64_t MAX_BLOCK_ARCHIVE_BYTES = 2 * MAX_BLOCK_BYTES;

// Where a block is, or where damage was found, for messages: the segment
// (which of the containers joined end to end, from 0), the block's number in
// it (from 0; where no block frame is, the number due there) and the byte
// offset in the input.
struct BlockPlace {
  size_t segment = 0;
  uint64_t number = 0;
  int64_t offset = 0;
};

// "block 2 at byte 512", with "container 3, " before it once more than one
// segment has been seen.
std::string placeText(const BlockPlace& place, size_t segmentsSeen);

// Something a scan found wrong.
struct ScanProblem {
  BlockPlace place;
  std::string what;  // the reason alone: "block out of sequence (...)"
};

class FrameScanner {
 public:
  // Where the next frame is, after frame().
  enum class Next {
    kBlock,   // a block of block().archiveBytes follows this frame, then a frame
    kFrame,   // another frame follows this one
    kSearch,  // this is no sound frame: the next sound frame is the next place to look
    kStop,    // nothing more can be read: the input ends here
  };

  // The frame at offset `at`: n bytes at p, fewer than FRAME_BYTES only
  // where the input ends. `left`: the bytes of input from `at` on, or -1
  // where that is not known (a stream).
  Next frame(const uint8_t* p, size_t n, int64_t at, int64_t left);
  // After kBlock: its frame and place.
  const BlockFrame& block() const { return block_; }
  const BlockPlace& blockPlace() const { return blockPlace_; }
  // The block announced last ended early, with the input (a stream).
  void blockCutShort();
  // The input ends at `at`, every frame fed: damage when a segment is open.
  void end(int64_t at);

  // The problems found since the last call, in input order.
  std::vector<ScanProblem> takeProblems() { return std::move(problems_); }
  size_t segments() const { return segments_; }

  // True when the FRAME_BYTES at p (n available) are a sound frame of
  // either kind: where a scan that lost its place picks it up again.
  static bool isSoundFrame(const uint8_t* p, size_t n);

 private:
  void note(const BlockPlace& place, std::string what);
  // Counts the block of frame b at `at` in its segment, though it is lost.
  void lostBlock(const BlockFrame& b, int64_t at);
  // The place of damage at `at` where no block frame is.
  BlockPlace dueAt(int64_t at) const;

  bool anyFrame_ = false;  // a frame was fed
  bool open_ = false;      // a segment has begun and its end frame not come
  size_t segments_ = 0;
  uint64_t count_ = 0, archiveSum_ = 0, dataSum_ = 0;  // the open segment's
  bool anyBlock_ = false;
  BlockPlace last_;  // the last block announced
  BlockFrame block_;
  BlockPlace blockPlace_;
  std::vector<ScanProblem> problems_;
};

// A block's listing (its header line and members) judged against the data
// bytes its frame names: the reason the block is damaged, or "" when it is
// sound.
std::string judgeBlockListing(uint64_t dataBytes, const HeaderLine& header,
                              const std::vector<Member>& members);

// One member of a container as a reader restores it: a member of one block,
// or the parts of a split member joined.
struct JoinedMember {
  Member member;
  std::vector<size_t> blocks;  // the caller's ids of the blocks holding it, in order
  bool split = false;
  std::string broken;  // why it cannot be restored ("" when it can)
};

class SplitJoiner {
 public:
  // The members of the sound block `block` (the caller's id), at `place`,
  // as its listing gives them. Returns, per member, its joined member.
  std::vector<size_t> soundBlock(size_t block, const BlockPlace& place, const HeaderLine& header,
                                 const std::vector<Member>& members);
  // A block that is damaged: a split member open across it is broken.
  void damagedBlock(size_t block, const BlockPlace& place);
  // Every block fed: a split member still open lacks its last part.
  void end();

  const std::vector<JoinedMember>& members() const { return members_; }
  // Marks member `joined` broken at `place` (its whole-member checksum
  // disagreed), noting why.
  void wholeCrcMismatch(size_t joined, const BlockPlace& place);
  // Forgets the members no longer open (a stream that wrote them): ids
  // given before are then void.
  void forgetClosed();

  // The problems found since the last call, in block order.
  std::vector<ScanProblem> takeProblems() { return std::move(problems_); }

 private:
  void closeSplit(const char* why);
  void breakOpen(const BlockPlace& place, const std::string& why);

  std::vector<JoinedMember> members_;
  size_t open_ = SIZE_MAX;  // the split member being joined
  uint64_t openBytes_ = 0;  // what its parts so far hold
  BlockPlace openPlace_;    // the block of its last part so far
  std::vector<ScanProblem> problems_;
};

// The damage a run found, as one status: "Archive NAME is damaged: WHAT",
// a line each (the first kDamageLinesShown of them, then a count).
class DamageList {
 public:
  void add(std::string what) { lines_.push_back(std::move(what)); }
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }
  // OK when there is none; else Corruption.
  Status status(const std::string& archiveName) const;

 private:
  std::vector<std::string> lines_;
};

// The blocks of a container of known size, found by reading its frames
// only (with a FrameScanner; after damage the scan goes on at the next
// sound frame, so the blocks after it are still found).
struct ContainerIndex {
  struct Block {
    int64_t frameOffset = 0;    // where its frame starts in the input
    int64_t archiveOffset = 0;  // where its archive starts (frame + FRAME_BYTES)
    BlockFrame frame;
    size_t segment = 0;  // which of the joined containers it came from
  };
  std::vector<Block> blocks;          // every block whose frame is sound, in order
  std::vector<ScanProblem> problems;  // empty: the container is whole
  size_t segments = 0;
  uint64_t dataBytes = 0;  // input bytes of the blocks found

  // Fails (IOError) only when the source cannot be read.
  Status decodeFrom(Source& source, int64_t size);

  // True when the source, whose first bytes are no frame, is a container
  // all the same: its first frame is a sound block frame but for its magic
  // (its CRC agrees with the magic put back) and a sound frame follows its
  // block. A reader reads it as a container whose first block is lost; any
  // other file that starts with no frame is no container.
  static bool startsDamaged(Source& source, int64_t size);
};

}  // namespace kelvra
