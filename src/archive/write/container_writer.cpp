#include "archive/write/container_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "archive/engine/memory_limit.h"
#include "archive/engine/ordered_pool.h"
#include "archive/format/format.h"
#include "base/crc32.h"
#include "predictor/predictor.h"

namespace kelvra {

namespace {

// The longest the calling thread waits between two looks at the Listener.
constexpr std::chrono::milliseconds kListenerInterval{100};

struct Slot {
  std::unique_ptr<BlockJob> job;
  bool done = false;  // coded (under the writer's lock)
  Status status;
  PageBuffer archive;  // empty when every member was left out
  std::vector<std::pair<int64_t, int64_t>> coded;  // main and side bytes per member
  int64_t progress = 0;                            // input bytes coded
  // What its inputs were found to be (BlockInputs), for the Listener: the
  // warnings, the members left out and their bytes.
  std::vector<std::string> warnings;
  size_t changes = 0;
  size_t leftOut = 0;
  int64_t leftOutBytes = 0;
};

}  // namespace

struct ContainerWriter::Impl {
  Impl(const BlockSettings& s, int w, size_t n, Sink& k, Listener* l, std::function<Status()> f,
       int64_t t)
      : settings(s),
        inFlight(std::max<size_t>(1, n)),
        sink(k),
        listener(l),
        writeFailed(std::move(f)),
        runTotal(t),
        pool(w) {}

  BlockSettings settings;
  size_t inFlight;  // blocks given to the pool and not yet written, at most
  Sink& sink;
  Listener* listener;
  std::function<Status()> writeFailed;
  int64_t runTotal;

  // The blocks given to the pool and not yet written, in order; what their
  // workers report of them is under lock.
  std::mutex lock;
  std::deque<std::unique_ptr<Slot>> slots;
  uint64_t queued = 0;
  bool failed = false;  // a block failed (not by being stopped)
  int64_t writtenData = 0;

  // The caller's side.
  Status broken;
  EndFrame end;
  int64_t written = 0;
  int64_t lastProgress = -1;
  int64_t partMain = 0;
  int64_t partSide = 0;
  size_t changes = 0;  // inputs told changed
  size_t leftOut = 0;
  int64_t leftOutBytes = 0;

  class SlotProgress;
  void code(Slot& slot);
  Status pump(bool wait);
  Status writeBlock(Slot& slot);
  void stopAll();
  Status failure();

  // Last, so that its workers are joined before the slots they code go.
  OrderedPool pool;
};

// A worker's progress goes to its slot, for the caller; the pool's stop
// stops it.
class ContainerWriter::Impl::SlotProgress : public Progress {
 public:
  SlotProgress(ContainerWriter::Impl& w, Slot& slot) : w_(w), slot_(slot) {}
  void memberBegin(const std::string&, int64_t length) override { current_ = length; }
  void progress(int64_t done, int64_t total) override {
    report(before_ + (total > 0 ? current_ * done / total : 0));
  }
  bool stopped() override { return w_.pool.stopping().load(std::memory_order_relaxed); }
  void memberCoded(int64_t mainBytes, int64_t sideBytes) override {
    slot_.coded.emplace_back(mainBytes, sideBytes);
    before_ += current_;
    report(before_);
  }

 private:
  void report(int64_t bytes) {
    {
      std::lock_guard<std::mutex> hold(w_.lock);
      slot_.progress = bytes;
    }
    w_.pool.wake();
  }

