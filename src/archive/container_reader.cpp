/*
 * Reads an archive made of framed blocks, where a member may be split over several of them, and
 * lists, tests or restores its members. open() comes first: it finds the frames, reads the member
 * list of each block, joins split members and plans the workers. An extraction call then starts a
 * BlockDecoder; fill() feeds it blocks in file order and reach() takes them back in that same
 * order. Damage gathers as lines in damage_, while read errors, cancellation and lack of memory
 * end the call. next_ only moves forward, so the members are gone through once.
 */
#include "archive/container_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "archive/memory_limit.h"
#include "archive/output_file.h"
#include "archive/reader_parts.h"
#include "archive/stored_names.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "predictor/predictor.h"

namespace kelvra {

namespace {

// The most damage lines one status names; the rest are counted.
constexpr size_t kDamageLinesShown = 40;

// Brings a message to one line, since damageStatus() puts one damage note on each line: "\nbad
// header\n" becomes "bad header". Both ends are trimmed in the same pass, and emptiness is tested
// again after the first erase because a message of a single line end is empty by then.
std::string reasonOf(const Status& s) {
  std::string m = s.message();
  while (!m.empty() && (m.front() == '\n' || m.back() == '\n')) {
    if (m.front() == '\n') m.erase(m.begin());
    if (!m.empty() && m.back() == '\n') m.pop_back();
  }
  std::replace(m.begin(), m.end(), '\n', ' ');
  return m;
}

Status cancelled() { return Status(Status::Code::kCancelled, "Cancelled"); }

}  // namespace

// Only stores what it is given; nothing is read before open(). A null listener is replaced by
// quiet_, so the other methods call listener_ without testing it.
ContainerReader::ContainerReader(std::shared_ptr<const Dictionary> dictionary, ByteSource& source,
                                 std::string archiveName, Listener* listener, uint64_t memoryLimit,
                                 int workers)
    : dictionary_(std::move(dictionary)),
      source_(source),
      archiveName_(std::move(archiveName)),
      listener_(listener != nullptr ? listener : &quiet_),
      memoryLimit_(memoryLimit),
      askedWorkers_(workers) {}

ContainerReader::~ContainerReader() = default;

// Numbers are shown from 1 while the frame's index counts from 0, so index 2 reads as "block 3".
// The container is named only when the archive has more than one.
std::string ContainerReader::where(size_t block) const {
  const Block& b = blocks_[block];
  std::string s;
  if (segments_ > 1) s = "container " + std::to_string(b.segment + 1) + ", ";
  return s + "block " + std::to_string(b.frame.index + 1) + " at byte " +
         std::to_string(b.frameOffset);
}

// Names a place where there may be no usable block. With frames of index 0 at byte 0 and index 1
// at byte 500, offset 500 gives block 2, the frame itself, and offset 700 gives block 3, the one
// due next. Before the first frame the answer is block 1. The early break relies on blocks_ being
// in order of offset.
std::string ContainerReader::whereOffset(int64_t offset) const {
  // The block whose frame is there, or the number due after the last sound
  // block before it.
  size_t segment = 0;
  uint64_t number = 1;
  for (const Block& b : blocks_) {
    if (b.frameOffset > offset) break;
    segment = b.segment;
    number = b.frameOffset == offset ? b.frame.index + 1 : b.frame.index + 2;
  }
  std::string s;
  if (segments_ > 1) s = "container " + std::to_string(segment + 1) + ", ";
  return s + "block " + std::to_string(number) + " at byte " + std::to_string(offset);
}

void ContainerReader::noteDamage(const std::string& what) { damage_.push_back(what); }

// Ends a damage line with the members that are hit: a block of seven gives five names "and 2
// more". A block whose list could not be read has nothing in joined and adds no text.
std::string ContainerReader::holding(size_t block) const {
  // The names of the members the block holds, the first few of them.
  constexpr size_t kNamesShown = 5;
  const std::vector<size_t>& list = blocks_[block].joined;
  if (list.empty()) return "";
  std::string s = "; it holds ";
  for (size_t i = 0; i < list.size() && i < kNamesShown; i++) {
    s += (i > 0 ? ", " : "") + joined_[list[i]].member.name;
  }
  if (list.size() > kNamesShown) s += " and " + std::to_string(list.size() - kNamesShown) + " more";
  return s;
}

void ContainerReader::noteBlockDamage(size_t block, const std::string& why) {
  // Several members can run into the same bad block, so the set lets only the first report
  // through; later reasons for that block are dropped.
  if (!damagedBlocks_.insert(block).second) return;
  noteDamage(where(block) + ": " + why);
}

// Builds one status from the notes so far, and OK when there are none, so callers can return it as
// the result of a whole run. With 42 notes it shows 40 lines and then "2 more places".
Status ContainerReader::damageStatus() const {
  if (damage_.empty()) return Status::OK();
  std::string message;
  for (size_t i = 0; i < damage_.size() && i < kDamageLinesShown; i++) {
    message += (i > 0 ? "\n" : "") + ("Archive " + archiveName_ + " is damaged: " + damage_[i]);
  }
  if (damage_.size() > kDamageLinesShown) {
    message += "\nArchive " + archiveName_ + " is damaged in " +
               std::to_string(damage_.size() - kDamageLinesShown) + " more places";
  }
  return Status(Status::Code::kCorruption, message);
}

// Succeeds as soon as one block can be listed; damage found on the way stays in damage_ and comes
// out of the later calls. A failed index read is reported as an I/O error, whereas bad frames
// arrive as index.problems and become notes.
Status ContainerReader::open(bool listingOnly) {
  listingOnly_ = listingOnly;
  ContainerIndex index;
  Status s = index.decodeFrom(source_, source_.size());
  if (!s.ok()) return Status(Status::Code::kIOError, "Cannot read archive " + archiveName_);
  segments_ = index.segments;
  for (const ContainerIndex::Block& found : index.blocks) {
    Block b;
    b.frameOffset = found.frameOffset;
    b.archiveOffset = found.archiveOffset;
    b.frame = found.frame;
    b.segment = found.segment;
    blocks_.push_back(b);
  }
  for (const ContainerIndex::Problem& p : index.problems)
    noteDamage(whereOffset(p.offset) + ": " + p.what);
  s = listBlocks();
  if (!s.ok()) return s;
  // Copied only after every block is listed, because the length and checksum of a split member are
  // not settled until its last part is joined.
  for (const Joined& j : joined_) members_.push_back(j.member);
  bool anyListed = false;
  for (const Block& b : blocks_) anyListed = anyListed || b.listed;
  // With no block listed there is nothing to extract, so the damage becomes the result. The extra
  // note makes sure that status is not OK when the index reported no problem, as for an archive
  // without blocks.
  if (!anyListed) {
    if (damage_.empty()) noteDamage(whereOffset(0) + ": no block");
    return damageStatus();
  }
  // No workers are planned for a listing, which is why the extraction calls refuse a reader opened
  // this way.
  if (listingOnly) return Status::OK();
  // Workers and blocks in flight: as asked, within the memory limit for
  // the largest coder and the largest block.
  BlockCost most;
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (!blocks_[i].listed) continue;
    const BlockCost cost = costOf(i);
    // The level goes along with the largest coder, but the held bytes are maximised on their own.
    // The plan may thus combine two blocks: one with the largest tables, another with the most
    // data.
    if (cost.coder > most.coder) {
      most.coder = cost.coder;
      most.level = cost.level;
    }
    most.held = std::max(most.held, cost.held);
  }
  WorkerPlan plan;
  s = planWorkers(askedWorkers_, blocks_.size(), most, memoryLimit_, 0, &plan);
  if (!s.ok()) return s;
  workers_ = plan.workers;
  workersLowered_ = plan.lowered;
  inFlight_ = plan.inFlight;
  return Status::OK();
}

