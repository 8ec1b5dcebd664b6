/*
 * Turns a run of frames into blocks, segments and a list of damage, and joins the parts of members
 * spread over several blocks. ContainerIndex::decodeFrom drives a FrameScanner over a seekable
 * source: the value frame() returns decides the next offset, and after unsound bytes
 * nextSoundFrame searches forward. The scanner keeps the open segment's block count and byte sums,
 * which the end frame must match. SplitJoiner holds one open split member at a time, so blocks
 * have to reach it in order, damaged ones included. Both collect ScanProblems and carry on instead
 * of failing.
 */
#include "archive/format/container_scan.h"

#include <algorithm>
#include <cstring>

#include "base/build_setting.h"

namespace kelvra {

namespace {

// The most damage lines one status names; the rest are counted.
constexpr size_t kDamageLinesShown = 40;

// True when the n bytes at p start as a frame's magic would.
bool startsLikeFrame(const uint8_t* p, size_t n) {
  // Leaves out the last byte of the magic, and compares fewer bytes still when the input ends
  // sooner.
  const size_t stem = std::min(n, static_cast<size_t>(kArchiveMagicLength) - 1);
  return std::memcmp(p, kArchiveMagic, stem) == 0;
}

}  // namespace

std::string placeText(const BlockPlace& place, size_t segmentsSeen) {
  std::string s;
  // Places count from 0 but are shown from 1.
  if (segmentsSeen > 1) s = "container " + std::to_string(place.segment + 1) + ", ";
  return s + "block " + std::to_string(place.number + 1) + " at byte " +
         std::to_string(place.offset);
}

// ---- FrameScanner ---------------------------------------------------------

void FrameScanner::note(const BlockPlace& place, std::string what) {
  problems_.push_back(ScanProblem{place, std::move(what)});
}

// Before any block this is segment 0, number 0. After an end frame it still points into the
// segment just closed, since last_ changes only with a block.
BlockPlace FrameScanner::dueAt(int64_t at) const {
  // The number after the last block announced, in its segment.
  if (!anyBlock_) return BlockPlace{0, 0, at};
  return BlockPlace{last_.segment, last_.number + 1, at};
}

bool FrameScanner::isSoundFrame(const uint8_t* p, size_t n) {
  switch (frameKindAt(p, n)) {
    case FrameKind::kBlock:
      return BlockFrame().decodeFrom(p, n).ok();
    case FrameKind::kEnd:
      return EndFrame().decodeFrom(p, n).ok();
    case FrameKind::kNone:
      break;
  }
  return false;
}

FrameScanner::Next FrameScanner::frame(const uint8_t* p, size_t n, int64_t at, int64_t left) {
  const bool first = !anyFrame_;
  anyFrame_ = true;
  // Too few bytes for a frame means the input ends here. Inside an open segment, or when the bytes
  // begin like a magic, that is a cut container; otherwise it is trailing data. Clearing open_
  // keeps end() from reporting the same cut again.
  if (n < static_cast<size_t>(FRAME_BYTES)) {
    note(dueAt(at), open_ || startsLikeFrame(p, n) ? "container cut short in a frame"
                                                   : "bytes after the end frame that are no frame");
    open_ = false;
    return Next::kStop;
  }
  const FrameKind kind = frameKindAt(p, n);
  if (kind == FrameKind::kNone) {
    const bool plainAfter =
        !open_ && std::memcmp(p, kArchiveMagic, static_cast<size_t>(kArchiveMagicLength)) == 0;
    BlockFrame b;
    // Besides a matching checksum, the index must be the one due: count_ in an open segment, 0
    // where a new one would begin.
    if (!plainAfter && b.decodeWithMagicRestored(p, n) && b.index == (open_ ? count_ : 0)) {
      // The block due, lost with its frame's magic: the frame's numbers,
      // which its checksum vouches for, still count in its segment.
      lostBlock(b, at);
      note(last_, "block frame with a damaged magic");
      return Next::kSearch;
    }
    note(dueAt(at), plainAfter ? kPlainAfterContainer
                    : first    ? "no block frame"
                    : open_    ? "no frame where one is due"
                               : "bytes after the end frame that are no frame");
    return Next::kSearch;
  }
  if (kind == FrameKind::kEnd) {
    EndFrame e;
    Status s = e.decodeFrom(p, n);
    if (!s.ok()) {
      note(dueAt(at), s.message());
      return Next::kSearch;
    }
    // Either complaint still returns kFrame: the end frame itself is sound, so the next frame is
    // looked for right after it and the segment closes.
    if (!open_) {
      note(dueAt(at), "end frame without blocks");
    } else if (e.blockCount != count_ || e.archiveBytes != archiveSum_ || e.dataBytes != dataSum_) {
      note(dueAt(at), "end frame does not match the blocks before it");
    }
    open_ = false;
    return Next::kFrame;
  }
  BlockFrame b;
  Status s = b.decodeFrom(p, n);
  if (!s.ok()) {
    note(dueAt(at), s.message());
    return Next::kSearch;
  }
  // The first block after an end frame, or the first of all, opens a new segment and starts its
  // totals from zero. This comes before the sequence check, so a new segment is expected to begin
  // at index 0.
  if (!open_) {
    open_ = true;
    segments_++;
    count_ = archiveSum_ = dataSum_ = 0;
  }
  const BlockPlace place{segments_ - 1, b.index, at};
  // Noted but not fatal: the block is still announced. After block 0, block 3 is reported once,
  // because count_ then becomes 4 and block 4 is in sequence.
  if (b.index != count_) note(place, "block out of sequence (missing, repeated or moved)");
  // Has to precede the kBlock return: the bound lets ContainerIndex::decodeFrom turn archiveBytes
  // into a signed offset.
  if (b.archiveBytes > MAX_BLOCK_ARCHIVE_BYTES) {
    note(place, "block frame with impossible lengths");
    return Next::kSearch;
  }
  // n is at least FRAME_BYTES here, so a known left is too and the difference can't go below zero.
  // A stream passes -1 and reports the cut later through blockCutShort().
  if (left >= 0 && b.archiveBytes > static_cast<uint64_t>(left - FRAME_BYTES)) {
    note(place, "block cut short");
    open_ = false;
    return Next::kStop;
  }
  block_ = b;
  blockPlace_ = place;
  last_ = place;
  anyBlock_ = true;
  count_ = b.index + 1;
  archiveSum_ += b.archiveBytes;
  dataSum_ += b.dataBytes;
  return Next::kBlock;
}

// Does the same bookkeeping as a kBlock result but leaves block_ and blockPlace_ alone, as the
// block isn't announced. Without it the following block would look out of sequence and the end
// frame's sums would disagree.
void FrameScanner::lostBlock(const BlockFrame& b, int64_t at) {
  if (!open_) {
    open_ = true;
    segments_++;
    count_ = archiveSum_ = dataSum_ = 0;
  }
  last_ = BlockPlace{segments_ - 1, b.index, at};
  anyBlock_ = true;
  count_ = b.index + 1;
  archiveSum_ += b.archiveBytes;
  dataSum_ += b.dataBytes;
}

void FrameScanner::blockCutShort() {
  note(blockPlace_, "block cut short");
  // With the segment closed, a later end() adds no second message for the same cut.
  open_ = false;
}

void FrameScanner::end(int64_t at) {
  if (open_) note(dueAt(at), "container cut short: no end frame");
  open_ = false;
}

// ---- A block's listing ----------------------------------------------------

std::string judgeBlockListing(uint64_t dataBytes, const HeaderLine& header,
                              const std::vector<Member>& members) {
  // The length check comes first, so a listing wrong in both ways is reported for its lengths.
  uint64_t listed = 0;
  for (const Member& m : members) listed += static_cast<uint64_t>(m.length);
  if (listed != dataBytes) return "its members' lengths do not add up to the length in its frame";
  if (!header.partFits(members.size())) return "its member-part option is malformed";
  return "";
}

// ---- SplitJoiner ----------------------------------------------------------

std::vector<size_t> SplitJoiner::soundBlock(size_t block, const BlockPlace& place,
                                            const HeaderLine& header,
                                            const std::vector<Member>& members) {
  std::vector<size_t> ids;
  const MemberPart* blockPart = header.blockPart();
  if (blockPart == nullptr) {
    // A block without a part option can't continue a split member, so one still open is closed as
    // incomplete before these members are added.
    closeSplit("ends without its last part");
    for (const Member& m : members) {
      ids.push_back(members_.size());
      members_.push_back(JoinedMember{m, {block}, false, ""});
    }
    return ids;
  }
  const MemberPart& part = *blockPart;
  // A listing with a part option must have at least one member; partFits in judgeBlockListing is
  // the check to run before this call.
  const Member& m = members[0];
  // Same name and a nonzero offset continue the open member. Offset 0 begins another one even
  // under the same name.
  if (open_ != SIZE_MAX && members_[open_].member.name == m.name && part.offset != 0) {
    // The next part of the member being joined.
    members_[open_].blocks.push_back(block);
    openPlace_ = place;
    // Offsets must follow on without a gap: after parts of 100 and 100 bytes openBytes_ is 200, so
    // a part at 300 breaks the member.
    if (part.offset != openBytes_) {
      breakOpen(place, "has a part missing before offset " + std::to_string(part.offset));
    }
  } else {
    closeSplit("ends without its last part");
    open_ = members_.size();
    openPlace_ = place;
    JoinedMember j{m, {block}, true, ""};
    // The checksum of the whole member comes with the last part; until then the joined member has
    // none.
    j.member.hasCrc = false;
    members_.push_back(j);
    // The member is opened even without its first part, so that later parts attach to it and the
    // loss is reported once.
    if (part.offset != 0) {
      breakOpen(place, "has no first part (its first part found starts at offset " +
                           std::to_string(part.offset) + ")");
    }
  }
  ids.push_back(open_);
  // Counted from this part's own offset, not added up, so after a gap the next part is judged
  // against this one.
  openBytes_ = part.offset + static_cast<uint64_t>(m.length);
  JoinedMember& j = members_[open_];
  j.member.length = static_cast<int64_t>(openBytes_);
  if (part.last) {
    j.member.hasCrc = true;
    j.member.crc = part.wholeCrc;
    // A null reason closes the member without marking it broken; any earlier break stays recorded.
    closeSplit(nullptr);
  }
  return ids;
}

void SplitJoiner::damagedBlock(size_t block, const BlockPlace& place) {
  if (open_ == SIZE_MAX) return;
  // Any damaged block met while a member is open is taken to hold one of its parts, since parts
  // lie in consecutive blocks. openBytes_ can't advance, but the gap seen at the next part adds no
  // second problem because breakOpen keeps the first reason.
  members_[open_].blocks.push_back(block);
  openPlace_ = place;
  breakOpen(place, "has a part in a damaged block");
}

void SplitJoiner::end() { closeSplit("ends without its last part"); }

void SplitJoiner::wholeCrcMismatch(size_t joined, const BlockPlace& place) {
  JoinedMember& j = members_[joined];
  // An earlier reason is kept in broken, yet the mismatch is added to the problems either way.
  if (j.broken.empty()) j.broken = "does not match the checksum of the whole member";
  problems_.push_back(ScanProblem{
      place, "member " + j.member.name + " does not match the checksum of the whole member"});
}

void SplitJoiner::forgetClosed() {
  if (open_ == SIZE_MAX) {
    members_.clear();
    return;
  }
  // The open member moves to index 0 and open_ follows it, so parts still to come find it.
  // openBytes_ and openPlace_ stay valid.
  JoinedMember kept = std::move(members_[open_]);
  members_.clear();
  members_.push_back(std::move(kept));
  open_ = 0;
}

void SplitJoiner::closeSplit(const char* why) {
  if (open_ == SIZE_MAX) return;
  JoinedMember& j = members_[open_];
  // A member already broken was reported then, so only a so far unbroken one gets this reason.
  if (why != nullptr && j.broken.empty()) {
    j.broken = why;
    problems_.push_back(ScanProblem{openPlace_, "member " + j.member.name + " " + why});
  }
  open_ = SIZE_MAX;
}

void SplitJoiner::breakOpen(const BlockPlace& place, const std::string& why) {
  JoinedMember& j = members_[open_];
  // Only the first reason counts: one lost block can upset several later checks.
  if (!j.broken.empty()) return;
  j.broken = why;
  problems_.push_back(ScanProblem{place, "member " + j.member.name + " " + why});
}

// ---- DamageList -----------------------------------------------------------

Status DamageList::status(const std::string& archiveName) const {
  if (lines_.empty()) return Status::OK();
  std::string message;
  for (size_t i = 0; i < lines_.size() && i < kDamageLinesShown; i++) {
    message += (i > 0 ? "\n" : "") + ("Archive " + archiveName + " is damaged: " + lines_[i]);
  }
  // With 43 lines, 40 are written out and the last line says "3 more places".
  if (lines_.size() > kDamageLinesShown) {
    message += "\nArchive " + archiveName + " is damaged in " +
               std::to_string(lines_.size() - kDamageLinesShown) + " more places";
  }
  return Status::corruption(message);
}

// ---- ContainerIndex -------------------------------------------------------

namespace {

// The offset of the next sound frame after `from`, or size when none.
int64_t nextSoundFrame(Source& source, int64_t size, int64_t from, bool* ioError) {
  constexpr int64_t kWindow = int64_t{1} << 16;
  // Reads FRAME_BYTES beyond the step, so a frame starting at the window's last position is still
  // wholly in the buffer.
  std::vector<uint8_t> window(static_cast<size_t>(kWindow + FRAME_BYTES));
  *ioError = false;
  for (int64_t at = from; at < size; at += kWindow) {
    const int64_t want = std::min<int64_t>(kWindow + FRAME_BYTES, size - at);
    const int64_t got = source.readAt(at, window.data(), want);
    if (got < 0) {
      *ioError = true;
      return size;
    }
    for (int64_t i = 0; i < std::min<int64_t>(got, kWindow); i++) {
      if (FrameScanner::isSoundFrame(window.data() + i, static_cast<size_t>(got - i)))
        return at + i;
    }
  }
  return size;
}

}  // namespace

bool ContainerIndex::startsDamaged(Source& source, int64_t size) {
  uint8_t frame[FRAME_BYTES];
  // Room for two frames is required, which also keeps size - 2 * FRAME_BYTES below from going
  // negative before its unsigned cast.
  if (size < 2 * FRAME_BYTES || source.readAt(0, frame, FRAME_BYTES) != FRAME_BYTES ||
      frameKindAt(frame, FRAME_BYTES) != FrameKind::kNone) {
    return false;
  }
  BlockFrame first;
  if (!first.decodeWithMagicRestored(frame, FRAME_BYTES) || first.index != 0 ||
      first.archiveBytes > MAX_BLOCK_ARCHIVE_BYTES ||
      first.archiveBytes > static_cast<uint64_t>(size - 2 * FRAME_BYTES)) {
    return false;
  }
  const int64_t next = FRAME_BYTES + static_cast<int64_t>(first.archiveBytes);
  // The second sound frame, exactly where the first one's length puts it, is needed as well as the
  // restored checksum.
  return source.readAt(next, frame, FRAME_BYTES) == FRAME_BYTES &&
         FrameScanner::isSoundFrame(frame, FRAME_BYTES);
}

Status ContainerIndex::decodeFrom(Source& source, int64_t size) {
  blocks.clear();
  problems.clear();
  segments = 0;
  dataBytes = 0;
  const Status readError = Status::ioError("read error");
  FrameScanner scan;
  uint8_t frame[FRAME_BYTES];
  int64_t offset = 0;
  while (offset < size) {
    const int64_t n = std::min<int64_t>(FRAME_BYTES, size - offset);
    if (source.readAt(offset, frame, n) != n) return readError;
    bool ioError = false;
    switch (scan.frame(frame, static_cast<size_t>(n), offset, size - offset)) {
      case FrameScanner::Next::kBlock: {
        const int64_t archiveOffset = offset + FRAME_BYTES;
        blocks.push_back(Block{offset, archiveOffset, scan.block(), scan.blockPlace().segment});
        dataBytes += scan.block().dataBytes;
        offset = archiveOffset + static_cast<int64_t>(scan.block().archiveBytes);
        break;
      }
      case FrameScanner::Next::kFrame:
        offset += FRAME_BYTES;
        break;
      case FrameScanner::Next::kSearch:
        // Starting one byte on guarantees progress and can find a frame that begins inside the
        // rejected bytes.
        offset = nextSoundFrame(source, size, offset + 1, &ioError);
        if (ioError) return readError;
        break;
      case FrameScanner::Next::kStop:
        offset = size;
        break;
    }
  }
  // Must come before takeProblems(), as it may add the missing end frame to them.
  scan.end(size);
  problems = scan.takeProblems();
  segments = scan.segments();
  return Status::OK();
}

}  // namespace kelvra
