#include "capi/pull_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kelvra {

namespace {

// Bytes of one chunk of decoded data, and the most chunks queued: the
// reader holds at most this much decoded data ahead of its caller.
constexpr size_t kChunkBytes = size_t{1} << 18;
constexpr size_t kMaxChunks = 4;

// How often read() asks its canceller while it waits for decoded bytes.
constexpr std::chrono::milliseconds kCancelPoll{100};

// Thrown out of the decoding when the reader is freed in the middle of a
// member, so that freeing does not wait for the member's end.
struct Stopped {};

Status notOpen() { return Status::invalidArgument("The archive's header is not read yet"); }

}  // namespace

// Collects a member's bytes into chunks and queues them for read().
class PullReader::QueueSink : public Sink {
 public:
  explicit QueueSink(PullReader* owner) : owner_(owner) {}

  bool write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      if (current_.capacity() < kChunkBytes) current_.reserve(kChunkBytes);
      const size_t take = std::min(n, kChunkBytes - current_.size());
      current_.insert(current_.end(), p, p + take);
      p += take;
      n -= take;
      if (current_.size() == kChunkBytes) queue(false);
    }
    return true;
  }

  // The member ended with its checks agreeing: everything may be read.
  void memberDone() { queue(true); }

 private:
  void queue(bool releaseAll) {
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    if (!current_.empty()) {
      owner_->changed_.wait(
          lock, [&] { return owner_->stopping_ || owner_->chunks_.size() < kMaxChunks; });
      if (owner_->stopping_) throw Stopped();
      // Every chunk before this one is released; this one only if the
      // member is complete.
      owner_->released_ = owner_->chunks_.size();
      owner_->chunks_.push_back(std::move(current_));
      current_ = std::vector<uint8_t>();
    }
    if (releaseAll) owner_->released_ = owner_->chunks_.size();
    owner_->changed_.notify_all();
  }

  PullReader* owner_;
  std::vector<uint8_t> current_;
};

