// StreamWriter: one member pushed in pieces. The first block is held until
// a byte beyond it comes: an input that ends within it is coded as one
// archive, exactly as ArchiveWriter codes it; from then on every full block
// is coded by the workers as a part of the member, the last one when the
// stream ends.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "archive/engine/dictionary_rep.h"
#include "archive/engine/listener_bridge.h"
#include "archive/engine/memory_limit.h"
#include "archive/format/format.h"
#include "archive/write/block_coder.h"
#include "archive/write/container_writer.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"
#include "predictor/predictor.h"

namespace kelvra {

namespace {

Status streamWriteFailed() {
  return Status::ioError("Cannot write archive (output): write error; archive removed");
}

}  // namespace

struct StreamWriter::Impl {
  Impl(const Options& o, std::shared_ptr<const Dictionary> d, Sink& s, std::string n, Listener* l)
      : options(o),
        settings(codingOptions(o)),
        dictionary(std::move(d)),
        sink(s),
        name(std::move(n)),
        listener(l != nullptr ? l : &quiet) {}

  Options options;
  HeaderLine settings;
  std::shared_ptr<const Dictionary> dictionary;
  Sink& sink;
  std::string name;
  Listener quiet;
  Listener* listener;

  bool begun = false;
  bool finished = false;
  Status broken;
  PageBuffer buffer;  // the block being filled
  Crc32 whole;
  int64_t input = 0;
  int64_t partOffset = 0;  // where the buffer starts in the stream
  std::unique_ptr<ContainerWriter> container;
  int64_t archiveBytes = 0;
  int workers = 1;
  // The most the block being filled may hold: what the limit leaves beside
  // the smallest coder.
  uint64_t bufferLimit = UINT64_MAX;

  Status begin();
  // The status of a buffer that would pass bufferLimit at `bytes`.
  Status bufferOverLimit(uint64_t bytes) const;
  Status submit(bool last, bool isPart);
  Status codeAlone();
  BlockSettings blockSettings() const { return BlockSettings{settings, &wordsOf(*dictionary)}; }
};

Status StreamWriter::Impl::begin() {
  if (begun) return Status::OK();
  begun = true;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 && byte != 9) {
      return Status::notFound("Name with control characters, skipping: " + name);
    }
  }
  const Status checked = checkOptions(options);
  if (!checked.ok()) return checked;
  const BlockCost least = blockCost(settings.memLevel, false, -1, 1, 0);
  const Status fits = checkNeed(settings.memLevel, least.coder, options.memoryLimit);
  if (fits.ok()) bufferLimit = effectiveMemoryLimit(options.memoryLimit) - least.coder;
  return fits;
}

Status StreamWriter::Impl::bufferOverLimit(uint64_t bytes) const {
  return checkNeed(settings.memLevel, blockCost(settings.memLevel, false, -1, 1, bytes).total(),
                   options.memoryLimit);
}

// The buffer as the next block: a part of the member, or the member whole.
Status StreamWriter::Impl::submit(bool last, bool isPart) {
  if (container == nullptr) {
    // Each block in flight holds its input and its coded archive; the
    // caller's side fills the next one meanwhile, and the stream's last
    // block alone may have the fax image's length.
    const uint64_t block = options.blockSize > 0 ? options.blockSize : buffer.size();
    const int64_t length = static_cast<int64_t>(block);
    const BlockCost cost = blockCost(settings.memLevel, length == LENGTH_FAX_IMAGE,
                                     usesX86Filter(settings.x86Mode, length) ? length : -1, 1,
                                     block + codedBlockBound(block, 1, name.size()));
    const uint64_t reserved =
        block + (length > LENGTH_FAX_IMAGE ? Predictor::faxModelBytes(settings.memLevel) : 0);
    WorkerPlan plan;
    Status fits =
        planWorkers(options.threads, UINT64_MAX, cost, options.memoryLimit, reserved, &plan);
    if (!fits.ok()) return fits;
    workers = plan.workers;
    if (plan.lowered)
      listener->workersLimited(plan.asked, plan.workers, plan.eachBytes, plan.limitBytes);
    container = std::make_unique<ContainerWriter>(blockSettings(), workers, plan.inFlight, sink,
                                                  listener, streamWriteFailed, -1);
  }
  auto job = std::make_unique<BlockJob>();
  job->bytes = std::move(buffer);
  const int64_t length = static_cast<int64_t>(job->bytes.size());
  job->dataBytes = length;
  BlockMember m;
  m.entry.name = name;
  m.entry.length = length;
  MemorySource source(job->bytes.data(), job->bytes.size());
  m.flags = probeMember(source, wordsOf(*dictionary));
  m.crc = Crc32::of(job->bytes.data(), job->bytes.size());
  m.from = BlockMember::From::kMemory;
  m.data = job->bytes.data();
  m.sourceLength = length;
  m.isPart = isPart;
  m.part.offset = static_cast<uint64_t>(partOffset);
  m.part.last = last;
  m.part.wholeCrc = last ? whole.value() : 0;
  m.wholeLength = last ? input : 0;
  job->members.push_back(std::move(m));
  partOffset += length;
  return container->add(std::move(job));
}

