// A reader whose caller pulls the members' bytes, for the C interface.
//
// The archive comes from a file (read in place), from a copy of a buffer,
// or from bytes fed in pieces; or, made a stream (makeStream), from bytes
// fed in pieces and decoded as they come by the library's StreamReader, in
// the feeding thread: read() then gives what the feeding so far decoded,
// the blocks of a container as they pass their checks, a plain archive's
// bytes once its input has ended. Bytes a failing feed made are dropped.
// A stream has no member list and cannot be extracted into files.
//
// Otherwise the header is read at once (for fed bytes: when they end); the
// members are then decoded in a thread of the reader,
// one after another, into a short queue of chunks that read() empties. The
// last chunk of each member is held back until the member's checks agree,
// so a damaged member fails read() before it ends. A Listener given to
// setCanceller is asked cancelled() in the caller's thread only: while
// read() waits for bytes (every tenth of a second) and during extract().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

class PullReader {
 public:
  // dictionary may be null: the reader can then only list a file.
  explicit PullReader(std::shared_ptr<const Dictionary> dictionary);
  ~PullReader();
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

  // Before anything is fed: the input is decoded as a stream.
  Status makeStream();
  bool isStream() const { return stream_ != nullptr; }

  Status openFile(const std::string& path);
  Status openBuffer(const void* data, size_t size);
  Status feed(const void* data, size_t size);
  Status feedEnd();

  // Up to capacity bytes into buffer; *got 0 at the end, or while a fed
  // reader waits for its input to end.
  Status read(void* buffer, size_t capacity, size_t* got);
  bool eof() const;

  // Valid once the header is read (opened()).
  bool opened() const { return opened_; }
  const std::vector<Member>& members() const { return reader_->members(); }

  // Instead of read(): every member (or those selected) into files. The
  // members it did not write are listed in notRestored(), each with the
  // line the programs print of it.
  Status extract(const ExtractSettings& settings);
  struct NotRestored {
    std::string name;
    std::string line;  // "NAME: cannot create, skipping... (Permission denied)"
  };
  const std::vector<NotRestored>& notRestored() const { return notRestored_; }

  // Who may stop read() and extract() (kCancelled); nullptr: nobody.
  // read() stopped so has taken nothing, and may be called again.
  void setCanceller(Listener* canceller) { canceller_ = canceller; }

 private:
  class QueueSink;
  class StreamSink;
  // What the ArchiveReader is opened with. Cancelled while the reader is
  // being freed (so that the decoding thread of read() stops waiting for
  // blocks), and when the canceller says so while extract() runs in the
  // caller's thread; notes the members extract() does not write.
  class ExtractListener : public Listener {
   public:
    explicit ExtractListener(PullReader* owner) : owner_(owner) {}
    bool cancelled() override {
      return owner_->freeing_ || (owner_->extracting_ && owner_->canceller_ != nullptr &&
                                  owner_->canceller_->cancelled());
    }
    void memberBegin(const Member& member) override {
      if (owner_->extracting_) current_ = member.name;
    }
    void memberNotRestored(Outcome outcome, int systemError) override;

   private:
    PullReader* owner_;
    std::string current_;
  };
  // A stream's: the canceller's cancelled(), asked in the feeding thread.
  class StreamListener : public Listener {
   public:
    explicit StreamListener(const PullReader* owner) : owner_(owner) {}
    bool cancelled() override {
      return owner_->canceller_ != nullptr && owner_->canceller_->cancelled();
    }

   private:
    const PullReader* owner_;
  };
  void decodeAll();
  Status usable() const;

  std::shared_ptr<const Dictionary> dictionary_;
  Listener* canceller_ = nullptr;
  std::atomic<bool> extracting_{false};
  std::atomic<bool> freeing_{false};
  ExtractListener listener_{this};
  StreamListener streamListener_{this};
  std::unique_ptr<ArchiveReader> reader_;
  // A stream: the sink its reader writes to (the bytes decoded and not
  // read yet), the reader, and its first failure.
  std::unique_ptr<StreamSink> streamSink_;
  std::unique_ptr<StreamReader> stream_;
  Status streamFailure_;
  std::vector<uint8_t> input_;  // a buffer's copy, or the fed bytes
  std::unique_ptr<Source> source_;
  bool feeding_ = true;  // bytes may still be fed
  bool opened_ = false;
  bool listingOnly_ = false;
  bool extracted_ = false;
  bool started_ = false;  // the decoding thread runs (read() was called)
  std::vector<NotRestored> notRestored_;

  // Shared with the decoding thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> chunks_;
  size_t released_ = 0;    // leading chunks that read() may take
  size_t frontTaken_ = 0;  // bytes of the front chunk already taken
  bool finished_ = false;  // the thread is done: every member, or a failure
  bool stopping_ = false;  // the reader is being freed
  Status failure_;
  std::thread thread_;
};

}  // namespace kelvra
