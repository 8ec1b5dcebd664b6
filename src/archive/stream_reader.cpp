// StreamReader: an archive read from a stream, its members' bytes written
// in order as they are decoded (see kelvra.h).
//
// The bytes of a container are taken apart as they come: a frame is
// gathered and checked, then its block's archive, which goes to a
// BlockDecoder; once that holds as many blocks as it may, the oldest is
// taken back and written. The frames pass a FrameScanner and the blocks'
// members a SplitJoiner, as the seekable reader's do; the first damage ends
// the run, the blocks before it written. A plain archive is held
// until the stream ends, in memory up to a bound and past it in an
// unlinked temporary file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/block_decoder.h"
#include "archive/block_workers.h"
#include "archive/container_scan.h"
#include "archive/format.h"
#include "archive/held_bytes.h"
#include "archive/listener_bridge.h"
#include "archive/plain_decoder.h"
#include "archive/reader_parts.h"
#include "base/build_setting.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"
#include "predictor/predictor.h"

namespace kelvra {

namespace {

// Blocks handed to the decoder and not yet written, per worker.
constexpr size_t kBlocksPerWorker = 2;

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

  State state = State::kStart;
  Status failure;
  std::vector<uint8_t> pending;  // the magic or a frame
  HeldBytes plain;             // a plain archive, from its magic on
  int64_t input = 0;             // bytes taken in
  int64_t output = 0;

  // The container: its frames so far, the block being gathered.
  FrameScanner scanner;
  BlockFrame frame;
  std::unique_ptr<DecodedBlock> gathering;

  std::unique_ptr<BlockDecoder> decoder;
  struct Given {
    BlockPlace place;
    BlockFrame frame;
  };
  std::deque<Given> given;
  size_t blocksWritten = 0;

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
    return Status(Status::Code::kIOError,
                  "Cannot keep " + archiveName + " in a temporary file: " + std::strerror(errno));
  }
  Status frameIn();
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
          used = std::min(static_cast<size_t>(m.frame.archiveBytes - a.size()), n);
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
      } else if (m.state == Impl::State::kBlock &&
                 m.gathering->archive.size() == m.frame.archiveBytes) {
        s = m.blockIn();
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
  plain.setMemoryBound(memoryLimit == 0        ? HELD_MEMORY_BOUND
                       : memoryLimit <= tables ? 0
                                               : static_cast<size_t>(std::min<uint64_t>(
                                                     HELD_MEMORY_BOUND, memoryLimit - tables)));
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
      return Status(Status::Code::kInternal, "frame scan lost its place");
  }
  frame = scanner.block();
  gathering = std::make_unique<DecodedBlock>();
  gathering->archiveCrc = frame.archiveCrc;
  gathering->dataBytes = static_cast<int64_t>(frame.dataBytes);
  state = State::kBlock;
  return Status::OK();
}

Status StreamReader::Impl::blockIn() {
  if (decoder == nullptr) {
    // The workers, as many as the memory limit allows for the tables of the
    // first block's level.
    std::string line;
    MemorySource bytes(gathering->archive.data(), gathering->archive.size());
    SourceReader head(&bytes, 0, static_cast<int64_t>(gathering->archive.size()));
    readHeaderLine(head, &line);
    HeaderLine header;
    header.decodeFrom(line);
    const uint64_t perWorker = Predictor::tableBytes(header.memLevel);
    workers = blockWorkers(askedWorkers, SIZE_MAX, perWorker, memoryLimit, &workersLowered);
    decoder = std::make_unique<BlockDecoder>(dictionary, memoryLimit, workers, archiveName);
  }
  if (!decoder->give(std::move(gathering)))
    return Status(Status::Code::kOutOfMemory, "Cannot start a thread");
  given.push_back(Given{scanner.blockPlace(), frame});
  reportRun();
  state = State::kFrame;
  if (decoder->inHand() >= kBlocksPerWorker * static_cast<size_t>(workers)) return writeOldest();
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
  if (block->damaged) return damagedNow(ScanProblem{g.place, block->status.message()});
  if (!block->status.ok()) return block->status;
  // The worker judged the block's listing against its frame.
  const HeaderLine& header = block->header;
  joiner.forgetClosed();
  const std::vector<size_t> joined =
      joiner.soundBlock(blocksWritten++, g.place, header, block->listed);
  Status s = joinerVerdict();
  if (!s.ok()) return s;
  if (!header.hasPart) {
    for (const PageBuffer& bytes : block->members) {
      if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) {
        return memberWriteFailed("the output", 0);
      }
      output += static_cast<int64_t>(bytes.size());
    }
    return Status::OK();
  }
  if (header.part.offset == 0) {
    split.release();
    splitCrc = Crc32();
  }
  const PageBuffer& bytes = block->members.front();
  splitCrc.update(bytes.data(), bytes.size());
  if (!split.append(bytes.data(), bytes.size())) return keepFailed();
  if (!header.part.last) return Status::OK();
  if (splitCrc.value() != header.part.wholeCrc) {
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
  SourceBridge source(plain);
  PlainListing listing;
  Status s = readPlainListing(source, archiveName, dictionary.get(), nullptr, &listing);
  // What the archive takes in memory counts against the limit.
  const uint64_t held = plain.memoryBytes();
  if (s.ok()) {
    s = PlainDecoder::checkMemory(
        listing, memoryLimit == 0 ? 0 : memoryLimit > held ? memoryLimit - held : 1);
  }
  PlainDecoder members;
  if (s.ok()) s = members.open(source, listing, *dictionary, archiveName);
  SinkBridge bridge(sink);
  for (size_t i = 0; s.ok() && i < members.members().size(); i++) {
    SinkWriter writer(&bridge);
    s = members.decodeNext(&writer, members.members()[i].name);
    if (s.ok() && !writer.flush()) s = memberWriteFailed(members.members()[i].name, 0);
  }
  output = members.outputBytes();
  return s;
}

Status StreamReader::Impl::end() {
  switch (state) {
    case State::kStart:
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
    s = Status(Status::Code::kOutOfMemory, "Out of memory");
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