// Estimates a block's memory from its level, its members and its frame. The budget is charged and
// credited by separate calls to this method, so what it reads must not change once open() is done.
BlockCost ContainerReader::costOf(size_t i) const {
  const Block& b = blocks_[i];
  bool fax = false;
  // -1 stands for no member that goes through the x86 filter.
  int64_t largestFiltered = -1;
  // joined_ holds the length of the whole member, not of the part here. For a 900 MB member with a
  // 100 MB part in this block, the minimum gives 100 MB.
  for (size_t j : b.joined) {
    // A part of a split member is at most its block's input.
    const int64_t length =
        std::min<int64_t>(joined_[j].member.length, static_cast<int64_t>(b.frame.dataBytes));
    fax = fax || length == LENGTH_FAX_IMAGE;
    if (b.x86 && usesX86Filter(1, length)) largestFiltered = std::max(largestFiltered, length);
  }
  return blockCost(b.level, fax, largestFiltered, 1, b.frame.archiveBytes + b.frame.dataBytes);
}

// Reads the member lists in file order, carrying the split member still open from one block to the
// next. A damaged block is noted and passed over; only a failure to read or use the archive ends
// the loop.
Status ContainerReader::listBlocks() {
  OpenSplit split;
  bool optionsSet = false;
  // A block repeated whole (the scan has noted it out of sequence) is read once.
  std::set<std::tuple<size_t, uint64_t, uint64_t, uint32_t>> seen;
  for (size_t i = 0; i < blocks_.size(); i++) {
    Block& b = blocks_[i];
    // The skipped copy keeps listed false, so it is neither joined to a member nor given to the
    // decoder.
    if (!seen.insert({b.segment, b.frame.index, b.frame.archiveBytes, b.frame.archiveCrc}).second)
      continue;
    PlainListing listing;
    std::string why;
    Status s = listBlock(i, &listing, &why);
    if (!s.ok()) return s;
    if (!why.empty()) {
      noteBlockDamage(i, why);
      // Which member the bad block held is unknown, so a split still open is taken to have lost a
      // part there. It stays open, so that later parts join the same broken entry instead of
      // starting a second one.
      if (split.joined != SIZE_MAX) {
        joined_[split.joined].blocks.push_back(i);
        breakSplit(split, i, "has a part in a damaged block");
      }
      continue;
    }
    b.listed = true;
    b.level = listing.header.memLevel;
    b.x86 = listing.header.x86Mode != 0;
    // The options reported for the archive are those of the first block that could be listed;
    // later blocks only set their own level and x86 flag.
    if (!optionsSet) {
      options_ = listing.options;
      optionsSet = true;
      listener_->archiveOpened(options_);
    }
    joinMembers(i, listing, &split);
  }
  // A split still open after the last block never met a part marked as last.
  closeSplit(&split, "ends without its last part");
  return Status::OK();
}

