/*
 * Reads a container whose frames can be scanned ahead: it finds the blocks, joins their listings
 * into members, then decodes the blocks on workers while giving the members out in order. open()
 * comes first and fills blocks_ and joined_; extractNext(), test() and extractAll() then share one
 * forward pass, in which start() creates the decoder, fill() hands blocks in and reach() takes
 * them back. The pass does not turn back: next_, nextToGive_ and passed_ just grow. Damage is
 * collected in damage_ and leaves other members readable, while a failure of the run is kept in
 * failure_ and returned by later calls.
 */
#include "archive/read/container_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "archive/engine/memory_limit.h"
#include "archive/files/member_place.h"
#include "archive/files/output_file.h"
#include "archive/files/stored_names.h"
#include "archive/format/reference_format.h"
#include "archive/read/plain_decoder.h"
#include "archive/read/reader_parts.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "predictor/predictor.h"

namespace kelvra {

// The reason is taken from errno, so this has to be called straight after the failed operation on
// held_, before another call can change errno.
Status ContainerReader::cannotHold() const {
  return Status::ioError("Cannot keep " + archiveName_ +
                         " in a temporary file: " + std::strerror(errno));
}

// A null listener is replaced by quiet_, so the rest of the class calls listener_ without testing
// it.
ContainerReader::ContainerReader(std::shared_ptr<const Dictionary> dictionary, Source& source,
                                 std::string archiveName, Listener* listener, uint64_t memoryLimit,
                                 int workers)
    : dictionary_(std::move(dictionary)),
      source_(source),
      archiveName_(std::move(archiveName)),
      listener_(listener != nullptr ? listener : &quiet_),
      memoryLimit_(memoryLimit),
      askedWorkers_(workers) {
  // With a limit of 0 held_ keeps its own default bound. Otherwise the smaller value wins: a
  // memory limit below kMemoryBound also becomes the most that held_ keeps in memory.
  if (memoryLimit != 0)
    held_.setMemoryBound(std::min<uint64_t>(HeldBytes::kMemoryBound, memoryLimit));
}

ContainerReader::~ContainerReader() = default;

// The index in a place is the one the block's frame carries, not its position in blocks_; the two
// differ once a frame is missing or repeated.
BlockPlace ContainerReader::placeOf(size_t block) const {
  const Block& b = blocks_[block];
  return BlockPlace{b.segment, b.frame.index, b.frameOffset};
}

std::string ContainerReader::where(size_t block) const {
  return placeText(placeOf(block), segments_);
}

void ContainerReader::noteDamage(const std::string& what) { damage_.add(what); }

// The joiner keeps the problems it finds until they are taken. Calling this after each step that
// may find one keeps damage_ in the order in which the damage was met.
void ContainerReader::noteJoinerProblems() {
  for (const ScanProblem& p : joiner_.takeProblems())
    noteDamage(placeText(p.place, segments_) + ": " + p.what);
}

// A whole-member mismatch shows after the last part has been added, so it is placed at the
// member's last block, although any of its parts may be the wrong one.
void ContainerReader::noteWholeCrcMismatch(size_t ji) {
  joiner_.wholeCrcMismatch(ji, placeOf(joined_[ji].blocks.back()));
  noteJoinerProblems();
}

std::string ContainerReader::holding(size_t block) const {
  // The names of the members the block holds, the first few of them.
  constexpr size_t kNamesShown = 5;
  // These are indices into joined_, in the block's member order.
  const std::vector<size_t>& list = blocks_[block].joined;
  if (list.empty()) return "";
  std::string s = "; it holds ";
  for (size_t i = 0; i < list.size() && i < kNamesShown; i++) {
    s += (i > 0 ? ", " : "") + joined_[list[i]].member.name;
  }
  // With 7 members, five names are listed, followed by " and 2 more".
  if (list.size() > kNamesShown) s += " and " + std::to_string(list.size() - kNamesShown) + " more";
  return s;
}

// A block is noted once, with the first reason found. reach() comes here for each member of a
// damaged block, and the set keeps the later calls from repeating the message.
void ContainerReader::noteBlockDamage(size_t block, const std::string& why) {
  if (!damagedBlocks_.insert(block).second) return;
  noteDamage(where(block) + ": " + why);
}

Status ContainerReader::damageStatus() const { return damage_.status(archiveName_); }

// Scans the frames, reads every distinct block's listing, then plans workers and memory. Damage
// alone does not make it fail as long as one block could be listed; the extracting calls report it
// later. With listingOnly it returns before the planning, so workers_ and inFlight_ are not set
// and the extracting calls refuse to run.
Status ContainerReader::open(bool listingOnly) {
  listingOnly_ = listingOnly;
  ContainerIndex index;
  Status s = index.decodeFrom(source_, source_.size());
  if (!s.ok()) return Status::ioError("Cannot read archive " + archiveName_);
  segments_ = index.segments;
  for (const ContainerIndex::Block& found : index.blocks) {
    Block b;
    b.frameOffset = found.frameOffset;
    b.archiveOffset = found.archiveOffset;
    b.frame = found.frame;
    b.segment = found.segment;
    blocks_.push_back(b);
  }
  for (const ScanProblem& p : index.problems)
    noteDamage(placeText(p.place, segments_) + ": " + p.what);
  // The problems of the scan are noted before those of the listings, so damage_ starts with what
  // the frames alone show.
  s = listBlocks();
  if (!s.ok()) return s;
  // members_ gets the same indices as joined_, which are also the ones that settings.selected and
  // settings.names are looked up with.
  for (const JoinedMember& j : joined_) members_.push_back(j.member);
  // Where the first damage found without decoding lies: the members from
  // there on are not given one after another (extractNext), so that what it
  // gives is the container's sound prefix, as a stream's reader gives it.
  for (const ScanProblem& p : index.problems) firstDamage_ = std::min(firstDamage_, p.place.offset);
  // damagedBlocks_ holds at this point the blocks whose listing failed. Damage inside a block's
  // data is not known yet: it shows when reach() takes the decoded block.
  for (size_t i : damagedBlocks_) firstDamage_ = std::min(firstDamage_, blocks_[i].frameOffset);
  bool anyListed = false;
  for (const Block& b : blocks_) anyListed = anyListed || b.listed;
  if (!anyListed) {
    // Without any recorded damage there would be no reason to give for a container that holds
    // nothing to list, so one is added here.
    if (damage_.empty()) noteDamage(placeText(BlockPlace{}, segments_) + ": no block");
    return damageStatus();
  }
  if (listingOnly) return Status::OK();
  // Workers and blocks in flight: as asked, within the memory limit for
  // the largest coder and the largest block.
  BlockCost most;
  // The two maxima are taken separately and may come from different blocks. Blocks costing coder
  // 500 with held 10, and coder 100 with held 40, give 500 and 40, with the level of the first.
  // The plan then covers any mix of blocks in flight.
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (!blocks_[i].listed) continue;
    const BlockCost cost = costOf(i);
    if (cost.coder > most.coder) {
      most.coder = cost.coder;
      most.level = cost.level;
    }
    most.held = std::max(most.held, cost.held);
  }
  // A segment with references holds its last `window` bytes of output (no
  // more than the segment has), beside the blocks.
  segmentWindows_.assign(segments_, 0);
  std::vector<uint64_t> segmentBytes(segments_, 0);
  // The first window found in a segment stands for the segment. A window of 0 means that the
  // segment has no references and needs no output held.
  for (const Block& b : blocks_) {
    if (b.segment >= segments_) continue;
    segmentBytes[b.segment] += b.frame.dataBytes;
    if (b.window != 0 && segmentWindows_[b.segment] == 0) segmentWindows_[b.segment] = b.window;
  }
  // The largest window is taken, not the sum, because output_ starts afresh with each segment and
  // holds one window at a time. A window of 64 MiB in a segment of 10 MiB of data is counted as 10
  // MiB.
  for (size_t k = 0; k < segments_; k++) {
    windowBytes_ = std::max(windowBytes_, OutputWindow::memoryBytes(std::min(
                                              segmentWindows_[k], segmentBytes[k])));
  }
  WorkerPlan plan;
  s = planWorkers(askedWorkers_, blocks_.size(), most, memoryLimit_, windowBytes_, &plan);
  if (!s.ok()) return s;
  workers_ = plan.workers;
  workersLowered_ = plan.lowered;
  inFlight_ = plan.inFlight;
  return Status::OK();
}

