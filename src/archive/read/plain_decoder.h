// PlainDecoder: the members of one archive of the plain layout, decoded in
// order.
//
// Every reader decodes through it: ArchiveReader for a plain archive, the
// block workers for each block of a container, the stream reader for a
// plain archive that came down a pipe. It is opened from the archive's
// listing, read and judged once (readPlainListing), builds the Coder and
// hands each member's bytes to a SinkWriter, checking its CRC. The Progress
// it is given is asked whether to stop as a member's bytes come out: the
// member then ends with Cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/coder.h"
#include "archive/format/format.h"
#include "archive/read/reader_parts.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// What a plain archive's framing says, read and checked without decoding.
struct PlainListing {
  HeaderLine header;
  Options options;
  std::vector<Member> members;
  int64_t mainStart = 0;  // first byte of the main stream
  int64_t streamEnd = 0;  // end of the main stream (the side stream follows)
  int64_t sideBytes = 0;  // the side stream's length (0: none)
};

// Reads the header line, the side stream and the member list of the plain
// archive that is the whole of source, and checks them against each other
// (and the word list's CRC against dictionary's, where both are known).
// listener (may be null) is told the options once the header is read.
// Damage is told as the archive's ("Archive NAME is damaged: WHAT"), or
// inBlock, as a block's: the fact alone, which the container reader puts
// after the block's place.
Status readPlainListing(Source& source, const std::string& archiveName,
                        const Dictionary* dictionary, Listener* listener, PlainListing* out,
                        bool inBlock = false);

class PlainDecoder {
 public:
  PlainDecoder() = default;
  ~PlainDecoder();
  PlainDecoder(const PlainDecoder&) = delete;
  PlainDecoder& operator=(const PlainDecoder&) = delete;

  // The memory check for the tables and x86 buffer the listed members
  // need, under `limit` (0: the physical memory).
  static Status checkMemory(const PlainListing& listing, uint64_t limit);

  // Starts decoding the archive in source that `listing` was read from
  // (the side stream is read from it here); source must outlive the
  // decoder.
  // archiveName names the archive in messages; inBlock, damage is told as
  // readPlainListing tells a block's. OutOfMemory when the tables cannot be
  // had.
  Status open(Source& source, const PlainListing& listing, const Dictionary& dictionary,
              std::string archiveName, bool inBlock = false);

  // Each member's progress goes to `progress` (may be null), which is
  // asked at each step whether the run stops.
  void setProgress(Progress* progress);

  const std::vector<Member>& members() const { return members_; }
  // The member decodeNext decodes next.
  size_t next() const { return next_; }
  // The bytes of the members decoded so far, as listed.
  int64_t outputBytes() const { return outputBytes_; }
  // Where the main decoder has read to.
  int64_t codedPosition() const { return coded_.position(); }

  // Decodes the next member into writer (null: decoded and checked,
  // written nowhere); displayName names it in a block's messages (a plain
  // archive's caller knows the member it asked for). kCorruption or
  // kMalformed for damage ("coded data damaged", "checksum mismatch"),
  // kCancelled when stopped, kOutOfMemory.
  Status decodeNext(SinkWriter* writer, const std::string& displayName);

 private:
  Status decodeMember(SinkWriter* writer, const std::string& displayName);
  // "Archive NAME is damaged: WHAT", or WHAT alone in a block: Corruption.
  Status damaged(const std::string& what) const;

  std::string archiveName_;
  bool inBlock_ = false;
  HeaderLine header_;
  std::vector<Member> members_;
  std::unique_ptr<Coder> coder_;
  SourceReader coded_;
  int64_t streamEnd_ = 0;
  size_t next_ = 0;
  int64_t outputBytes_ = 0;
};

}  // namespace kelvra