// Has two ways to report: a returned error ends the run, while damage returns OK with the reason
// in *why. An empty *why means the listing can be used.
Status ContainerReader::listBlock(size_t i, PlainListing* listing, std::string* why) {
  const Block& b = blocks_[i];
  SourceWindow window(source_, b.archiveOffset, static_cast<int64_t>(b.frame.archiveBytes));
  Status s = readPlainListing(window, archiveName_, dictionary_.get(), nullptr, listing);
  // An error that is not damage may still come from a damaged header. The block's bytes decide: if
  // they match the frame's checksum, the header is as written and the error stands; otherwise the
  // block counts as damaged.
  if (!s.ok() && s.code() != Status::Code::kCorruption && s.code() != Status::Code::kMalformed &&
      s.code() != Status::Code::kNotArchive) {
    // Another word list, unless the header saying so is damaged.
    std::vector<uint8_t> bytes(static_cast<size_t>(b.frame.archiveBytes));
    if (source_.readAt(b.archiveOffset, bytes.data(), static_cast<int64_t>(bytes.size())) !=
        static_cast<int64_t>(bytes.size())) {
      return Status(Status::Code::kIOError, "Cannot read archive " + archiveName_);
    }
    if (Crc32::of(bytes.data(), bytes.size()) == b.frame.archiveCrc) return s;
    s = Status(Status::Code::kCorruption, "its bytes do not match the checksum in its frame");
  }
  // The frame and the member list state the block's data length separately: members of 30 and 70
  // bytes need a frame that says 100.
  uint64_t listed = 0;
  for (const Member& m : listing->members) listed += static_cast<uint64_t>(m.length);
  if (s.code() == Status::Code::kNotArchive) {
    *why = "it does not start with the archive magic";
  } else if (!s.ok()) {
    *why = reasonOf(s);
  } else if (listed != b.frame.dataBytes) {
    *why = "its members' lengths do not add up to the length in its frame";
  } else if (listing->header.hasPart &&
             (listing->header.partMalformed || listing->members.size() != 1)) {
    *why = "its member-part option is malformed";
  }
  return Status::OK();
}

