// StreamReader: an archive read from a stream, its members' bytes written
// in order as they are decoded (see kelvra.h).
//
// The bytes of a container are taken apart as they come: a frame is
// gathered and checked, then the first bytes of its block, which name its
// level: the block is taken in only when its coder, archive and members fit
// the memory limit beside the blocks in hand (the oldest are written until
// they do; a block that cannot fit alone is refused before its bytes are
// gathered). Its archive then goes to a BlockDecoder; once that holds as
// many blocks as planned, the oldest is taken back and written. The frames pass a FrameScanner and
// the blocks' members a SplitJoiner, as the seekable reader's do; the first damage ends the run,
// the blocks before it written. A plain archive is held until the stream ends, in memory up to a
// bound and past it in an unlinked temporary file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/engine/listener_bridge.h"
#include "archive/engine/memory_limit.h"
#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "archive/format/reference_format.h"
#include "archive/read/block_decoder.h"
#include "archive/read/plain_decoder.h"
#include "archive/read/reader_parts.h"
#include "base/build_setting.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"

namespace kelvra {

struct StreamReader::Impl {
  // kFirstFrame, kSkip, kConfirm: the input starts with no frame and no
  // plain archive; it may be a container whose first frame's magic is
  // damaged (ContainerIndex::startsDamaged): that frame is gathered, its
  // block passed over and the frame after it gathered to tell.
  enum class State { kStart, kPlain, kFrame, kBlock, kFirstFrame, kSkip, kConfirm, kDone };

  std::shared_ptr<const Dictionary> dictionary;
  Sink& sink;
  Listener quiet;
  Listener* listener = &quiet;
  std::string archiveName;
  uint64_t memoryLimit = 0;
  int askedWorkers = 0;
  int workers = 0;
  bool workersLowered = false;
  size_t inFlight = 1;  // blocks given to the decoder and gathered, at most
  BlockBudget budget;

  State state = State::kStart;
  Status failure;
  std::vector<uint8_t> pending;     // the magic or a frame
  std::vector<uint8_t> firstFrame;  // a first frame whose magic is damaged
  uint64_t skipLeft = 0;            // of its block, the bytes still to pass over
  HeldBytes plain;                  // a plain archive, from its magic on
  int64_t input = 0;                // bytes taken in
  int64_t output = 0;

  // The container: its frames so far, the block being gathered.
  FrameScanner scanner;
  BlockFrame frame;
  std::unique_ptr<DecodedBlock> gathering;
  bool admitted = false;  // the gathered block's room is made
  BlockCost cost;         // and what it takes

  std::unique_ptr<BlockDecoder> decoder;
  struct Given {
    BlockPlace place;
    BlockFrame frame;
    BlockCost cost;
    bool segmentStart = false;  // the first block of its segment
  };
  std::deque<Given> given;
  size_t blocksWritten = 0;
  // The output of the segment being written, for references; the memory
  // its window takes, kept out of the blocks' budget.
  SegmentOutput segmentOutput;
  uint64_t windowReserved = 0;

  // The members of the blocks written; of a split member, its bytes so far
  // and their CRC: held until the last part's whole-member CRC agrees.
  SplitJoiner joiner;
  HeldBytes split;
  Crc32 splitCrc;

  Impl(std::shared_ptr<const Dictionary> d, Sink& s, std::string name)
      : dictionary(std::move(d)), sink(s), archiveName(std::move(name)) {}

  // The first damage found: the blocks before it are written first.
  Status damaged(const ScanProblem& p) {
    Status s = drain();
    if (!s.ok()) return s;
    return damagedNow(p);
  }
  // The same, without writing what is in hand.
  Status damagedNow(const ScanProblem& p) const {
    DamageList damage;
    damage.add(placeText(p.place, scanner.segments()) + ": " + p.what);
    return damage.status(archiveName);
  }
  // The first problem the scanner found, if any.
  Status scannerVerdict() {
    std::vector<ScanProblem> found = scanner.takeProblems();
    return found.empty() ? Status::OK() : damaged(found.front());
  }
  Status joinerVerdict() {
    std::vector<ScanProblem> found = joiner.takeProblems();
    return found.empty() ? Status::OK() : damagedNow(found.front());
  }