  ContainerWriter::Impl& w_;
  Slot& slot_;
  int64_t before_ = 0;
  int64_t current_ = 0;
};

void ContainerWriter::Impl::code(Slot& slot) {
  PageBuffer archive;
  // Its room taken at once for each coding: pages are touched only as the
  // archive grows, and it is not copied as it would be growing from small.
  uint64_t nameBytes = 0;
  for (const BlockMember& m : slot.job->members) nameBytes += m.entry.name.size();
  const size_t room = static_cast<size_t>(codedBlockBound(
      static_cast<uint64_t>(slot.job->dataBytes), slot.job->members.size(), nameBytes));
  // Memory takes every write (or throws bad_alloc, caught below).
  auto memoryFailed = [] { return Status::outOfMemory(); };
  std::vector<BlockMember>& members = slot.job->members;
  Status s;
  BlockInputs inputs;
  std::vector<std::string> leftOutWarnings;
  for (;;) {
    if (pool.stopping().load()) {
      s = Status::cancelled();
      break;
    }
    archive = PageBuffer();
    try {
      archive.reserve(room);
    } catch (const std::bad_alloc&) {
      // Grown as it comes, then.
    }
    slot.coded.clear();
    PageSink memory(&archive);
    SinkWriter out(&memory);
    SlotProgress progress(*this, slot);
    // Nothing may leave the worker's thread: running out of memory is the
    // block's failure.
    try {
      s = codeArchive(settings, members, 1, out, progress, memoryFailed, &inputs);
    } catch (const std::bad_alloc&) {
      s = Status::outOfMemory();
    }
    // A whole member whose bytes changed is left out and the block coded
    // again without it; a part cannot be (the member's other parts are in
    // other blocks), so that fails the write.
    if (s.code() != Status::Code::kInputChanged || inputs.changed >= members.size() ||
        members[inputs.changed].isPart) {
      break;
    }
    leftOutWarnings.push_back(inputs.leftOut);
    slot.leftOut++;
    slot.leftOutBytes += members[inputs.changed].entry.length;
    slot.job->dataBytes -= members[inputs.changed].entry.length;
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(inputs.changed));
    if (members.empty()) {
      archive = PageBuffer();
      slot.coded.clear();
      s = Status::OK();
      break;
    }
  }
  slot.job->bytes.release();
  // What is told: the members left out, then those of the block as written
  // that grew.
  slot.warnings = std::move(leftOutWarnings);
  if (s.ok()) slot.warnings.insert(slot.warnings.end(), inputs.grown.begin(), inputs.grown.end());
  {
    std::lock_guard<std::mutex> hold(lock);
    slot.archive = std::move(archive);
    slot.status = s;
    slot.done = true;
    slot.progress = slot.job->dataBytes;
    if (!s.ok() && s.code() != Status::Code::kCancelled) failed = true;
  }
}

void ContainerWriter::Impl::stopAll() { pool.stop(); }

// After stopAll: the failure of the earliest block that failed.
Status ContainerWriter::Impl::failure() {
  for (const std::unique_ptr<Slot>& slot : slots) {
    if (slot->done && !slot->status.ok() && slot->status.code() != Status::Code::kCancelled) {
      return slot->status;
    }
  }
  return Status::cancelled();
}

Status ContainerWriter::Impl::pump(bool wait) {
  if (wait && !slots.empty()) pool.waitOldest(kListenerInterval);
  std::vector<std::unique_ptr<Slot>> ready;
  // The blocks coded at the front, in order.
  while (!slots.empty() && pool.waitOldest(std::chrono::milliseconds(0))) {
    pool.takeOldest();
    ready.push_back(std::move(slots.front()));
    slots.pop_front();
  }
  bool blockFailed;
  int64_t progress;
  {
    std::lock_guard<std::mutex> hold(lock);
    blockFailed = failed;
    for (const std::unique_ptr<Slot>& slot : ready) writtenData += slot->job->dataBytes;
    progress = writtenData;
    for (const std::unique_ptr<Slot>& slot : slots) progress += slot->progress;
  }
  if (blockFailed) {
    stopAll();
    // The earliest block that failed may be among those just taken.
    for (const std::unique_ptr<Slot>& slot : ready) {
      if (!slot->status.ok() && slot->status.code() != Status::Code::kCancelled)
        return slot->status;
    }
    return failure();
  }
  for (std::unique_ptr<Slot>& slot : ready) {
    Status s = writeBlock(*slot);
    if (!s.ok()) {
      stopAll();
      return s;
    }
  }
  if (progress != lastProgress) {
    listener->runProgress(progress, runTotal);
    lastProgress = progress;
  }
  if (listener->cancelled()) {
    stopAll();
    return Status::cancelled();
  }
  return Status::OK();
}