// What decoding this block takes. The budget is charged and later relieved by separate calls of
// this function (fill, reach, dropCurrent), so its result must stay the same for a block: the
// fields it reads are set while listing and must not change during the run.
BlockCost ContainerReader::costOf(size_t i) const {
  const Block& b = blocks_[i];
  bool fax = false;
  int64_t largestFiltered = -1;
  for (size_t j : b.joined) {
    // A part of a split member is at most its block's input.
    const int64_t length =
        std::min<int64_t>(joined_[j].member.length, static_cast<int64_t>(b.frame.dataBytes));
    fax = fax || length == LENGTH_FAX_IMAGE;
    if (b.x86 && usesX86Filter(1, length)) largestFiltered = std::max(largestFiltered, length);
  }
  // A block with references holds its residual and its real bytes while it is filled.
  const uint64_t filling = b.window != 0 ? b.frame.dataBytes : 0;
  return blockCost(b.level, fax, largestFiltered, 1,
                   b.frame.archiveBytes + b.frame.dataBytes + filling);
}

// Lists the blocks in container order and feeds each one, sound or damaged, to the joiner, which
// needs that order to put split members together. Returns an error only for failures that end the
// reading; a damaged block is noted and passed over.
Status ContainerReader::listBlocks() {
  bool optionsSet = false;
  // A block repeated whole (the scan has noted it out of sequence) is read once.
  std::set<std::tuple<size_t, uint64_t, uint64_t, uint32_t>> seen;
  for (size_t i = 0; i < blocks_.size(); i++) {
    Block& b = blocks_[i];
    // A repeated block stays in blocks_ with listed false, so fill() does not hand it to a worker.
    // Segment, index, size and CRC must all agree: a block that shares just its index with another
    // is still read.
    if (!seen.insert({b.segment, b.frame.index, b.frame.archiveBytes, b.frame.archiveCrc}).second)
      continue;
    auto listing = std::make_shared<PlainListing>();
    std::string why;
    Status s = listBlock(i, listing.get(), &why);
    if (!s.ok()) return s;
    if (!why.empty()) {
      noteBlockDamage(i, why);
      // The joiner has to hear of the damaged block as well, in its place in the order, since a
      // member may have a part there.
      joiner_.damagedBlock(i, placeOf(i));
      noteJoinerProblems();
      continue;
    }
    b.listed = true;
    b.level = listing->header.memLevel;
    b.x86 = listing->header.x86Mode != 0;
    // The first block with a sound listing supplies the options for the container, and the
    // listener is told of them once.
    if (!optionsSet) {
      options_ = listing->options;
      optionsSet = true;
      listener_->archiveOpened(options_);
    }
    // The joiner has to see the listing before it is moved into the block below. The indices it
    // returns follow the block's member order, which partOf() relies on.
    b.joined = joiner_.soundBlock(i, placeOf(i), listing->header, listing->members);
    noteJoinerProblems();
    // A block with references lists its real lengths here; its decoder
    // reads the residual's listing itself.
    if (!listingOnly_ && b.window == 0) b.listing = std::move(listing);
  }
  joiner_.end();
  noteJoinerProblems();
  return Status::OK();
}