  // The whole run's progress: the data bytes the workers decoded, of a
  // total not known before the end frame.
  void reportRun() { listener->runProgress(decoder->decodedBytes(), -1); }

  Status take(size_t bytes);
  Status takeMagic();
  Status keepFailed() const {
    return Status::ioError("Cannot keep " + archiveName +
                           " in a temporary file: " + std::strerror(errno));
  }
  Status frameIn();
  // The first frame, when it is no frame by its magic; the frame after its block.
  Status damagedFirstFrameIn();
  Status confirmIn();
  // The block's first bytes (its header line's magic and level, after its
  // reference section when it has one) before the rest of them.
  size_t headBytes() const {
    uint64_t want = static_cast<uint64_t>(kArchiveMagicLength) + 4;
    if (gathering->references) {
      const size_t have = gathering->archive.size();
      want = REFERENCE_SECTION_HEAD_BYTES;
      if (have >= want) want += sectionBytesClaimed();
    }
    return static_cast<size_t>(std::min<uint64_t>(frame.archiveBytes, want));
  }
  // What the reference section's head says of its length (bounded), and
  // of the window; 0 before the head is in or when it is no section's.
  uint64_t sectionBytesClaimed() const {
    const PageBuffer& a = gathering->archive;
    if (a.size() < static_cast<size_t>(REFERENCE_SECTION_HEAD_BYTES)) return 0;
    return referenceSectionBytesClaimed(a.data());
  }
  uint64_t sectionWindow() const {
    const PageBuffer& a = gathering->archive;
    if (a.size() < static_cast<size_t>(REFERENCE_SECTION_HEAD_BYTES)) return 0;
    return referenceWindowClaimed(a.data());
  }
  // Makes room for the block whose first bytes are in, or refuses it.
  Status admit(const BlockCost& need);
  // Room for a block of cost `need` beside the blocks in hand and the split
  // member held: the oldest blocks are written until they fit; where the
  // block and the held bytes do not fit alone, those go to their file.
  Status makeRoom(const BlockCost& need) {
    while (!given.empty() && !budget.admits(besides(need, split))) {
      Status s = writeOldest();
      if (!s.ok()) return s;
    }
    if (split.memoryBytes() > 0 &&
        !checkNeed(need.level, besides(need, split).total(), memoryLimit).ok() && !split.spill()) {
      return keepFailed();
    }
    return Status::OK();
  }
  Status blockIn();
  // Writes the oldest block given to the decoder.
  Status writeOldest();
  // Writes the blocks at the head whose decoding is done, without waiting.
  Status writeDecoded() {
    while (!given.empty() && decoder->oldestDone()) {
      Status s = writeOldest();
      if (!s.ok()) return s;
    }
    return Status::OK();
  }
  Status drain() {
    while (!given.empty()) {
      Status s = writeOldest();
      if (!s.ok()) return s;
    }
    return Status::OK();
  }
  Status finishPlain();
  Status end();
};

StreamReader::StreamReader(std::shared_ptr<const Dictionary> dictionary, Sink& sink,
                           const std::string& archiveName, Listener* listener,
                           const ReaderOptions& options)
    : impl_(std::make_unique<Impl>(std::move(dictionary), sink, archiveName)) {
  if (listener != nullptr) impl_->listener = listener;
  impl_->memoryLimit = options.memoryLimit;
  impl_->askedWorkers = options.workers;
  if (options.workers < 0) impl_->failure = Status::invalidArgument("Workers take 0 or more");
  if (options.memoryLimit != 0)
    impl_->split.setMemoryBound(std::min<uint64_t>(HeldBytes::kMemoryBound, options.memoryLimit));
}

StreamReader::~StreamReader() = default;

int StreamReader::workers() const { return impl_->workers; }
bool StreamReader::workersLowered() const { return impl_->workersLowered; }
int64_t StreamReader::inputBytes() const { return impl_->input; }
int64_t StreamReader::outputBytes() const { return impl_->output; }

Status StreamReader::write(const void* data, size_t n) {
  Impl& m = *impl_;
  if (!m.failure.ok()) return m.failure;
  if (m.state == Impl::State::kDone) {
    return m.failure = Status::invalidArgument("The stream has already ended");
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    while (n > 0) {
      size_t used = 0;
      switch (m.state) {
        case Impl::State::kStart:
        case Impl::State::kFrame:
        case Impl::State::kFirstFrame:
        case Impl::State::kConfirm: {
          const size_t want =
              (m.state == Impl::State::kStart ? static_cast<size_t>(kArchiveMagicLength)
                                              : static_cast<size_t>(FRAME_BYTES)) -
              m.pending.size();
          used = std::min(want, n);
          m.pending.insert(m.pending.end(), p, p + used);
          break;
        }
        case Impl::State::kSkip:
          used = static_cast<size_t>(std::min<uint64_t>(m.skipLeft, n));
          m.skipLeft -= used;
          break;
        case Impl::State::kPlain:
          used = n;
          if (!m.plain.append(p, used)) return m.failure = m.keepFailed();
          break;
        case Impl::State::kBlock: {
          PageBuffer& a = m.gathering->archive;
          const size_t until =
              m.admitted ? static_cast<size_t>(m.frame.archiveBytes) : m.headBytes();
          used = std::min(until - a.size(), n);
          a.append(p, used);
          break;
        }
        case Impl::State::kDone:
          break;
      }
      p += used;
      n -= used;
      m.input += static_cast<int64_t>(used);
      Status s = Status::OK();
      if (m.state == Impl::State::kStart &&
          m.pending.size() == static_cast<size_t>(kArchiveMagicLength)) {
        s = m.takeMagic();
      } else if (m.state == Impl::State::kFrame &&
                 m.pending.size() == static_cast<size_t>(FRAME_BYTES)) {
        s = m.frameIn();
      } else if (m.state == Impl::State::kFirstFrame &&
                 m.pending.size() == static_cast<size_t>(FRAME_BYTES)) {
        s = m.damagedFirstFrameIn();
      } else if (m.state == Impl::State::kSkip && m.skipLeft == 0) {
        m.state = Impl::State::kConfirm;
      } else if (m.state == Impl::State::kConfirm &&
                 m.pending.size() == static_cast<size_t>(FRAME_BYTES)) {
        s = m.confirmIn();
      } else if (m.state == Impl::State::kBlock) {
        const size_t have = m.gathering->archive.size();
        if (!m.admitted && have == m.headBytes()) {
          // The level its header names; a block without the magic, which
          // will fail its checks, is taken as the least one.
          HeaderLine header;
          const size_t at = m.gathering->references
                                ? static_cast<size_t>(std::min<uint64_t>(m.sectionBytesClaimed(), have))
                                : 0;
          const std::string head(reinterpret_cast<const char*>(m.gathering->archive.data()) + at,
                                 have - at);
          if (HeaderLine::hasMagic(head)) header.decodeFrom(head);
          const int level = HeaderLine::hasMagic(head) ? header.memLevel : 0;
          const uint64_t dataBytes = m.frame.dataBytes;
          // A block with references holds its residual and its real bytes while it is filled.
          const uint64_t filling = m.gathering->references ? dataBytes : 0;
          s = m.admit(blockCost(level, false,
                                header.x86Mode != 0 ? static_cast<int64_t>(dataBytes) : -1, 1,
                                m.frame.archiveBytes + dataBytes + filling));
        }
        if (s.ok() && m.admitted && have == m.frame.archiveBytes) s = m.blockIn();
      }
      if (!s.ok()) return m.failure = s;
    }
    Status s = m.writeDecoded();
    if (!s.ok()) return m.failure = s;
  } catch (const std::bad_alloc&) {
    return m.failure = Status::outOfMemory();
  }
  return Status::OK();
}

Status StreamReader::Impl::takeMagic() {
  if (frameKindAt(pending.data(), pending.size()) != FrameKind::kNone) {
    state = State::kFrame;  // the magic is the start of the first frame
    return Status::OK();
  }
  if (std::memcmp(pending.data(), kArchiveMagic, static_cast<size_t>(kArchiveMagicLength)) != 0) {
    if (!BlockFrame::magicNearly(pending.data(), pending.size())) return notOurFormat(archiveName);
    state = State::kFirstFrame;
    return Status::OK();
  }
  state = State::kPlain;
  // Held in memory as far as the limit leaves room beside the smallest
  // tables (the level is not known before the header).
  plain.setMemoryBound(HeldBytes::memoryBoundUnder(memoryLimit, memoryForLevel(0)));
  // And no more than the limit in all.
  plain.setKeptBound(HeldBytes::keptBoundUnder(memoryLimit));
  const bool kept = plain.append(pending.data(), pending.size());
  pending.clear();
  return kept ? Status::OK() : keepFailed();
}

Status StreamReader::Impl::frameIn() {
  const int64_t at = input - FRAME_BYTES;
  const FrameScanner::Next next = scanner.frame(pending.data(), pending.size(), at, -1);
  pending.clear();
  Status s = scannerVerdict();
  if (!s.ok()) return s;
  switch (next) {
    case FrameScanner::Next::kBlock:
      break;
    case FrameScanner::Next::kFrame:
      return Status::OK();
    case FrameScanner::Next::kSearch:
    case FrameScanner::Next::kStop:
      // Always with a problem, which ended the run above.
      return Status::internal("frame scan lost its place");
  }
  frame = scanner.block();
  gathering = std::make_unique<DecodedBlock>();
  gathering->archiveCrc = frame.archiveCrc;
  gathering->references = (frame.flags & REFERENCES_FRAME_FLAG) != 0;
  gathering->dataBytes = static_cast<int64_t>(frame.dataBytes);
  admitted = false;
  state = State::kBlock;
  return Status::OK();
}

Status StreamReader::Impl::damagedFirstFrameIn() {
  BlockFrame first;
  if (!first.decodeWithMagicRestored(pending.data(), pending.size()) || first.index != 0 ||
      first.archiveBytes > MAX_BLOCK_ARCHIVE_BYTES) {
    return notOurFormat(archiveName);
  }
  firstFrame.swap(pending);
  pending.clear();
  skipLeft = first.archiveBytes;
  state = skipLeft > 0 ? State::kSkip : State::kConfirm;
  return Status::OK();
}

Status StreamReader::Impl::confirmIn() {
  if (!FrameScanner::isSoundFrame(pending.data(), pending.size())) return notOurFormat(archiveName);
  // A container after all: its first block is lost, which ends the stream.
  scanner.frame(firstFrame.data(), firstFrame.size(), 0, -1);
  pending.clear();
  return scannerVerdict();
}

Status StreamReader::Impl::admit(const BlockCost& need) {
  // The first block of a segment with references says how much output it
  // holds: the window, beside the blocks.
  const uint64_t window =
      frame.index == 0 && gathering->references ? OutputWindow::memoryBytes(sectionWindow()) : 0;
  if (decoder == nullptr && workers == 0) {
    // The workers and blocks in flight, as the limit holds blocks like the first.
    WorkerPlan plan;
    Status s = planWorkers(askedWorkers, UINT64_MAX, need, memoryLimit, window, &plan);
    if (!s.ok()) return s;
    workers = plan.workers;
    workersLowered = plan.lowered;
    inFlight = plan.inFlight;
    windowReserved = window;
    const uint64_t limit = effectiveMemoryLimit(memoryLimit);
    budget = BlockBudget(limit > window ? limit - window : 1, workers);
  }
  Status s = checkNeed(need.level, need.total() + std::max(window, windowReserved), memoryLimit);
  if (s.ok() && gathering->references && sectionWindow() > windowReserved) {
    // A window larger than the one counted so far: held from here on,
    // beside the blocks in hand.
    const uint64_t extra = OutputWindow::memoryBytes(sectionWindow()) - windowReserved;
    BlockCost withWindow = need;
    withWindow.held += extra;
    s = checkNeed(need.level, withWindow.total(), memoryLimit);
    while (s.ok() && !given.empty() && !budget.admits(withWindow)) s = writeOldest();
    if (s.ok()) {
      budget.take(BlockCost{need.level, 0, extra});
      budget.decoded(BlockCost{});
      windowReserved += extra;
    }
  }
  if (!s.ok()) return s;
  s = makeRoom(need);
  if (!s.ok()) return s;
  cost = need;
  admitted = true;
  // Its pages are touched only as its bytes come.
  gathering->archive.reserve(static_cast<size_t>(frame.archiveBytes));
  return Status::OK();
}

Status StreamReader::Impl::blockIn() {
  {
    // What its header and member list say: the image model, the x86
    // filter's buffers of its largest member.
    const size_t at = gathering->references
                          ? static_cast<size_t>(std::min<uint64_t>(sectionBytesClaimed(),
                                                                   gathering->archive.size()))
                          : 0;
    MemorySource bytes(gathering->archive.data() + at, gathering->archive.size() - at);
    SourceReader head(&bytes, 0, static_cast<int64_t>(gathering->archive.size() - at));
    std::string line;
    readHeaderLine(head, &line);
    if (HeaderLine::hasMagic(line)) {
      HeaderLine header;
      header.decodeFrom(line);
      MemberList list;
      list.decodeFrom(head);
      bool fax = false;
      int64_t largestFiltered = -1;
      const int64_t dataBytes = static_cast<int64_t>(frame.dataBytes);
      for (const MemberEntry& e : list.members) {
        // A damaged list may claim more than the frame's checked length.
        const int64_t length = std::min(e.length, dataBytes);
        fax = fax || length == LENGTH_FAX_IMAGE;
        if (usesX86Filter(header.x86Mode, length))
          largestFiltered = std::max(largestFiltered, length);
      }
      const BlockCost listed = blockCost(header.memLevel, fax, largestFiltered, 1, cost.held);
      Status s = checkNeed(listed.level, listed.total(), memoryLimit);
      if (!s.ok()) return s;
      s = makeRoom(listed);
      if (!s.ok()) return s;
      cost = listed;
    }
  }
  const bool segmentStart = frame.index == 0;
  if (decoder == nullptr)
    decoder = std::make_unique<BlockDecoder>(dictionary, memoryLimit, workers, archiveName);
  if (!decoder->give(std::move(gathering))) return Status::outOfMemory("Cannot start a thread");
  given.push_back(Given{scanner.blockPlace(), frame, cost, segmentStart});
  budget.take(cost);
  admitted = false;
  reportRun();
  state = State::kFrame;
  if (given.size() >= inFlight) return writeOldest();
  return Status::OK();
}

Status StreamReader::Impl::writeOldest() {
  const Given g = given.front();
  given.pop_front();
  if (listener->cancelled()) return Status::cancelled();
  std::unique_ptr<DecodedBlock> block = decoder->take([this] {
    reportRun();
    return listener->cancelled();
  });
  if (block == nullptr) return Status::cancelled();
  reportRun();
  budget.decoded(g.cost);
  // However it ends, its bytes go with it.
  struct Dropped {
    BlockBudget& budget;
    const BlockCost& cost;
    ~Dropped() { budget.drop(cost); }
  } dropped{budget, g.cost};
  if (g.segmentStart) segmentOutput.begin();
  if (block->damaged) return damagedNow(ScanProblem{g.place, block->status.message()});
  if (!block->status.ok()) return block->status;
  Status filled = segmentOutput.pass(*block, g.frame.dataBytes);
  if (!filled.ok()) return damagedNow(ScanProblem{g.place, filled.message()});
  // The worker judged the block's listing against its frame.
  const HeaderLine& header = block->header;
  joiner.forgetClosed();
  const std::vector<size_t> joined =
      joiner.soundBlock(blocksWritten++, g.place, header, block->listed);
  Status s = joinerVerdict();
  if (!s.ok()) return s;
  const MemberPart* part = header.blockPart();
  if (part == nullptr) {
    for (const PageBuffer& bytes : block->members) {
      if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) {
        return memberWriteFailed("the output", 0);
      }
      output += static_cast<int64_t>(bytes.size());
    }
    return Status::OK();
  }
  if (part->offset == 0) {
    split.release();
    splitCrc = Crc32();
  }
  const PageBuffer& bytes = block->members.front();
  splitCrc.update(bytes.data(), bytes.size());
  if (!split.append(bytes.data(), bytes.size())) return keepFailed();
  if (!part->last) return Status::OK();
  if (splitCrc.value() != part->wholeCrc) {
    split.release();
    joiner.wholeCrcMismatch(joined.front(), g.place);
    return joinerVerdict();
  }
  bool sinkFailed = false;
  const bool copied = split.copyTo(sink, &sinkFailed);
  const int64_t held = split.size();
  split.release();
  if (!copied) return sinkFailed ? memberWriteFailed("the output", 0) : keepFailed();
  output += held;
  return Status::OK();
}

