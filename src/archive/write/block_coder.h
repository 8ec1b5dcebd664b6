// The coding of one complete archive of today's layout: the header line and
// member list, every member through one Coder, the side stream. A plain
// archive is one such block; a container holds one per block, each coded
// by a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/files/file_io.h"
#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"
#include "transform/dictionary.h"
#include "transform/transform_state.h"

namespace kelvra {

// One member of a block, or a part of a larger member, and where its bytes
// are: the file of its name (opened by the thread that codes it), memory,
// or a source shared by the blocks of a write.
struct BlockMember {
  enum class From { kFile, kMemory, kShared };
  MemberEntry entry;           // its name and the length of these bytes
  int flags = 0;               // the probe's transform flags
  uint32_t crc = 0;            // CRC-32 of these bytes as examined
  bool hasAttributes = false;  // a file's mode and time, as examined
  MemberAttributes attributes;
  MemberType kind = MemberType::kFile;  // " -k"

  From from = From::kFile;
  std::string path;               // kFile: the file's path as given (messages name it)
  const uint8_t* data = nullptr;  // kMemory: sourceLength bytes
  Source* shared = nullptr;       // kShared: read by one thread at a time (LockedSource)
  int64_t readOffset = 0;         // where these bytes start in their source
  int64_t sourceLength = 0;       // the size of the source as examined

  bool isPart = false;  // a part of a member larger than a block (" -p")
  MemberPart part;
  int64_t wholeLength = 0;  // the whole member's length (the last part's is final)
};

// A source read by one thread at a time: a caller's Source, which need not
// be safe to read from several threads, given to several workers.
class LockedSource : public Source {
 public:
  explicit LockedSource(Source& source) : source_(source) {}
  int64_t size() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return source_.size();
  }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    std::lock_guard<std::mutex> hold(lock_);
    return source_.readAt(offset, buffer, n);
  }

 private:
  Source& source_;
  mutable std::mutex lock_;
};

// What every block of a write shares: the options and the word list.
struct BlockSettings {
  HeaderLine options;  // the coder's run settings only
  const WordList* words = nullptr;
};

// kInvalidArgument when an option is outside its range (kelvra.h), with
// what to mend; every writer asks before it writes anything.
Status checkOptions(const Options& options);

// The coder's run settings of these options (brought into their ranges).
HeaderLine codingOptions(const Options& options);

// What coding a block found of its inputs against their examination.
// Inputs are judged by their bytes: a member stands when the bytes coded
// are the bytes examined (their CRC-32 is the one in the header), whatever
// happened to the file's mode, links or times. Bytes added past the
// examined length are not coded: the member holds the length examined,
// with a warning. A member whose coded bytes are not those examined (the
// file rewritten, or shorter) fails the block.
struct BlockInputs {
  std::vector<std::string> grown;  // a warning per member that grew
  size_t changed = SIZE_MAX;       // the index of the member that failed the block,
  std::string leftOut;             // and the warning when it is left out
};

// Writes one complete archive of `members` onto out, coding with
// `modelThreads` (see Options::threads) and telling `progress` as it goes
// (kCancelled when it stops the run). A member whose bytes changed since
// it was examined fails it (kInputChanged, with its index in
// inputs->changed, the caller may code the block again without it);
// writeFailed() gives the status when out fails.
Status codeArchive(const BlockSettings& settings, const std::vector<BlockMember>& members,
                   int modelThreads, SinkWriter& out, Progress& progress,
                   const std::function<Status()>& writeFailed, BlockInputs* inputs);

// The examination of an input: its transform flags from the probe, and its
// CRC-32 with, when partBytes > 0 and it is longer, the CRC-32 of each
// partBytes-long part (the last one shorter). False when it cannot be read.
int probeMember(Source& source, const WordList& words);
// The same for the part of `length` bytes at offset (a block's part of a
// member: each part is probed on its own, as a stream's blocks are).
int probeMemberPart(Source& source, int64_t offset, int64_t length, const WordList& words);
bool crcOfMember(Source& source, int64_t length, uint64_t partBytes, uint32_t* crc,
                 std::vector<uint32_t>* partCrcs);

}  // namespace kelvra