// Reads one block's listing without decoding its data. A returned error ends open(); damage to the
// block comes back as OK with the reason in *why. The checksum is not compared for a listing that
// reads well: the worker does that before it decodes.
Status ContainerReader::listBlock(size_t i, PlainListing* listing, std::string* why) {
  Block& b = blocks_[i];
  // A block with references: its section, then its archive.
  ReferenceSection section;
  size_t sectionBytes = 0;
  if ((b.frame.flags & REFERENCES_FRAME_FLAG) != 0) {
    Status s = section.readFrom(source_, b.archiveOffset,
                                static_cast<int64_t>(b.frame.archiveBytes), &sectionBytes);
    // Failing to read the source is a failure of the run; any other error of the section is damage
    // to this block.
    if (s.code() == Status::Code::kIOError)
      return Status::ioError("Cannot read archive " + archiveName_);
    if (!s.ok()) {
      *why = s.message();
      return Status::OK();
    }
  }
  SourceWindow window(source_, b.archiveOffset + static_cast<int64_t>(sectionBytes),
                      static_cast<int64_t>(b.frame.archiveBytes - sectionBytes));
  Status s =
      readPlainListing(window, archiveName_, dictionary_.get(), nullptr, listing, /*inBlock=*/true);
  if (!s.ok() && s.code() != Status::Code::kCorruption && s.code() != Status::Code::kMalformed &&
      s.code() != Status::Code::kNotArchive) {
    // Another word list, unless the header saying so is damaged.
    std::vector<uint8_t> bytes(static_cast<size_t>(b.frame.archiveBytes));
    // The whole payload is read, the reference section included, since the CRC in the frame covers
    // both. If it matches, the header really says what it says and the error ends the reading; if
    // not, the block is merely damaged.
    if (source_.readAt(b.archiveOffset, bytes.data(), static_cast<int64_t>(bytes.size())) !=
        static_cast<int64_t>(bytes.size())) {
      return Status::ioError("Cannot read archive " + archiveName_);
    }
    if (Crc32::of(bytes.data(), bytes.size()) == b.frame.archiveCrc) return s;
    s = Status::corruption("its bytes do not match the checksum in its frame");
  }
  if (s.code() == Status::Code::kNotArchive) {
    *why = "it does not start with the archive magic";
  } else if (!s.ok()) {
    *why = s.message();
  } else if (sectionBytes != 0) {
    // The archive lists residual lengths. The section is judged against those first, then the
    // listing is given its real lengths, which judgeBlockListing() below compares with the frame's
    // data bytes. Swapping the steps would judge the section against the wrong lengths.
    std::vector<uint64_t> residual;
    for (const Member& m : listing->members) residual.push_back(static_cast<uint64_t>(m.length));
    s = section.judge(residual, b.frame.dataBytes);
    if (!s.ok()) {
      *why = s.message();
      return Status::OK();
    }
    section.makeReal(&listing->members);
    // From here on a window other than 0 is what marks a block as having references.
    b.window = section.window;
  }
  if (why->empty() && s.ok())
    *why = judgeBlockListing(b.frame.dataBytes, listing->header, listing->members);
  return Status::OK();
}