// What a stream's reader writes: the bytes of the call under way apart
// from those of the calls before, which read() may take.
class PullReader::StreamSink : public Sink {
 public:
  bool write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    try {
      pending_.insert(pending_.end(), p, p + n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The call ended: its bytes may be read, or (it failed) are dropped.
  void callDone(bool ok) {
    if (ok && !pending_.empty()) {
      if (ready_.empty()) {
        ready_.swap(pending_);
      } else {
        ready_.insert(ready_.end(), pending_.begin(), pending_.end());
      }
    }
    pending_.clear();
  }

  size_t take(uint8_t* out, size_t capacity) {
    const size_t n = std::min(capacity, ready_.size() - taken_);
    if (n == 0) return 0;
    std::memcpy(out, ready_.data() + taken_, n);
    taken_ += n;
    if (taken_ == ready_.size()) {
      ready_.clear();
      taken_ = 0;
    }
    return n;
  }
  bool empty() const { return ready_.empty(); }

 private:
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> ready_;
  size_t taken_ = 0;
};

PullReader::PullReader(std::shared_ptr<const Dictionary> dictionary)
    : dictionary_(std::move(dictionary)), reader_(std::make_unique<ArchiveReader>(dictionary_)) {}

PullReader::~PullReader() {
  freeing_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status PullReader::makeStream() {
  if (dictionary_ == nullptr) return Status::invalidArgument("A stream needs the word list");
  if (!feeding_ || !input_.empty() || stream_ != nullptr) {
    return Status::invalidArgument("A stream is made before anything is fed");
  }
  try {
    streamSink_ = std::make_unique<StreamSink>();
    // The canceller is asked in the feeding thread, as the reader asks it.
    stream_ =
        std::make_unique<StreamReader>(dictionary_, *streamSink_, "(input)", &streamListener_);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
  return Status::OK();
}

Status PullReader::openFile(const std::string& path) {
  feeding_ = false;
  // A file that cannot be opened says so, rather than being "not an archive".
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Status::notFound("Cannot open " + path, std::strerror(errno));
  }
  ::close(fd);
  Status s;
  if (dictionary_ == nullptr) {
    listingOnly_ = true;
    s = reader_->openFileForListing(path);
  } else {
    s = reader_->openFile(path, &listener_);
  }
  opened_ = s.ok();
  return s;
}

Status PullReader::openBuffer(const void* data, size_t size) {
  Status s = feed(data, size);
  return s.ok() ? feedEnd() : s;
}

Status PullReader::feed(const void* data, size_t size) {
  if (!feeding_) return Status::invalidArgument("The archive's input has already ended");
  if (stream_ != nullptr) {
    Status s = stream_->write(data, size);
    streamSink_->callDone(s.ok());
    return s;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    input_.insert(input_.end(), p, p + size);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory();
  }
  return Status::OK();
}

Status PullReader::feedEnd() {
  if (!feeding_) return Status::invalidArgument("The archive's input has already ended");
  feeding_ = false;
  if (stream_ != nullptr) {
    Status s = stream_->finish();
    streamSink_->callDone(s.ok());
    streamFailure_ = s;
    return s;
  }
  if (dictionary_ == nullptr) {
    return Status::invalidArgument("An archive in memory needs the word list");
  }
  source_ = memorySource(input_.data(), input_.size());
  Status s = reader_->open(*source_, "(input)", &listener_);
  opened_ = s.ok();
  return s;
}

Status PullReader::usable() const {
  if (stream_ != nullptr) {
    return Status::invalidArgument("A stream's members are not listed or extracted");
  }
  if (!opened_) return feeding_ ? Status::OK() : notOpen();
  if (listingOnly_) {
    return Status::invalidArgument("The archive was opened for listing only");
  }
  return Status::OK();
}

void PullReader::decodeAll() {
  Status s;
  QueueSink sink(this);
  try {
    for (size_t i = 0; i < reader_->members().size() && s.ok(); i++) {
      s = reader_->extractNext(&sink);
      if (s.ok()) sink.memberDone();
    }
  } catch (const Stopped&) {
    s = Status::ioError("Stopped");
  } catch (const std::bad_alloc&) {
    s = Status::outOfMemory();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!s.ok()) {
    // What was held back stays unread.
    chunks_.resize(released_);
    failure_ = s;
  }
  finished_ = true;
  changed_.notify_all();
}

Status PullReader::read(void* buffer, size_t capacity, size_t* got) {
  *got = 0;
  if (stream_ != nullptr) {
    *got = streamSink_->take(static_cast<uint8_t*>(buffer), capacity);
    return *got == 0 && !feeding_ ? streamFailure_ : Status::OK();
  }
  Status s = usable();
  if (!s.ok() || !opened_) return s;
  if (extracted_) return Status::invalidArgument("The members were extracted already");
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { decodeAll(); });
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [&] { return released_ > 0 || finished_; };
  while (!changed_.wait_for(lock, kCancelPoll, ready)) {
    if (canceller_ == nullptr) continue;
    lock.unlock();
    const bool stop = canceller_->cancelled();
    lock.lock();
    if (stop && !ready()) return Status::cancelled();
  }
  while (*got < capacity && released_ > 0) {
    std::vector<uint8_t>& front = chunks_.front();
    const size_t take = std::min(capacity - *got, front.size() - frontTaken_);
    std::memcpy(out + *got, front.data() + frontTaken_, take);
    *got += take;
    frontTaken_ += take;
    if (frontTaken_ == front.size()) {
      chunks_.pop_front();
      released_--;
      frontTaken_ = 0;
      changed_.notify_all();
    }
  }
  if (*got == 0 && finished_) return failure_;
  return Status::OK();
}

bool PullReader::eof() const {
  if (stream_ != nullptr) return !feeding_ && streamFailure_.ok() && streamSink_->empty();
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_ && failure_.ok() && chunks_.empty();
}

void PullReader::ExtractListener::memberNotRestored(Outcome outcome, int systemError) {
  if (!owner_->extracting_ || outcome == Outcome::kExtracted) return;
  std::string line = current_ + ": " + notRestoredReason(outcome);
  if (systemError != 0) line += std::string(" (") + std::strerror(systemError) + ")";
  owner_->notRestored_.push_back(NotRestored{current_, std::move(line)});
}

Status PullReader::extract(const ExtractSettings& settings) {
  Status s = usable();
  if (!s.ok()) return s;
  if (!opened_) return notOpen();
  if (started_ || extracted_) {
    return Status::invalidArgument("The members were read or extracted already");
  }
  extracted_ = true;
  extracting_ = true;
  s = reader_->extractAll(settings);
  extracting_ = false;
  return s;
}

}  // namespace kelvra