// An input that ended within its first block: one archive, as ArchiveWriter
// writes it of a member without mode or time.
Status StreamWriter::Impl::codeAlone() {
  if (listener->cancelled()) return Status::cancelled();
  BlockMember m;
  m.entry.name = name;
  m.entry.length = input;
  MemorySource source(buffer.data(), buffer.size());
  m.flags = probeMember(source, wordsOf(*dictionary));
  m.crc = whole.value();
  m.from = BlockMember::From::kMemory;
  m.data = buffer.data();
  m.sourceLength = input;
  m.wholeLength = input;
  const int modelThreads = options.threads == 0 ? defaultThreads() : std::max(1, options.threads);
  // The archive goes to the sink as it is coded; the input is held.
  const BlockCost cost =
      blockCost(settings.memLevel, input == LENGTH_FAX_IMAGE,
                usesX86Filter(settings.x86Mode, input) ? input : -1, modelThreads, buffer.size());
  Status fits = checkNeed(settings.memLevel, cost.total(), options.memoryLimit);
  if (!fits.ok()) return fits;
  SinkWriter out(&sink);
  ListenerProgress progress(listener, input);
  Status s =
      codeArchive(blockSettings(), {m}, modelThreads, out, progress, streamWriteFailed, nullptr);
  archiveBytes = out.written();
  return s;
}

StreamWriter::StreamWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary,
                           Sink& sink, std::string memberName, Listener* listener)
    : impl_(std::make_unique<Impl>(options, std::move(dictionary), sink, std::move(memberName),
                                   listener)) {}

StreamWriter::~StreamWriter() = default;

Status StreamWriter::write(const void* data, size_t n) {
  Impl& w = *impl_;
  if (!w.broken.ok()) return w.broken;
  if (w.finished) return Status::invalidArgument("Stream already finished");
  Status s = w.begin();
  const uint64_t block = w.options.blockSize;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    while (s.ok() && n > 0) {
      if (block > 0 && w.buffer.size() == block) {
        // More follows the full block: it is a part, not the last.
        s = w.submit(/*last=*/false, /*isPart=*/true);
        continue;
      }
      const size_t take =
          block > 0 ? std::min<size_t>(n, static_cast<size_t>(block) - w.buffer.size()) : n;
      if (block == 0 && w.buffer.size() + take > static_cast<uint64_t>(MAX_MEMBER_LENGTH)) {
        s = Status::invalidArgument("Input too large for one block (2 GB or more): " + w.name);
        break;
      }
      if (w.buffer.size() + take > w.bufferLimit) {
        s = w.bufferOverLimit(w.buffer.size() + take);
        break;
      }
      if (block > 0 && w.buffer.size() + take > w.buffer.capacity()) {
        // A block of mapped pages is taken whole at once (its pages are
        // touched only as it fills, and it is never copied); a smaller one
        // grows as a vector grows, but never beyond one block.
        w.buffer.reserve(static_cast<size_t>(
            block >= PageBuffer::kMapFrom
                ? block
                : std::min<uint64_t>(
                      block, std::max<uint64_t>(2 * w.buffer.capacity(), w.buffer.size() + take))));
      }
      w.buffer.append(p, take);
      w.whole.update(p, take);
      w.input += static_cast<int64_t>(take);
      p += take;
      n -= take;
    }
  } catch (const std::bad_alloc&) {
    s = Status::outOfMemory();
  }
  if (!s.ok()) w.broken = s;
  return s;
}

Status StreamWriter::finish() {
  Impl& w = *impl_;
  if (!w.broken.ok()) return w.broken;
  if (w.finished) return Status::invalidArgument("Stream already finished");
  w.finished = true;
  Status s = w.begin();
  try {
    if (s.ok() && w.container == nullptr && !w.options.alwaysContainer) {
      s = w.codeAlone();
    } else if (s.ok()) {
      s = w.submit(/*last=*/true, /*isPart=*/w.container != nullptr);
      if (s.ok()) s = w.container->finish();
      w.archiveBytes = w.container->written();
    }
  } catch (const std::bad_alloc&) {
    s = Status::outOfMemory();
  }
  if (!s.ok()) w.broken = s;
  return s;
}

int64_t StreamWriter::archiveBytes() const {
  const Impl& w = *impl_;
  return w.container != nullptr ? w.container->written() : w.archiveBytes;
}
int64_t StreamWriter::inputBytes() const { return impl_->input; }
int StreamWriter::workers() const { return impl_->workers; }

}  // namespace kelvra