// Sets up the run once; later calls return OK and keep the first choice of blocks. An empty wanted
// means every block, which is how extractNext() and test() call it.
Status ContainerReader::start(const std::vector<bool>& wanted) {
  if (decoder_ != nullptr) return Status::OK();
  wanted_ = wanted;
  // An empty vector is filled up with true, while one that was given is filled up, if short, with
  // false.
  wanted_.resize(blocks_.size(), wanted.empty());
  // A segment with references is decoded whole: a member may copy from any
  // block before it.
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (blocks_[i].segment < segmentWindows_.size() && segmentWindows_[blocks_[i].segment] != 0)
      wanted_[i] = true;
  }
  decoder_ = std::make_unique<BlockDecoder>(dictionary_, memoryLimit_, workers_, archiveName_);
  const uint64_t limit = effectiveMemoryLimit(memoryLimit_);
  // The output window is in use throughout, so it comes off the limit before the blocks share the
  // rest. The budget gets 1 when nothing remains.
  budget_ = BlockBudget(limit > windowBytes_ ? limit - windowBytes_ : 1, workers_);
  // Counts exactly the blocks fill() will hand in. The decoder counts each finished block as its
  // frame's data bytes, damaged or not, so progress can reach this total.
  runTotal_ = 0;
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (wanted_[i] && blocks_[i].listed)
      runTotal_ += static_cast<int64_t>(blocks_[i].frame.dataBytes);
  }
  return fill();
}