// Adds the members of one block to joined_. The order in which b.joined is filled is the order of
// the decoded members, which partOf() relies on.
void ContainerReader::joinMembers(size_t i, const PlainListing& listing, OpenSplit* split) {
  Block& b = blocks_[i];
  // A block without the part option cannot continue a split, so one still open has lost its end.
  if (!listing.header.hasPart) {
    closeSplit(split, "ends without its last part");
    for (const Member& m : listing.members) {
      b.joined.push_back(joined_.size());
      joined_.push_back(Joined{m, {i}, false, ""});
    }
    return;
  }
  const MemberPart& part = listing.header.part;
  // listBlock() has turned down a part block with any other number of members than one, so index 0
  // exists.
  const Member& m = listing.members[0];
  // A part continues the open member only under the same name and at an offset other than 0.
  // Offset 0 starts a new member, even when the name repeats.
  if (split->joined != SIZE_MAX && joined_[split->joined].member.name == m.name &&
      part.offset != 0) {
    // The next part of the member being joined.
    joined_[split->joined].blocks.push_back(i);
    // split->bytes is where the parts so far end. After a part at 0 of 100 bytes the next must
    // start at 100; one at 150 breaks the member, yet is still joined to it.
    if (part.offset != split->bytes) {
      breakSplit(*split, i, "has a part missing before offset " + std::to_string(part.offset));
    }
  } else {
    closeSplit(split, "ends without its last part");
    split->joined = joined_.size();
    Joined j{m, {i}, true, ""};
    // The whole member's checksum comes with its last part. Until then the entry must not offer
    // the one copied from the first part's list.
    j.member.hasCrc = false;
    joined_.push_back(j);
    if (part.offset != 0) {
      breakSplit(*split, i,
                 "has no first part (its first part found starts at offset " +
                     std::to_string(part.offset) + ")");
    }
  }
  b.joined.push_back(split->joined);
  split->bytes = part.offset + static_cast<uint64_t>(m.length);
  Joined& j = joined_[split->joined];
  // The length grows with each part: parts at 0 and 100, of 100 and 50 bytes, leave it at 150.
  j.member.length = static_cast<int64_t>(split->bytes);
  if (part.last) {
    j.member.hasCrc = true;
    j.member.crc = part.wholeCrc;
    closeSplit(split, nullptr);
  }
}

// Ends the open split, if there is one; SIZE_MAX means none. A null reason is the regular end
// after the last part, and a member already broken gets no second note.
void ContainerReader::closeSplit(OpenSplit* split, const char* why) {
  if (split->joined == SIZE_MAX) return;
  Joined& j = joined_[split->joined];
  if (why != nullptr && j.broken.empty()) {
    j.broken = why;
    noteDamage(where(j.blocks.back()) + ": member " + j.member.name + " " + why);
  }
  split->joined = SIZE_MAX;
}

// Marks the member so that it is never restored. Only the first reason is kept and noted; the
// split itself stays open.
void ContainerReader::breakSplit(const OpenSplit& split, size_t block, const std::string& why) {
  Joined& j = joined_[split.joined];
  if (!j.broken.empty()) return;
  j.broken = why;
  noteDamage(where(block) + ": member " + j.member.name + " " + why);
}

// Works once per reader: when a decoder exists the call changes nothing, and the first choice of
// blocks holds.
Status ContainerReader::start(const std::vector<bool>& wanted) {
  if (decoder_ != nullptr) return Status::OK();
  wanted_ = wanted;
  // An empty list means all blocks, as the added entries are then true. A shorter list that is not
  // empty is filled up with false.
  wanted_.resize(blocks_.size(), wanted.empty());
  decoder_ = std::make_unique<BlockDecoder>(dictionary_, memoryLimit_, workers_, archiveName_);
  budget_ = BlockBudget(memoryLimit_, workers_);
  runTotal_ = 0;
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (wanted_[i] && blocks_[i].listed)
      runTotal_ += static_cast<int64_t>(blocks_[i].frame.dataBytes);
  }
  return fill();
}

