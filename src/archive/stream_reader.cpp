// StreamReader: an archive read from a stream, its members' bytes written
// in order as they are decoded (see kelvra.h).
//
// The bytes of a container are taken apart as they come: a frame is
// gathered and checked, then the first bytes of its block, which name its
// level: the block is taken in only when its coder, archive and members fit
// the memory limit beside the blocks in hand (the oldest are written until
// they do; a block that cannot fit alone is refused before its bytes are
// gathered). Its archive then goes to a BlockDecoder; once that holds as
// many blocks as planned, the oldest is taken back and written. The checks the frames allow
// (sequence, totals, the end frame) are made here as the frames pass. A plain archive is held until
// the stream ends, in memory up to a bound and past it in an unlinked temporary file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/block_decoder.h"
#include "archive/format.h"
#include "archive/memory_limit.h"
#include "archive/reader_parts.h"
#include "base/build_setting.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// A block frame may not announce more than this: no writer makes a block
// whose archive is twice the largest block's input.
constexpr uint64_t kMaxBlockArchive = 2 * MAX_BLOCK_BYTES;

// A plain archive is held in memory up to this much (less where the memory
// limit leaves less beside the smallest tables), then in a temporary file:
// its size is bounded by its members' and, when one is set, by the memory
// limit.
constexpr size_t kPlainMemoryBound = size_t{64} << 20;

// An unlinked file for reading and writing in $TMPDIR (/tmp when unset);
// -1 with errno set.
int unlinkedTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/kelvra-stream-XXXXXX";
  const int made = mkostemp(name.data(), O_CLOEXEC);
  if (made >= 0) unlink(name.c_str());
  return made;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The plain archive as it arrives: in memory up to a bound, then all of it