// Hands in blocks, in order, until the plan or the budget allows no more. The block being written
// out counts as in flight: with inFlight_ at 4 and current_ set, the decoder holds at most three.
Status ContainerReader::fill() {
  while (nextToGive_ < blocks_.size() &&
         decoder_->inHand() + (current_ != nullptr ? 1 : 0) < inFlight_) {
    const size_t i = nextToGive_;
    Block& b = blocks_[i];
    if (!wanted_[i] || !b.listed) {
      nextToGive_++;
      continue;
    }
    const BlockCost cost = costOf(i);
    // nextToGive_ has not moved yet, so the same block is tried again on the next call, once
    // reach() has released another.
    if (!budget_.admits(besides(cost, held_))) break;
    // Held parts of a split member compete with the decoders for memory. When this block would not
    // fit beside them, they are moved to the temporary file first.
    if (held_.memoryBytes() > 0 &&
        !checkNeed(cost.level, besides(cost, held_).total(), memoryLimit_).ok() && !held_.spill()) {
      return cannotHold();
    }
    nextToGive_++;
    auto d = std::make_unique<DecodedBlock>();
    const int64_t n = static_cast<int64_t>(b.frame.archiveBytes);
    d->archive.resize(static_cast<size_t>(n));
    // The source is read in the calling thread; the workers see just the bytes in memory.
    if (source_.readAt(b.archiveOffset, d->archive.data(), n) != n) {
      return Status::ioError("Cannot read archive " + archiveName_);
    }
    d->archiveCrc = b.frame.archiveCrc;
    d->references = (b.frame.flags & REFERENCES_FRAME_FLAG) != 0;
    d->dataBytes = static_cast<int64_t>(b.frame.dataBytes);
    // The listing is given away, which works because each block is handed in at most once.
    d->listing = std::move(b.listing);
    if (!decoder_->give(std::move(d))) return Status::outOfMemory("Cannot start a thread");
    budget_.take(cost);
    // inHand_ mirrors the decoder's own queue: its front is the index of the block that take()
    // returns next.
    inHand_.push_back(i);
  }
  return Status::OK();
}

// The cost is looked up through currentIndex_, so the budget is relieved before the index is
// cleared. SIZE_MAX equals no block, which makes reach() move on.
void ContainerReader::dropCurrent() {
  if (current_ != nullptr) budget_.drop(costOf(currentIndex_));
  current_.reset();
  currentIndex_ = SIZE_MAX;
}

// Moves the run forward until `block` is the current one. Blocks must be asked for in ascending
// order, though the same one may be asked for repeatedly. *out stays null with OK when the block
// was not handed in or already lies behind; a damaged block is noted and returned with damaged
// set. The pointer holds until a later call moves on.
Status ContainerReader::reach(size_t block, const DecodedBlock** out) {
  *out = nullptr;
  while (currentIndex_ != block) {
    if (inHand_.empty()) {
      // The next block may wait for room that the one written holds.
      dropCurrent();
      Status s = fill();
      if (!s.ok()) return s;
      if (inHand_.empty()) break;
    }
    // The blocks in hand ascend, so a front beyond the wanted block means that it will not come.
    // With 4 and 6 in hand, asking for 5 takes 4, then stops here at 6.
    if (inHand_.front() > block) break;
    const size_t i = inHand_.front();
    if (listener_->cancelled()) return Status::cancelled();
    // The block before is written: it goes before the wait for the next.
    dropCurrent();
    // The decoder calls this while it waits, so progress and cancelling go on during a long block.
    current_ = decoder_->take([this] {
      listener_->runProgress(decoder_->decodedBytes(), runTotal_);
      return listener_->cancelled();
    });
    if (current_ == nullptr) return Status::cancelled();
    listener_->runProgress(decoder_->decodedBytes(), runTotal_);
    inHand_.pop_front();
    currentIndex_ = i;
    budget_.decoded(costOf(i));
    // Every block taken passes here once, in order, even one that no member asks for now: later
    // blocks may copy from its output.
    passOutput(i);
    // Refilling at once keeps the workers busy while the caller writes out the current block.
    Status s = fill();
    if (!s.ok()) return s;
    const Block& b = blocks_[i];
    archiveBytes_ =
        std::max(archiveBytes_, b.archiveOffset + static_cast<int64_t>(b.frame.archiveBytes));
  }
  if (currentIndex_ != block || current_ == nullptr) return Status::OK();
  // A failure that is not the block's, such as lack of memory, ends the run instead of being noted
  // as damage.
  if (!current_->status.ok() && !current_->damaged) return current_->status;
  if (current_->damaged) {
    noteBlockDamage(block, current_->status.message() + holding(block));
  } else if (current_->members.size() != blocks_[block].joined.size()) {
    // partOf() uses a member's position in the list as an index into the decoded members, so the
    // counts have to agree. Marking the block damaged keeps the callers from indexing it.
    current_->damaged = true;
    noteBlockDamage(block, "it holds other members than its member list");
  }
  *out = current_.get();
  return Status::OK();
}

