// PlainReader: ArchiveReader's work on a plain archive.
//
// open() reads the archive's listing once (readPlainListing) and, unless
// it is opened for listing only, starts a PlainDecoder on it; the
// extraction calls then decode the members in order and put each where
// the caller asks. The first failure ends the archive: every call after it
// returns it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/read/open_archive.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

class FolderEntries;
class PlainDecoder;
class ListenerProgress;

class PlainReader : public OpenArchive {
 public:
  // source, listener (never null) and dictionary (may be null when
  // listingOnly) must outlive the reader.
  PlainReader(const Dictionary* dictionary, Source& source, std::string archiveName,
              Listener* listener, uint64_t memoryLimit);
  ~PlainReader() override;

  // Reads and judges the listing; options() and members() hold what was
  // read of it even when it fails.
  Status open(bool listingOnly);

  bool isContainer() const override { return false; }
  const Options& options() const override { return options_; }
  const std::vector<Member>& members() const override { return members_; }
  int workers() const override { return 1; }
  bool workersLowered() const override { return false; }
  // A plain archive's damage ends the run at once: none is gathered.
  const std::vector<std::string>& damage() const override { return noDamage_; }
  Status damageStatus() const override { return Status::OK(); }

  Status extractNext(Sink* sink) override;
  Status extractAll(const ExtractSettings& settings, int64_t* notRestored) override;
  Status test() override;

  int64_t archiveBytes() const override;
  int64_t outputBytes() const override;

 private:
  // Decodes the next member into writer (null: dropped), its progress shown
  // by `shown` (the run's listener by default); displayName names the
  // output in messages.
  Status decodeNext(SinkWriter* writer, const std::string& displayName, Listener* shown = nullptr);
  // The next member decoded unseen, to reach the one after it.
  Status skipMember();
  // The next member restored under `name`: its place made, its data written
  // and committed. *restored: something was made for it.
  Status restoreMember(const std::string& name, const ExtractSettings& settings, int root,
                       FolderEntries& folders, int64_t* notRestored, bool* restored);
  // The member's name as it is written, its leading slashes stripped (told once).
  std::string outputName(const Member& member, const ExtractSettings& settings);

  const Dictionary* dictionary_;
  Source& source_;
  std::string archiveName_;
  Listener* listener_;
  uint64_t memoryLimit_;

  Options options_;
  std::vector<Member> members_;
  std::vector<std::string> noDamage_;
  std::unique_ptr<PlainDecoder> decoder_;
  std::unique_ptr<ListenerProgress> progress_;
  size_t next_ = 0;  // the member extracted next (the decoder's)
  bool strippedNotice_ = false;
  Status failure_ = Status::OK();
};

}  // namespace kelvra