// Hands over blocks until the in-flight number or the budget is reached. It is called again
// whenever reach() has taken a block or dropped one.
Status ContainerReader::fill() {
  // The block being written counts too, since its bytes are still held: with inFlight_ at 4, two
  // blocks in the decoder and one current leave room for one more.
  while (nextToGive_ < blocks_.size() &&
         decoder_->inHand() + (current_ != nullptr ? 1 : 0) < inFlight_) {
    const size_t i = nextToGive_;
    const Block& b = blocks_[i];
    if (!wanted_[i] || !b.listed) {
      nextToGive_++;
      continue;
    }
    const BlockCost cost = costOf(i);
    // nextToGive_ has not moved yet, so the same block is tried on the next call. Going on to a
    // smaller one would break the file order that reach() needs.
    if (!budget_.admits(cost)) break;
    nextToGive_++;
    auto d = std::make_unique<DecodedBlock>();
    const int64_t n = static_cast<int64_t>(b.frame.archiveBytes);
    try {
      d->archive.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return Status(Status::Code::kOutOfMemory, "Out of memory");
    }
    if (source_.readAt(b.archiveOffset, d->archive.data(), n) != n) {
      return Status(Status::Code::kIOError, "Cannot read archive " + archiveName_);
    }
    d->archiveCrc = b.frame.archiveCrc;
    d->dataBytes = static_cast<int64_t>(b.frame.dataBytes);
    decoder_->give(std::move(d));
    budget_.take(cost);
    // Keeps the block's index in the order of give(); the decoder returns blocks in that order but
    // without saying which they are.
    inHand_.push_back(i);
  }
  return Status::OK();
}

void ContainerReader::dropCurrent() {
  // The cost has to be credited while currentIndex_ still names the block, hence before the
  // resets.
  if (current_ != nullptr) budget_.drop(costOf(currentIndex_));
  current_.reset();
  currentIndex_ = SIZE_MAX;
}

// Makes `block` the current one, dropping those before it, so callers must ask in rising order;
// asking again for the current block costs nothing. *out stays null when the block cannot be had.
// A damaged block is returned with OK, so callers test its flag. The pointer holds until another
// block is reached.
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
    // The block was passed or never given to the decoder; taking more would only lose blocks that
    // later members need.
    if (inHand_.front() > block) break;
    const size_t i = inHand_.front();
    if (listener_->cancelled()) return cancelled();
    // The block before is written: it goes before the wait for the next.
    dropCurrent();
    // The callback runs while the wait lasts, so progress and cancellation work even when one
    // block takes long.
    current_ = decoder_->take([this] {
      listener_->runProgress(decoder_->decodedBytes(), runTotal_);
      return listener_->cancelled();
    });
    if (current_ == nullptr) return cancelled();
    listener_->runProgress(decoder_->decodedBytes(), runTotal_);
    inHand_.pop_front();
    currentIndex_ = i;
    // The budget learns that this block is decoded before fill() asks it to admit another.
    budget_.decoded(costOf(i));
    Status s = fill();
    if (!s.ok()) return s;
    const Block& b = blocks_[i];
    archiveBytes_ =
        std::max(archiveBytes_, b.archiveOffset + static_cast<int64_t>(b.frame.archiveBytes));
  }
  if (currentIndex_ != block || current_ == nullptr) return Status::OK();
  // A status without the damaged flag is a failure of the run, such as lack of memory, and ends
  // it. Damage only costs the members of this block.
  if (!current_->status.ok() && !current_->damaged) return current_->status;
  if (current_->damaged) {
    // partOf() pairs members by position, so a differing count would index past the decoded ones.
    // Such a block is marked damaged before anyone uses it.
    noteBlockDamage(block, current_->status.message() + holding(block));
  } else if (current_->members.size() != blocks_[block].joined.size()) {
    current_->damaged = true;
    noteBlockDamage(block, "it holds other members than its member list");
  }
  *out = current_.get();
  return Status::OK();
}

