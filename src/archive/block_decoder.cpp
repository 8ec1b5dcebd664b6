#include "archive/block_decoder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "archive/format.h"
#include "base/build_setting.h"
#include "base/crc32.h"

namespace kelvra {

namespace {

// Thrown through the decoder from its progress calls once the run stops,
// so that a worker drops its block at once instead of decoding it to the end.
struct DecodeStopped {};

// It also adds what each member's progress says is decoded to `decoded`
// (when given), counting what it added.
class StopListener : public Listener {
 public:
  StopListener(const std::atomic<bool>* stop, std::atomic<int64_t>* decoded)
      : stop_(stop), decoded_(decoded) {}
  void progressBegin() override { member_ = 0; }
  void progress(int64_t done, int64_t) override {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw DecodeStopped{};
    if (decoded_ != nullptr && done > member_) {
      decoded_->fetch_add(done - member_, std::memory_order_relaxed);
      added_ += done - member_;
      member_ = done;
    }
  }
  int64_t added() const { return added_; }

 private:
  const std::atomic<bool>* stop_;
  std::atomic<int64_t>* decoded_;
  int64_t member_ = 0;  // of the member under way, what was added
  int64_t added_ = 0;   // of the block
};

// The message of a status as one line: without its leading and trailing
// line ends.
std::string reasonOf(const Status& s) {
  std::string m = s.message();
  while (!m.empty() && (m.front() == '\n' || m.front() == '\r')) m.erase(m.begin());
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  for (char& c : m) {
    if (c == '\n') c = ' ';
  }
  return m;
}

// A member's decoded bytes, kept in a buffer of their own.
class BufferSink : public Sink {
 public:
  bool write(const void* data, size_t n) override {
    bytes.append(data, n);
    return true;
  }
  PageBuffer bytes;
};

void markDamaged(DecodedBlock& block, const std::string& why) {
  block.damaged = true;
  block.status = Status(Status::Code::kCorruption, why);
  block.members.clear();
  block.names.clear();
}

// Damage to the block's data, as opposed to a failure of this run.
bool isDamage(const Status& s) {
  return s.code() == Status::Code::kCorruption || s.code() == Status::Code::kMalformed ||
         s.code() == Status::Code::kNotArchive;
}

}  // namespace

void BlockDecoder::decode(DecodedBlock& block, const std::shared_ptr<const Dictionary>& dictionary,
                          uint64_t memoryLimit, const std::string& archiveName,
                          const std::atomic<bool>* stop, std::atomic<int64_t>* decoded) {
  StopListener listener(stop, decoded);
  // However the block ends, its count comes to the data bytes of its frame.
  struct Settle {
    StopListener& listener;
    std::atomic<int64_t>* decoded;
    int64_t dataBytes;
    ~Settle() {
      if (decoded != nullptr)
        decoded->fetch_add(dataBytes - listener.added(), std::memory_order_relaxed);
    }
  } settle{listener, decoded, block.dataBytes};
  block.members.clear();
  block.damaged = false;
  block.status = Status::OK();
  if (Crc32::of(block.archive.data(), block.archive.size()) != block.archiveCrc) {
    markDamaged(block, "its bytes do not match the checksum in its frame");
    return;
  }
  // A block is a plain archive; a frame in its place would be read as a
  // container inside a container.
  const size_t start = std::min(block.archive.size(), static_cast<size_t>(kArchiveMagicLength));
  if (!HeaderLine::hasMagic(
          std::string(reinterpret_cast<const char*>(block.archive.data()), start))) {
    markDamaged(block, "it is not an archive");
    return;
  }
  try {
    ReaderOptions options;
    options.memoryLimit = memoryLimit;
    ArchiveReader reader(dictionary, options);
    std::unique_ptr<Source> source = memorySource(block.archive.data(), block.archive.size());
    Status s = reader.open(*source, archiveName, &listener);
    if (s.ok()) {
      // The part option, which the reader has no call for.
      std::string line;
      MemorySource bytes(block.archive.data(), block.archive.size());
      SourceReader head(&bytes, 0, static_cast<int64_t>(block.archive.size()));
      readHeaderLine(head, &line);
      HeaderLine header;
      header.decodeFrom(line);
      block.hasPart = header.hasPart && !header.partMalformed;
      block.part = header.part;
      if (header.hasPart && (header.partMalformed || reader.members().size() != 1)) {
        s = Status(Status::Code::kCorruption, "its member-part option is malformed");
      }
      for (const Member& m : reader.members()) block.names.push_back(m.name);
    }
    for (size_t i = 0; s.ok() && i < reader.members().size(); i++) {
      BufferSink out;
      // The whole member at once, instead of a buffer doubling past it; the
      // frame's checked input length bounds what a damaged list may claim.
      const int64_t length = reader.members()[i].length;
      if (length > 0) out.bytes.reserve(static_cast<size_t>(std::min(length, block.dataBytes)));
      s = reader.extractNext(&out);
      if (s.ok()) block.members.push_back(std::move(out.bytes));
    }
    if (!s.ok()) {
      if (isDamage(s)) {
        markDamaged(block, reasonOf(s));
      } else {
        block.status = s;
        block.members.clear();
      }
    }
  } catch (const DecodeStopped&) {
    block.members.clear();
    block.status = Status(Status::Code::kCancelled, "stopped");
  } catch (const std::bad_alloc&) {
    block.members.clear();
    block.status = Status(Status::Code::kOutOfMemory, "Out of memory");
  } catch (const std::exception& e) {
    // Nothing may leave a worker thread: the run ends with the reason.
    block.members.clear();
    block.status =
        Status(Status::Code::kInternal, std::string("Cannot decode a block: ") + e.what());
  }
  // Its archive is no longer needed: only the decoded bytes are kept.
  block.archive.release();
}

BlockDecoder::BlockDecoder(std::shared_ptr<const Dictionary> dictionary, uint64_t memoryLimit,
                           int workers, std::string archiveName)
    : dictionary_(std::move(dictionary)),
      memoryLimit_(memoryLimit),
      archiveName_(std::move(archiveName)) {
  if (workers < 1) workers = 1;
  for (int i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

BlockDecoder::~BlockDecoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BlockDecoder::give(std::unique_ptr<DecodedBlock> block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(given_++, std::move(block));
  }
  ready_.notify_one();
}

std::unique_ptr<DecodedBlock> BlockDecoder::take(const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ == given_) return nullptr;
  const auto decoded = [&] { return finished_.count(taken_) != 0; };
  if (cancelled == nullptr) {
    done_.wait(lock, decoded);
  } else {
    while (!done_.wait_for(lock, std::chrono::milliseconds(200), decoded)) {
      lock.unlock();
      const bool stop = cancelled();
      lock.lock();
      if (stop) {
        stop_ = true;
        ready_.notify_all();
        return nullptr;
      }
    }
  }
  auto it = finished_.find(taken_);
  std::unique_ptr<DecodedBlock> block = std::move(it->second);
  finished_.erase(it);
  taken_++;
  return block;
}

void BlockDecoder::work() {
  for (;;) {
    std::pair<uint64_t, std::unique_ptr<DecodedBlock>> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    decode(*job.second, dictionary_, memoryLimit_, archiveName_, &stop_, &decodedBytes_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_[job.first] = std::move(job.second);
    }
    done_.notify_all();
  }
}

}  // namespace kelvra