// The window is dropped when the segment changes, since references do not reach into another
// segment's output.
void ContainerReader::beginSegment(size_t segment) {
  if (segment == outputSegment_) return;
  outputSegment_ = segment;
  output_.begin();
}

// Feeds the segment's output in block order, including the blocks that were not decoded. With
// passed_ at 3 and block 5, blocks 3 and 4 are entered as lost by their data bytes, so that
// positions in the output still agree, and passed_ becomes 6.
void ContainerReader::passOutput(size_t block) {
  for (; passed_ < block; passed_++) {
    beginSegment(blocks_[passed_].segment);
    output_.lost(blocks_[passed_].frame.dataBytes);
  }
  passed_ = block + 1;
  beginSegment(blocks_[block].segment);
  DecodedBlock& d = *current_;
  if (d.damaged || !d.status.ok()) {
    output_.lost(blocks_[block].frame.dataBytes);
    return;
  }
  Status s = output_.pass(d, blocks_[block].frame.dataBytes);
  // References that cannot be filled make the block damaged only now, after its worker had found
  // it sound; reach() then notes the reason from the status.
  if (!s.ok()) {
    d.damaged = true;
    d.status = s;
  }
}

// The block must hold the member and have passed the count check in reach(). With joined indices
// {4, 5, 6}, member 5 is decoded.members[1].
const PageBuffer& ContainerReader::partOf(size_t block, size_t joined,
                                          const DecodedBlock& decoded) const {
  const std::vector<size_t>& list = blocks_[block].joined;
  const size_t at = static_cast<size_t>(std::find(list.begin(), list.end(), joined) - list.begin());
  return decoded.members[at];
}

// Gives the next member, and stops for good at the first damage, unlike test() and extractAll(),
// which go on past it. A null sink decodes and checks without writing.
Status ContainerReader::extractNext(Sink* sink) {
  if (!failure_.ok()) return failure_;
  if (listingOnly_) return Status::invalidArgument("The archive is open for listing only");
  if (next_ >= joined_.size()) return Status::invalidArgument("No member is left to extract");
  Status s = start({});
  if (!s.ok()) return failure_ = s;
  const JoinedMember& j = joined_[next_++];
  listener_->memberBegin(j.member);
  if (!j.broken.empty() || blocks_[j.blocks.front()].frameOffset >= firstDamage_)
    return failure_ = damageStatus();
  Crc32 whole;
  int64_t done = 0;
  // A split member's parts are held until the whole member's CRC agrees:
  // no byte of it goes out before.
  HeldBytes& held = held_;
  // Drops what an earlier member may have left in held_.
  held.release();
  if (j.member.length > 0) listener_->progressBegin();
  for (size_t block : j.blocks) {
    const DecodedBlock* decoded = nullptr;
    s = reach(block, &decoded);
    if (!s.ok()) return failure_ = s;
    if (decoded == nullptr || decoded->damaged) return failure_ = damageStatus();
    // next_ was advanced above, so the member under way is next_ - 1.
    const PageBuffer& bytes = partOf(block, next_ - 1, *decoded);
    // A member that is not split lies in one block, whose checksum was verified before decoding,
    // so it can go straight to the sink.
    if (sink != nullptr && j.split) {
      if (!held.append(bytes.data(), bytes.size())) return failure_ = cannotHold();
    } else if (sink != nullptr && !bytes.empty() && !sink->write(bytes.data(), bytes.size())) {
      return failure_ = memberWriteFailed(j.member.name, 0);
    }
    whole.update(bytes.data(), bytes.size());
    done += static_cast<int64_t>(bytes.size());
    outputBytes_ += static_cast<int64_t>(bytes.size());
    if (j.member.length > 0) listener_->progress(done, j.member.length);
  }
  if (j.member.length > 0) listener_->progressEnd();
  if (j.split && j.member.hasCrc && whole.value() != j.member.crc) {
    noteWholeCrcMismatch(next_ - 1);
    return failure_ = damageStatus();
  }
  if (sink != nullptr && j.split) {
    bool sinkFailed = false;
    const bool copied = held.copyTo(*sink, &sinkFailed);
    held.release();
    if (!copied) return failure_ = sinkFailed ? memberWriteFailed(j.member.name, 0) : cannotHold();
  }
  // Damage that touched no member given so far, such as some after the last one, still has to be
  // reported: the last call then fails although its member was written.
  if (next_ == joined_.size()) {
    archiveBytes_ = source_.size();
    if (!damage_.empty()) return failure_ = damageStatus();
  }
  return Status::OK();
}