// in the temporary file; read back at any offset once it is whole.
class HeldArchive : public Source {
 public:
  HeldArchive() = default;
  ~HeldArchive() override {
    if (fd_ >= 0) close(fd_);
  }
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  void setMemoryBound(size_t bytes) { bound_ = bytes; }
  // The most it keeps, in memory and the temporary file together.
  void setKeptBound(int64_t bytes) { keptBound_ = bytes; }
  // False with errno set when the temporary file cannot be made or written
  // (EFBIG past the kept bound).
  bool append(const uint8_t* p, size_t n) {
    if (static_cast<int64_t>(n) > keptBound_ - size_) {
      errno = EFBIG;
      return false;
    }
    if (fd_ < 0 && memory_.size() + n > bound_) {
      fd_ = unlinkedTemporaryFile();
      if (fd_ < 0 || !writeAll(fd_, memory_.data(), memory_.size())) return false;
      std::vector<uint8_t>().swap(memory_);
    }
    size_ += static_cast<int64_t>(n);
    if (fd_ >= 0) return writeAll(fd_, p, n);
    // Grown as a vector grows, but not past the bound.
    const size_t needed = memory_.size() + n;
    if (needed > memory_.capacity())
      memory_.reserve(std::max(needed, std::min(2 * memory_.capacity(), bound_)));
    memory_.insert(memory_.end(), p, p + n);
    return true;
  }
  uint64_t memoryBytes() const { return memory_.capacity(); }
  void release() {
    std::vector<uint8_t>().swap(memory_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
  }

  int64_t size() const override { return size_; }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    if (offset >= size_) return 0;
    n = std::min(n, size_ - offset);
    if (fd_ < 0) {
      std::memcpy(buffer, memory_.data() + offset, static_cast<size_t>(n));
      return n;
    }
    int64_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, static_cast<uint8_t*>(buffer) + done,
                                static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  size_t bound_ = kPlainMemoryBound;
  int64_t keptBound_ = INT64_MAX;
  std::vector<uint8_t> memory_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace

struct StreamReader::Impl {
  enum class State { kStart, kPlain, kFrame, kBlock, kDone };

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
  std::vector<uint8_t> pending;  // the magic or a frame
  HeldArchive plain;             // a plain archive, from its magic on
  int64_t input = 0;             // bytes taken in
  int64_t output = 0;

  // The container: the segment being read and the block being gathered.
  size_t segment = 0;
  bool inSegment = false;  // a block frame seen, its end frame not yet
  uint64_t count = 0, archiveSum = 0, dataSum = 0;
  int64_t frameOffset = 0;
  BlockFrame frame;
  std::unique_ptr<DecodedBlock> gathering;
  bool admitted = false;  // the gathered block's room is made
  BlockCost cost;         // and what it takes

  std::unique_ptr<BlockDecoder> decoder;
  struct Given {
    size_t segment;
    uint64_t number;
    int64_t frameOffset;
    uint64_t dataBytes;
    BlockCost cost;
  };
  std::deque<Given> given;

  // The split member being written: its name, the bytes so far, their CRC.
  bool inSplit = false;
  std::string splitName;
  uint64_t splitBytes = 0;
  Crc32 splitCrc;

  Impl(std::shared_ptr<const Dictionary> d, Sink& s, std::string name)
      : dictionary(std::move(d)), sink(s), archiveName(std::move(name)) {}

  std::string where(size_t seg, uint64_t number, int64_t offset) const {
    std::string s;
    if (seg > 0) s = "container " + std::to_string(seg + 1) + ", ";
    return s + "block " + std::to_string(number + 1) + " at byte " + std::to_string(offset);
  }
  Status damaged(const std::string& place, const std::string& what) const {
    return Status(Status::Code::kCorruption,
                  "Archive " + archiveName + " is damaged: " + place + ": " + what);
  }
  // Damage found in the frames, at the block of that number or where it
  // was due: the blocks before it are written first.
  Status failAt(uint64_t number, int64_t offset, const std::string& what) {
    Status s = drain();
    if (!s.ok()) return s;
    return damaged(where(segment, number, offset), what);
  }
  Status damagedHere(const std::string& what) { return failAt(inSegment ? count : 0, input, what); }

  // The whole run's progress: the data bytes the workers decoded, of a
  // total not known before the end frame.
  void reportRun() { listener->runProgress(decoder->decodedBytes(), -1); }

  Status take(size_t bytes);
  Status takeMagic();
  Status keepFailed() const {
    return Status(Status::Code::kIOError,
                  "Cannot keep " + archiveName + " in a temporary file: " + std::strerror(errno));
  }
  Status frameIn();
  // The block's first bytes (its header line's magic and level) before the
  // rest of them.
  size_t headBytes() const {
    return static_cast<size_t>(
        std::min<uint64_t>(frame.archiveBytes, static_cast<uint64_t>(kArchiveMagicLength) + 4));
  }
  // Makes room for the block whose first bytes are in, or refuses it.
  Status admit(const BlockCost& need);
  Status blockIn();
  // Writes the oldest block given to the decoder.
  Status writeOldest();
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
  if (options.workers < 0)
    impl_->failure = Status(Status::Code::kInvalidArgument, "Workers take 0 or more");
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
    return m.failure = Status(Status::Code::kInvalidArgument, "The stream has already ended");
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    while (n > 0) {
      size_t used = 0;
      switch (m.state) {
        case Impl::State::kStart:
        case Impl::State::kFrame: {
          const size_t want =
              (m.state == Impl::State::kStart ? static_cast<size_t>(kArchiveMagicLength)
                                              : static_cast<size_t>(FRAME_BYTES)) -
              m.pending.size();
          used = std::min(want, n);
          m.pending.insert(m.pending.end(), p, p + used);
          break;
        }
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
      } else if (m.state == Impl::State::kBlock) {
        const size_t have = m.gathering->archive.size();
        if (!m.admitted && have == m.headBytes()) {
          // The level its header names; a block without the magic, which
          // will fail its checks, is taken as the least one.
          HeaderLine header;
          const std::string head(reinterpret_cast<const char*>(m.gathering->archive.data()), have);
          if (HeaderLine::hasMagic(head)) header.decodeFrom(head);
          const int level = HeaderLine::hasMagic(head) ? header.memLevel : 0;
          const uint64_t dataBytes = m.frame.dataBytes;
          s = m.admit(blockCost(level, false,
                                header.x86Mode != 0 ? static_cast<int64_t>(dataBytes) : -1, 1,
                                m.frame.archiveBytes + dataBytes));
        }
        if (s.ok() && m.admitted && have == m.frame.archiveBytes) s = m.blockIn();
      }
      if (!s.ok()) return m.failure = s;
    }
  } catch (const std::bad_alloc&) {
    return m.failure = Status(Status::Code::kOutOfMemory, "Out of memory");
  }
  return Status::OK();
}

Status StreamReader::Impl::takeMagic() {
  if (frameKindAt(pending.data(), pending.size()) != FrameKind::kNone) {
    state = State::kFrame;  // the magic is the start of the first frame
    return Status::OK();
  }
  if (std::memcmp(pending.data(), kArchiveMagic, static_cast<size_t>(kArchiveMagicLength)) != 0) {
    return notOurFormat(archiveName);
  }
  state = State::kPlain;
  // Held in memory as far as the limit leaves room beside the smallest
  // tables (the level is not known before the header).
  const uint64_t tables = memoryForLevel(0);
  plain.setMemoryBound(memoryLimit == 0        ? kPlainMemoryBound
                       : memoryLimit <= tables ? 0
                                               : static_cast<size_t>(std::min<uint64_t>(
                                                     kPlainMemoryBound, memoryLimit - tables)));
  // And no more than the limit in all, that a stream cannot fill $TMPDIR.
  if (memoryLimit != 0 && memoryLimit < static_cast<uint64_t>(INT64_MAX))
    plain.setKeptBound(static_cast<int64_t>(memoryLimit));
  const bool kept = plain.append(pending.data(), pending.size());
  pending.clear();
  return kept ? Status::OK() : keepFailed();
}

Status StreamReader::Impl::frameIn() {
  const FrameKind kind = frameKindAt(pending.data(), pending.size());
  const int64_t at = input - FRAME_BYTES;
  const uint64_t due = inSegment ? count : 0;
  if (kind == FrameKind::kEnd) {
    EndFrame e;
    Status s = e.decodeFrom(pending.data(), pending.size());
    if (!s.ok()) return failAt(due, at, s.message());
    if (!inSegment) return failAt(due, at, "end frame without blocks");
    if (e.blockCount != count || e.archiveBytes != archiveSum || e.dataBytes != dataSum) {
      return failAt(due, at, "end frame does not match the blocks before it");
    }
    inSegment = false;
    pending.clear();
    return Status::OK();
  }
  if (kind != FrameKind::kBlock) {
    if (!inSegment && pending.size() >= static_cast<size_t>(kArchiveMagicLength) &&
        std::memcmp(pending.data(), kArchiveMagic, static_cast<size_t>(kArchiveMagicLength)) == 0) {
      return failAt(due, at, kPlainAfterContainer);
    }
    return failAt(
        due, at,
        inSegment ? "no frame where one is due" : "bytes after the end frame that are no frame");
  }
  Status s = frame.decodeFrom(pending.data(), pending.size());
  if (!s.ok()) return failAt(due, at, s.message());
  if (!inSegment) {
    // A block frame after an end frame starts a container joined to the one before.
    if (at > 0) segment++;
    inSegment = true;
    count = archiveSum = dataSum = 0;
  }
  frameOffset = at;
  if (frame.index != count)
    return failAt(frame.index, at, "block out of sequence (missing, repeated or moved)");
  if (frame.archiveBytes > kMaxBlockArchive)
    return failAt(frame.index, at, "block frame with impossible lengths");
  gathering = std::make_unique<DecodedBlock>();
  gathering->archiveCrc = frame.archiveCrc;
  gathering->dataBytes = static_cast<int64_t>(frame.dataBytes);
  admitted = false;
  pending.clear();
  state = State::kBlock;
  return Status::OK();
}

Status StreamReader::Impl::admit(const BlockCost& need) {
  if (decoder == nullptr && workers == 0) {
    // The workers and blocks in flight, as the limit holds blocks like the first.
    WorkerPlan plan;
    Status s = planWorkers(askedWorkers, UINT64_MAX, need, memoryLimit, 0, &plan);
    if (!s.ok()) return s;
    workers = plan.workers;
    workersLowered = plan.lowered;
    inFlight = plan.inFlight;
    budget = BlockBudget(memoryLimit, workers);
  }
  Status s = checkNeed(need.level, need.total(), memoryLimit);
  if (!s.ok()) return s;
  while (!given.empty() && !budget.admits(need)) {
    s = writeOldest();
    if (!s.ok()) return s;
  }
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
    MemorySource bytes(gathering->archive.data(), gathering->archive.size());
    SourceReader head(&bytes, 0, static_cast<int64_t>(gathering->archive.size()));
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
      while (!given.empty() && !budget.admits(listed)) {
        s = writeOldest();
        if (!s.ok()) return s;
      }
      cost = listed;
    }
  }
  if (decoder == nullptr)
    decoder = std::make_unique<BlockDecoder>(dictionary, memoryLimit, workers, archiveName);
  count = frame.index + 1;
  archiveSum += frame.archiveBytes;
  dataSum += frame.dataBytes;
  given.push_back(Given{segment, frame.index, frameOffset, frame.dataBytes, cost});
  budget.take(cost);
  decoder->give(std::move(gathering));
  admitted = false;
  reportRun();
  state = State::kFrame;
  if (given.size() >= inFlight) return writeOldest();
  return Status::OK();
}