Status StreamReader::Impl::finishPlain() {
  PlainListing listing;
  Status s = readPlainListing(plain, archiveName, dictionary.get(), nullptr, &listing);
  // What the archive takes in memory counts against the limit.
  const uint64_t held = plain.memoryBytes();
  if (s.ok()) {
    s = PlainDecoder::checkMemory(listing, HeldBytes::limitLeft(memoryLimit, held));
  }
  PlainDecoder members;
  if (s.ok()) s = members.open(plain, listing, *dictionary, archiveName);
  for (size_t i = 0; s.ok() && i < members.members().size(); i++) {
    SinkWriter writer(&sink);
    s = members.decodeNext(&writer, members.members()[i].name);
    if (s.ok() && !writer.flush()) s = memberWriteFailed(members.members()[i].name, 0);
  }
  output = members.outputBytes();
  return s;
}

Status StreamReader::Impl::end() {
  switch (state) {
    case State::kStart:
    case State::kFirstFrame:
    case State::kSkip:
    case State::kConfirm:
      return notOurFormat(archiveName);
    case State::kPlain:
      return finishPlain();
    case State::kBlock:
      scanner.blockCutShort();
      return scannerVerdict();
    case State::kFrame: {
      if (!pending.empty()) {
        scanner.frame(pending.data(), pending.size(), input - static_cast<int64_t>(pending.size()),
                      static_cast<int64_t>(pending.size()));
        return scannerVerdict();
      }
      scanner.end(input);
      Status s = scannerVerdict();
      if (s.ok()) s = drain();
      if (!s.ok()) return s;
      joiner.end();
      return joinerVerdict();
    }
    case State::kDone:
      break;
  }
  return Status::OK();
}

Status StreamReader::finish() {
  Impl& m = *impl_;
  if (!m.failure.ok()) return m.failure;
  if (m.state == Impl::State::kDone) return Status::OK();
  Status s;
  try {
    s = m.end();
  } catch (const std::bad_alloc&) {
    s = Status::outOfMemory();
  }
  m.state = Impl::State::kDone;
  m.pending.clear();
  m.pending.shrink_to_fit();
  m.plain.release();
  m.split.release();
  if (!s.ok()) m.failure = s;
  return s;
}

}  // namespace kelvra