Status ContainerWriter::Impl::writeBlock(Slot& slot) {
  for (const std::string& warning : slot.warnings) listener->inputChanged(warning);
  changes += slot.warnings.size();
  leftOut += slot.leftOut;
  leftOutBytes += slot.leftOutBytes;
  if (slot.job->members.empty()) return Status::OK();  // every member left out
  BlockFrame frame;
  frame.index = end.blockCount;
  frame.archiveBytes = slot.archive.size();
  frame.dataBytes = static_cast<uint64_t>(slot.job->dataBytes);
  frame.archiveCrc = Crc32::of(slot.archive.data(), slot.archive.size());
  std::string text;
  frame.encodeTo(&text);
  if (!sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
      !sink.write(slot.archive.data(), slot.archive.size())) {
    return writeFailed();
  }
  written += static_cast<int64_t>(text.size() + slot.archive.size());
  end.blockCount++;
  end.archiveBytes += frame.archiveBytes;
  end.dataBytes += frame.dataBytes;
  const std::vector<BlockMember>& members = slot.job->members;
  for (size_t i = 0; i < members.size() && i < slot.coded.size(); i++) {
    const BlockMember& m = members[i];
    if (!m.isPart) {
      listener->memberBegin(Member{m.entry.name, m.entry.length});
      listener->memberCoded(slot.coded[i].first, slot.coded[i].second);
      continue;
    }
    partMain += slot.coded[i].first;
    partSide += slot.coded[i].second;
    if (m.part.last) {
      listener->memberBegin(Member{m.entry.name, m.wholeLength});
      listener->memberCoded(partMain, partSide);
      partMain = partSide = 0;
    }
  }
  return Status::OK();
}

ContainerWriter::ContainerWriter(const BlockSettings& settings, int workers, size_t inFlight,
                                 Sink& sink, Listener* listener,
                                 std::function<Status()> writeFailed, int64_t runTotal)
    : impl_(std::make_unique<Impl>(settings, workers, inFlight, sink, listener,
                                   std::move(writeFailed), runTotal)) {}

ContainerWriter::~ContainerWriter() { impl_->stopAll(); }

int64_t ContainerWriter::written() const { return impl_->written; }
uint64_t ContainerWriter::blocks() const { return impl_->queued; }
uint64_t ContainerWriter::blocksWritten() const { return impl_->end.blockCount; }
size_t ContainerWriter::inputsChanged() const { return impl_->changes; }
size_t ContainerWriter::membersLeftOut() const { return impl_->leftOut; }
int64_t ContainerWriter::leftOutBytes() const { return impl_->leftOutBytes; }

Status ContainerWriter::add(std::unique_ptr<BlockJob> job) {
  Impl& w = *impl_;
  if (!w.broken.ok()) return w.broken;
  Status s = w.listener->cancelled() ? Status::cancelled() : Status::OK();
  while (s.ok() && w.pool.inHand() >= w.inFlight) s = w.pump(true);
  if (s.ok()) {
    auto slot = std::make_unique<Slot>();
    slot->job = std::move(job);
    Slot* coded = slot.get();
    w.slots.push_back(std::move(slot));
    w.queued++;
    if (!w.pool.give([&w, coded] { w.code(*coded); })) {
      s = Status::outOfMemory("Cannot start a thread");
    } else {
      s = w.pump(false);
    }
  }
  if (!s.ok()) {
    w.stopAll();
    w.broken = s;
  }
  return s;
}

Status ContainerWriter::finish() {
  Impl& w = *impl_;
  if (!w.broken.ok()) return w.broken;
  Status s;
  while (s.ok() && !w.slots.empty()) s = w.pump(true);
  if (s.ok()) {
    std::string text;
    w.end.encodeTo(&text);
    if (!w.sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
      s = w.writeFailed();
    } else {
      w.written += static_cast<int64_t>(text.size());
    }
  }
  w.stopAll();
  if (!s.ok()) w.broken = s;
  return s;
}

}  // namespace kelvra