Status StreamReader::Impl::writeOldest() {
  const Given g = given.front();
  given.pop_front();
  if (listener->cancelled()) return Status(Status::Code::kCancelled, "Cancelled");
  std::unique_ptr<DecodedBlock> block = decoder->take([this] {
    reportRun();
    return listener->cancelled();
  });
  if (block == nullptr) return Status(Status::Code::kCancelled, "Cancelled");
  reportRun();
  budget.decoded(g.cost);
  // However it ends, its bytes go with it.
  struct Dropped {
    BlockBudget& budget;
    const BlockCost& cost;
    ~Dropped() { budget.drop(cost); }
  } dropped{budget, g.cost};
  const std::string place = where(g.segment, g.number, g.frameOffset);
  if (block->damaged) return damaged(place, block->status.message());
  if (!block->status.ok()) return block->status;
  uint64_t length = 0;
  for (const PageBuffer& bytes : block->members) length += bytes.size();
  if (length != g.dataBytes)
    return damaged(place, "its members' lengths do not add up to the length in its frame");
  // The parts of a split member follow one another in order.
  if (block->hasPart) {
    const std::string& name = block->names[0];
    if (block->part.offset == 0) {
      if (inSplit) return damaged(place, "member " + splitName + " ends without its last part");
      inSplit = true;
      splitName = name;
      splitBytes = 0;
      splitCrc = Crc32();
    } else if (!inSplit || name != splitName || block->part.offset != splitBytes) {
      return damaged(place, "the part of member " + name + " at offset " +
                                std::to_string(block->part.offset) +
                                " does not follow the part before it");
    }
  } else if (inSplit) {
    return damaged(place, "member " + splitName + " ends without its last part");
  }
  for (const PageBuffer& bytes : block->members) {
    if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) {
      return memberWriteFailed("the output", 0);
    }
    output += static_cast<int64_t>(bytes.size());
    if (inSplit) {
      splitCrc.update(bytes.data(), bytes.size());
      splitBytes += bytes.size();
    }
  }
  if (block->hasPart && block->part.last) {
    inSplit = false;
    if (splitCrc.value() != block->part.wholeCrc) {
      return damaged(place,
                     "member " + splitName + " does not match the checksum of the whole member");
    }
  }
  return Status::OK();
}