// Finds the member's place in the block's list and returns the buffer at that place. It needs a
// block that reach() returned undamaged and a member listed in it.
const PageBuffer& ContainerReader::partOf(size_t block, size_t joined,
                                          const DecodedBlock& decoded) const {
  const std::vector<size_t>& list = blocks_[block].joined;
  const size_t at = static_cast<size_t>(std::find(list.begin(), list.end(), joined) - list.begin());
  return decoded.members[at];
}

// Decodes the next member into the sink, or only checks it when the sink is null. Unlike test()
// and extractAll() it stops at the first damage, and failure_ makes each later call return the
// same status.
Status ContainerReader::extractNext(Sink* sink) {
  if (!failure_.ok()) return failure_;
  if (listingOnly_)
    return Status(Status::Code::kInvalidArgument, "The archive is open for listing only");
  if (next_ >= joined_.size())
    return Status(Status::Code::kInvalidArgument, "No member is left to extract");
  Status s = start({});
  if (!s.ok()) return failure_ = s;
  const Joined& j = joined_[next_++];
  listener_->memberBegin(j.member);
  if (!j.broken.empty()) return failure_ = damageStatus();
  Crc32 whole;
  int64_t done = 0;
  if (j.member.length > 0) listener_->progressBegin();
  for (size_t block : j.blocks) {
    const DecodedBlock* decoded = nullptr;
    s = reach(block, &decoded);
    if (!s.ok()) return failure_ = s;
    if (decoded == nullptr || decoded->damaged) return failure_ = damageStatus();
    // next_ has already moved on, so the member under way is next_ - 1.
    const PageBuffer& bytes = partOf(block, next_ - 1, *decoded);
    if (sink != nullptr && !bytes.empty() && !sink->write(bytes.data(), bytes.size())) {
      return failure_ = memberWriteFailed(j.member.name, 0);
    }
    whole.update(bytes.data(), bytes.size());
    done += static_cast<int64_t>(bytes.size());
    outputBytes_ += static_cast<int64_t>(bytes.size());
    if (j.member.length > 0) listener_->progress(done, j.member.length);
  }
  if (j.member.length > 0) listener_->progressEnd();
  // Each block's own checksum cannot show that the parts fit together; this one covers the joined
  // bytes.
  if (j.split && j.member.hasCrc && whole.value() != j.member.crc) {
    noteDamage(where(j.blocks.back()) + ": member " + j.member.name +
               " does not match the checksum of the whole member");
    return failure_ = damageStatus();
  }
  // After the last member, damage that touched none of those extracted is reported too, such as a
  // block that could not be listed.
  if (next_ == joined_.size()) {
    archiveBytes_ = source_.size();
    if (!damage_.empty()) return failure_ = damageStatus();
  }
  return Status::OK();
}

// Goes on past damage to check what is left, then returns all notes together. A broken member is
// skipped because its note was made in open().
Status ContainerReader::test() {
  if (!failure_.ok()) return failure_;
  if (listingOnly_)
    return Status(Status::Code::kInvalidArgument, "The archive is open for listing only");
  Status s = start({});
  if (!s.ok()) return failure_ = s;
  while (next_ < joined_.size()) {
    const size_t ji = next_++;
    const Joined& j = joined_[ji];
    if (!j.broken.empty()) continue;
    bool sound = true;
    Crc32 whole;
    for (size_t block : j.blocks) {
      const DecodedBlock* decoded = nullptr;
      s = reach(block, &decoded);
      if (!s.ok()) return failure_ = s;
      if (decoded == nullptr || decoded->damaged) {
        sound = false;
        break;
      }
      const PageBuffer& bytes = partOf(block, ji, *decoded);
      whole.update(bytes.data(), bytes.size());
      outputBytes_ += static_cast<int64_t>(bytes.size());
    }
    if (sound && j.split && j.member.hasCrc && whole.value() != j.member.crc) {
      noteDamage(where(j.blocks.back()) + ": member " + j.member.name +
                 " does not match the checksum of the whole member");
      sound = false;
    }
    if (sound) {
      // A member is announced only once it has proved sound, so the listener hears nothing of
      // damaged ones here.
      listener_->memberBegin(j.member);
      listener_->memberDone(Listener::Outcome::kExtracted);
    }
  }
  archiveBytes_ = source_.size();
  return failure_ = damageStatus();
}