// Decodes every remaining member and goes on past damage, so that the final status covers the
// whole container. The listener hears only of members that proved sound, after their last part was
// checked.
Status ContainerReader::test() {
  if (!failure_.ok()) return failure_;
  if (listingOnly_) return Status::invalidArgument("The archive is open for listing only");
  Status s = start({});
  if (!s.ok()) return failure_ = s;
  while (next_ < joined_.size()) {
    const size_t ji = next_++;
    const JoinedMember& j = joined_[ji];
    if (!j.broken.empty()) continue;
    bool sound = true;
    Crc32 whole;
    for (size_t block : j.blocks) {
      const DecodedBlock* decoded = nullptr;
      s = reach(block, &decoded);
      if (!s.ok()) return failure_ = s;
      // The member's other blocks need no visit here: reach() takes them on the way to a later
      // member.
      if (decoded == nullptr || decoded->damaged) {
        sound = false;
        break;
      }
      const PageBuffer& bytes = partOf(block, ji, *decoded);
      whole.update(bytes.data(), bytes.size());
      outputBytes_ += static_cast<int64_t>(bytes.size());
    }
    if (sound && j.split && j.member.hasCrc && whole.value() != j.member.crc) {
      noteWholeCrcMismatch(ji);
      sound = false;
    }
    if (sound) {
      listener_->memberBegin(j.member);
      listener_->memberDone(Listener::Outcome::kExtracted);
    }
  }
  archiveBytes_ = source_.size();
  return failure_ = damageStatus();
}

// Restores the selected members from next_ on and goes on past damaged ones, which the final
// status reports.
Status ContainerReader::extractAll(const ExtractSettings& settings, int64_t* notRestored) {
  if (!failure_.ok()) return failure_;
  if (listingOnly_) return Status::invalidArgument("The archive is open for listing only");
  ExtractionFolder folder;
  Status opened = folder.open(settings.folder);
  // Not kept in failure_: no block has been decoded yet, so a call with another folder can still
  // succeed.
  if (!opened.ok()) return opened;
  FolderEntries folders(folder.fd());
  Status s = start(wantedBlocks(settings));
  if (!s.ok()) return failure_ = s;
  while (next_ < joined_.size()) {
    const size_t ji = next_++;
    if (!isSelected(settings, ji) || !joined_[ji].broken.empty()) continue;
    s = restoreMember(ji, settings, folder.fd(), folders, notRestored);
    if (!s.ok()) return failure_ = s;
  }
  archiveBytes_ = source_.size();
  return failure_ = damageStatus();
}

// An empty selection means all members; an index past the end of a shorter one is not selected.
bool ContainerReader::isSelected(const ExtractSettings& settings, size_t joined) {
  return settings.selected.empty() ||
         (joined < settings.selected.size() && settings.selected[joined]);
}