Status StreamReader::Impl::finishPlain() {
  // What the archive takes in memory counts against the limit.
  const uint64_t held = plain.memoryBytes();
  ReaderOptions options;
  options.memoryLimit = memoryLimit == 0 ? 0 : memoryLimit > held ? memoryLimit - held : 1;
  ArchiveReader reader(dictionary, options);
  Status s = reader.open(plain, archiveName);
  for (size_t i = 0; s.ok() && i < reader.members().size(); i++) s = reader.extractNext(&sink);
  output = reader.outputBytes();
  return s;
}

Status StreamReader::Impl::end() {
  switch (state) {
    case State::kStart:
      return notOurFormat(archiveName);
    case State::kPlain:
      return finishPlain();
    case State::kBlock:
      return damagedHere("container cut short in a block");
    case State::kFrame:
      if (!pending.empty()) {
        // After an end frame only another container's frame may follow.
        const int64_t at = input - static_cast<int64_t>(pending.size());
        const size_t stem = std::min(pending.size(), static_cast<size_t>(kArchiveMagicLength) - 1);
        const bool frameStart = std::memcmp(pending.data(), kArchiveMagic, stem) == 0;
        if (inSegment) return failAt(count, at, "container cut short in a frame");
        return failAt(0, at,
                      frameStart ? "container cut short in a frame"
                                 : "bytes after the end frame that are no frame");
      }
      if (inSegment) return damagedHere("container cut short: no end frame");
      {
        Status s = drain();
        if (!s.ok()) return s;
      }
      if (inSplit) {
        return damaged(where(segment, count, input),
                       "member " + splitName + " ends without its last part");
      }
      return Status::OK();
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
    s = Status(Status::Code::kOutOfMemory, "Out of memory");
  }
  m.state = Impl::State::kDone;
  m.pending.clear();
  m.pending.shrink_to_fit();
  m.plain.release();
  if (!s.ok()) m.failure = s;
  return s;
}

}  // namespace kelvra