Status ContainerReader::extractAll(const ExtractSettings& settings, int64_t* notRestored) {
  if (!failure_.ok()) return failure_;
  if (listingOnly_)
    return Status(Status::Code::kInvalidArgument, "The archive is open for listing only");
  ExtractionFolder folder;
  // A folder that cannot be opened is not kept in failure_: nothing has been decoded yet, so the
  // call can be repeated.
  Status opened = folder.open(settings.folder);
  if (!opened.ok()) return opened;
  FolderEntries folders(folder.fd());
  Status s = start(wantedBlocks(settings));
  if (!s.ok()) return failure_ = s;
  while (next_ < joined_.size()) {
    const size_t ji = next_++;
    // Broken members are passed over before any file is made for them; their notes come out in the
    // final status.
    if (!isSelected(settings, ji) || !joined_[ji].broken.empty()) continue;
    s = restoreMember(ji, settings, folder.fd(), folders, notRestored);
    if (!s.ok()) return failure_ = s;
  }
  archiveBytes_ = source_.size();
  return failure_ = damageStatus();
}

// An empty selection takes every member; otherwise members beyond the end of the list are left
// out.
bool ContainerReader::isSelected(const ExtractSettings& settings, size_t joined) {
  return settings.selected.empty() ||
         (joined < settings.selected.size() && settings.selected[joined]);
}

std::vector<bool> ContainerReader::wantedBlocks(const ExtractSettings& settings) const {
  // Only the blocks that hold a member to restore are decoded.
  std::vector<bool> wanted(blocks_.size(), false);
  for (size_t i = next_; i < joined_.size(); i++) {
    if (!isSelected(settings, i) || !joined_[i].broken.empty()) continue;
    for (size_t b : joined_[i].blocks) wanted[b] = true;
  }
  return wanted;
}

// Restores one member through a temporary file. It returns OK for a damaged member as well, so
// that extractAll() goes on; the damage is in damage_ by then.
Status ContainerReader::restoreMember(size_t ji, const ExtractSettings& settings, int root,
                                      FolderEntries& folders, int64_t* notRestored) {
  const Joined& j = joined_[ji];
  // The first part is at hand before anything is created for it.
  const DecodedBlock* decoded = nullptr;
  Status s = reach(j.blocks.front(), &decoded);
  if (!s.ok() || decoded == nullptr || decoded->damaged) return s;

  // A name given in the settings replaces the stored one; an empty entry keeps it. Leading slashes
  // are then stripped from either, with one notice per reader.
  std::string name = ji < settings.names.size() && !settings.names[ji].empty() ? settings.names[ji]
                                                                               : j.member.name;
  if (stripLeadingSlashes(&name) && !strippedNotice_) {
    listener_->leadingSlashesRemoved();
    strippedNotice_ = true;
  }
  // The listener gets a copy under the final name, as j.member must keep the stored one for
  // placeMember() and damage notes.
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
  // Leaving here runs the guard, so a member with a damaged part leaves no half-written file under
  // its name.
  if (!s.ok() || !sound) return s;
  // The target may have come into being since placeMember() looked, so EEXIST is reported as an
  // existing file and not as a write error.
  if (!file.commit()) return errno == EEXIST ? fileExists(name) : memberWriteFailed(name, errno);
  listener_->memberDone(Listener::Outcome::kExtracted);
  return Status::OK();
}

// Writes the parts in order and checks the whole. Damage clears *sound and still returns OK; only
// read, write and run failures are returned. The first reach() finds the block that
// restoreMember() already made current.
Status ContainerReader::writeParts(size_t ji, const std::string& name, OutputFile& file,
                                   bool* sound) {
  const Joined& j = joined_[ji];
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
  if (j.member.length > 0) listener_->progressEnd();
  if (*sound && j.split && j.member.hasCrc && whole.value() != j.member.crc) {
    noteDamage(where(j.blocks.back()) + ": member " + j.member.name +
               " does not match the checksum of the whole member");
    *sound = false;
  }
  return Status::OK();
}

}  // namespace kelvra