std::vector<bool> ContainerReader::wantedBlocks(const ExtractSettings& settings) const {
  // Only the blocks that hold a member to restore are decoded.
  std::vector<bool> wanted(blocks_.size(), false);
  // A split member marks every block it has a part in. start() may add more, because segments with
  // references are decoded whole.
  for (size_t i = next_; i < joined_.size(); i++) {
    if (!isSelected(settings, i) || !joined_[i].broken.empty()) continue;
    for (size_t b : joined_[i].blocks) wanted[b] = true;
  }
  return wanted;
}

// Restores one member. Damage returns OK without memberDone(), as reach() or writeParts() has
// noted it already and the next members can still be restored; an error returned here ends the
// extraction.
Status ContainerReader::restoreMember(size_t ji, const ExtractSettings& settings, int root,
                                      FolderEntries& folders, int64_t* notRestored) {
  const JoinedMember& j = joined_[ji];
  // The first part is at hand before anything is created for it.
  const DecodedBlock* decoded = nullptr;
  Status s = reach(j.blocks.front(), &decoded);
  if (!s.ok() || decoded == nullptr || decoded->damaged) return s;

  std::string name = ji < settings.names.size() && !settings.names[ji].empty() ? settings.names[ji]
                                                                               : j.member.name;
  // The name is stripped for every member, but the listener is told once per reader.
  if (stripLeadingSlashes(&name) && !strippedNotice_) {
    listener_->leadingSlashesRemoved();
    strippedNotice_ = true;
  }
  // The listener sees the name the member is restored under, while placeMember() gets the member
  // as listed and the new name separately.
  Member shown = j.member;
  shown.name = name;
  listener_->memberBegin(shown);
  OutputFile file;
  switch (placeMember(j.member, name, settings, root, folders, file, listener_, notRestored)) {
    case MemberPlace::kFolder:
      listener_->memberDone(Listener::Outcome::kExtracted);
      return Status::OK();
    case MemberPlace::kNotRestored:
      return Status::OK();
    case MemberPlace::kExists:
      return fileExists(name);
    case MemberPlace::kFile:
      break;
  }
  // Abandons the temporary file however the member ends, unless committed.
  struct Unfinished {
    OutputFile& file;
    ~Unfinished() { file.abandon(); }
  } unfinished{file};
  bool sound = true;
  s = writeParts(ji, name, file, &sound);
  // Leaving before the commit lets the destructor of `unfinished` discard a file that is
  // incomplete or fails its CRC.
  if (!s.ok() || !sound) return s;
  // errno has to be read right after commit(): EEXIST tells that the name is taken, which is
  // reported differently from a failed write.
  if (!file.commit()) return errno == EEXIST ? fileExists(name) : memberWriteFailed(name, errno);
  listener_->memberDone(Listener::Outcome::kExtracted);
  return Status::OK();
}

// Writes a member's parts as they are decoded. Unlike extractNext(), it need not hold back a split
// member until its CRC agrees, because the output is a temporary file that the caller commits only
// when *sound is still true.
Status ContainerReader::writeParts(size_t ji, const std::string& name, OutputFile& file,
                                   bool* sound) {
  const JoinedMember& j = joined_[ji];
  Crc32 whole;
  int64_t done = 0;
  if (j.member.length > 0) listener_->progressBegin();
  for (size_t block : j.blocks) {
    const DecodedBlock* decoded = nullptr;
    Status s = reach(block, &decoded);
    if (!s.ok()) return s;
    if (decoded == nullptr || decoded->damaged) {
      *sound = false;
      break;
    }
    const PageBuffer& bytes = partOf(block, ji, *decoded);
    if (!bytes.empty() && !file.write(bytes.data(), bytes.size()))
      return memberWriteFailed(name, file.error());
    whole.update(bytes.data(), bytes.size());
    done += static_cast<int64_t>(bytes.size());
    outputBytes_ += static_cast<int64_t>(bytes.size());
    if (j.member.length > 0) listener_->progress(done, j.member.length);
  }
  // Reached after a damaged part too, so a progressBegin() is closed in that case as well.
  if (j.member.length > 0) listener_->progressEnd();
  if (*sound && j.split && j.member.hasCrc && whole.value() != j.member.crc) {
    noteWholeCrcMismatch(ji);
    *sound = false;
  }
  return Status::OK();
}

}  // namespace kelvra
