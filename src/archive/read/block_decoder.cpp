#include "archive/read/block_decoder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "archive/read/plain_decoder.h"
#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/crc32.h"

namespace kelvra {

namespace {

// Adds what each member's progress says is decoded to `decoded` (when
// given), counting what it added; the run stops when `stop` is set.
class DecodedCount : public Progress {
 public:
  DecodedCount(std::atomic<int64_t>* decoded, const std::atomic<bool>* stop)
      : decoded_(decoded), stop_(stop) {}
  void progressBegin() override { member_ = 0; }
  void progress(int64_t done, int64_t) override {
    if (decoded_ != nullptr && done > member_) {
      decoded_->fetch_add(done - member_, std::memory_order_relaxed);
      added_ += done - member_;
      member_ = done;
    }
  }
  bool stopped() override { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
  int64_t added() const { return added_; }

 private:
  std::atomic<int64_t>* decoded_;
  const std::atomic<bool>* stop_;
  int64_t member_ = 0;  // of the member under way, what was added
  int64_t added_ = 0;   // of the block
};

void markDamaged(DecodedBlock& block, const std::string& why) {
  block.damaged = true;
  block.status = Status::corruption(why);
  block.members.clear();
}

// Damage to the block's data, as opposed to a failure of this run.
bool isDamage(const Status& s) {
  return s.code() == Status::Code::kCorruption || s.code() == Status::Code::kMalformed ||
         s.code() == Status::Code::kNotArchive;
}

// Reads and decodes the block's archive, its CRC checked: its listing into
// block, each member's bytes into block.members.
Status decodeMembers(DecodedBlock& block, const Dictionary* dictionary, uint64_t memoryLimit,
                     const std::string& archiveName, DecodedCount& count) {
  MemorySource bytes(block.archive.data(), block.archive.size());
  std::shared_ptr<const PlainListing> given = block.listing;
  if (given == nullptr) {
    auto read = std::make_shared<PlainListing>();
    Status s = readPlainListing(bytes, archiveName, dictionary, nullptr, read.get(),
                                /*inBlock=*/true);
    if (!s.ok()) return s;
    block.header = read->header;
    block.listed = read->members;
    const std::string why =
        judgeBlockListing(static_cast<uint64_t>(block.dataBytes), read->header, read->members);
    if (!why.empty()) return Status::corruption(why);
    given = std::move(read);
  }
  const PlainListing& listing = *given;
  Status s = PlainDecoder::checkMemory(listing, memoryLimit);
  if (!s.ok()) return s;
  PlainDecoder decoder;
  s = decoder.open(bytes, listing, *dictionary, archiveName, /*inBlock=*/true);
  if (!s.ok()) return s;
  decoder.setProgress(&count);
  for (const Member& m : listing.members) {
    PageBuffer decoded;
    PageSink out(&decoded);
    // The whole member at once, instead of a buffer doubling past it; the
    // frame's checked input length bounds what a damaged list may claim.
    if (m.length > 0) decoded.reserve(static_cast<size_t>(std::min(m.length, block.dataBytes)));
    SinkWriter writer(&out);
    s = decoder.decodeNext(&writer, m.name);
    if (!s.ok()) return s;
    writer.flush();
    block.members.push_back(std::move(decoded));
  }
  return Status::OK();
}

}  // namespace

void BlockDecoder::decode(DecodedBlock& block, const std::shared_ptr<const Dictionary>& dictionary,
                          uint64_t memoryLimit, const std::string& archiveName,
                          const std::atomic<bool>* stop, std::atomic<int64_t>* decoded) {
  DecodedCount count(decoded, stop);
  // However the block ends, its count comes to the data bytes of its frame.
  struct Settle {
    DecodedCount& count;
    std::atomic<int64_t>* decoded;
    int64_t dataBytes;
    ~Settle() {
      if (decoded != nullptr)
        decoded->fetch_add(dataBytes - count.added(), std::memory_order_relaxed);
    }
  } settle{count, decoded, block.dataBytes};
  block.members.clear();
  block.header = HeaderLine{};
  block.listed.clear();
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
    Status s = decodeMembers(block, dictionary.get(), memoryLimit, archiveName, count);
    if (isDamage(s)) {
      markDamaged(block, s.message());
    } else if (!s.ok()) {
      block.status = s;
      block.members.clear();
    }
  } catch (const std::bad_alloc&) {
    block.members.clear();
    block.status = Status::outOfMemory();
  } catch (const std::exception& e) {
    // Nothing may leave a worker thread: the run ends with the reason.
    block.members.clear();
    block.status = Status::internal(std::string("Cannot decode a block: ") + e.what());
  }
  // Its archive and listing are no longer needed: only the decoded bytes
  // are kept.
  block.archive.release();
  block.listing.reset();
}

BlockDecoder::BlockDecoder(std::shared_ptr<const Dictionary> dictionary, uint64_t memoryLimit,
                           int workers, std::string archiveName)
    : dictionary_(std::move(dictionary)),
      memoryLimit_(memoryLimit),
      archiveName_(std::move(archiveName)),
      pool_(workers) {}

BlockDecoder::~BlockDecoder() { pool_.stop(); }

bool BlockDecoder::give(std::unique_ptr<DecodedBlock> block) {
  DecodedBlock* b = block.get();
  inHand_.push_back(std::move(block));
  const bool given = pool_.give([this, b] {
    decode(*b, dictionary_, memoryLimit_, archiveName_, &pool_.stopping(), &decodedBytes_);
  });
  if (!given) inHand_.pop_back();
  return given;
}

std::unique_ptr<DecodedBlock> BlockDecoder::take(const std::function<bool()>& cancelled) {
  if (inHand_.empty()) return nullptr;
  while (!pool_.waitOldest(std::chrono::milliseconds(200))) {
    if ((cancelled != nullptr && cancelled()) || pool_.stopping()) {
      pool_.stop();
      return nullptr;
    }
  }
  pool_.takeOldest();
  std::unique_ptr<DecodedBlock> block = std::move(inHand_.front());
  inHand_.pop_front();
  return block;
}

}  // namespace kelvra
