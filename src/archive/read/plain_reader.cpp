/*
 * Takes the members of a plain archive out one by one, into files, into a sink, or nowhere when
 * they are only checked. Opening reads the listing, checks the memory needed and starts one
 * decoder; the extraction calls then all pass through decodeNext, which moves next_ on with that
 * decoder. They need an open that succeeded without listingOnly, since they use the decoder and
 * progress_ without a null check. A failed decode is kept in failure_ and ends later calls.
 */
#include "archive/read/plain_reader.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "archive/engine/listener_bridge.h"
#include "archive/files/member_place.h"
#include "archive/files/output_file.h"
#include "archive/files/stored_names.h"
#include "archive/read/plain_decoder.h"
#include "archive/read/reader_parts.h"

namespace kelvra {

PlainReader::PlainReader(const Dictionary* dictionary, Source& source, std::string archiveName,
                         Listener* listener, uint64_t memoryLimit)
    : dictionary_(dictionary),
      source_(source),
      archiveName_(std::move(archiveName)),
      listener_(listener),
      memoryLimit_(memoryLimit) {}

PlainReader::~PlainReader() = default;

Status PlainReader::open(bool listingOnly) {
  PlainListing listing;
  Status s = readPlainListing(source_, archiveName_, dictionary_, listener_, &listing);
  options_ = listing.options;
  members_ = listing.members;
  if (!s.ok() || listingOnly) return failure_ = s;
  s = PlainDecoder::checkMemory(listing, memoryLimit_);
  if (!s.ok()) return failure_ = s;
  decoder_ = std::make_unique<PlainDecoder>();
  s = decoder_->open(source_, listing, *dictionary_, archiveName_);
  if (!s.ok()) {
    // Dropped so that archiveBytes and outputBytes give 0 after a failed open.
    decoder_.reset();
    return failure_ = s;
  }
  int64_t runTotal = 0;
  for (const Member& m : members_) runTotal += m.length;
  progress_ = std::make_unique<ListenerProgress>(listener_, runTotal);
  decoder_->setProgress(progress_.get());
  next_ = 0;
  return Status::OK();
}

int64_t PlainReader::archiveBytes() const {
  return decoder_ != nullptr ? decoder_->codedPosition() : 0;
}

int64_t PlainReader::outputBytes() const {
  return decoder_ != nullptr ? decoder_->outputBytes() : 0;
}

// Cancellation is asked of the run's listener even when another one is shown the progress. The
// decoder's output count so far is where this member starts in the run: after members of 100 and
// 50 bytes, the third starts at 150.
Status PlainReader::decodeNext(SinkWriter* writer, const std::string& displayName,
                               Listener* shown) {
  if (listener_->cancelled()) return Status::cancelled();
  progress_->readingMember(decoder_->outputBytes(), members_[next_].length,
                           shown != nullptr ? shown : listener_);
  Status s = decoder_->decodeNext(writer, displayName);
  // Taken over on failure too, so next_ does not part from the decoder's own position.
  next_ = decoder_->next();
  return s;
}

Status PlainReader::skipMember() {
  Listener unseen;
  return decodeNext(nullptr, members_[next_].name, &unseen);
}

// A name given by the caller wins; a list too short for this member, or an empty entry in it,
// leaves the archive's name. Leading slashes are stripped from either.
std::string PlainReader::outputName(const Member& member, const ExtractSettings& settings) {
  std::string name = next_ < settings.names.size() && !settings.names[next_].empty()
                         ? settings.names[next_]
                         : member.name;
  if (stripLeadingSlashes(&name) && !strippedNotice_) {
    listener_->leadingSlashesRemoved();
    strippedNotice_ = true;
  }
  return name;
}

Status PlainReader::restoreMember(const std::string& name, const ExtractSettings& settings,
                                  int root, FolderEntries& folders, int64_t* notRestored,
                                  bool* restored) {
  const Member& member = members_[next_];
  OutputFile file;
  const MemberPlace place =
      placeMember(member, name, settings, root, folders, file, listener_, notRestored);
  // Returned before any decoding, so the decoder still stands at this member.
  if (place == MemberPlace::kExists) return fileExists(name);
  const bool created = place == MemberPlace::kFile;
  *restored = created || place == MemberPlace::kFolder;
  // Decoded whatever became of its place: the next member follows it.
  std::unique_ptr<SinkWriter> writer;
  // The writer is declared after file, so it is destroyed before the file it points to.
  if (created) writer = std::make_unique<SinkWriter>(&file);
  Status s = decodeNext(writer.get(), name);
  if (created) {
    // The flush comes before the commit, as bytes still buffered in the writer would otherwise
    // miss the committed file.
    if (s.ok() && !writer->flush()) s = memberWriteFailed(name, file.error());
    if (s.ok() && !file.commit())
      s = errno == EEXIST ? fileExists(name) : memberWriteFailed(name, errno);
    file.abandon();
  }
  return s;
}

Status PlainReader::extractNext(Sink* sink) {
  if (!failure_.ok()) return failure_;
  if (next_ >= members_.size()) {
    return Status::invalidArgument("No member is left to extract");
  }
  const Member& member = members_[next_];
  listener_->memberBegin(member);
  std::unique_ptr<SinkWriter> writer;
  if (sink != nullptr) writer = std::make_unique<SinkWriter>(sink);
  Status s = decodeNext(writer.get(), member.name);
  // No errno is taken from a caller's sink: 0 selects the general "write error" wording.
  if (s.ok() && writer != nullptr && !writer->flush()) s = memberWriteFailed(member.name, 0);
  if (!s.ok()) failure_ = s;
  return s;
}

Status PlainReader::test() {
  if (!failure_.ok()) return failure_;
  while (next_ < members_.size()) {
    const Member& member = members_[next_];
    listener_->memberBegin(member);
    Status s = decodeNext(nullptr, member.name);
    if (!s.ok()) return failure_ = s;
    listener_->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

Status PlainReader::extractAll(const ExtractSettings& settings, int64_t* notRestored) {
  if (!failure_.ok()) return failure_;
  ExtractionFolder folder;
  Status opened = folder.open(settings.folder);
  if (!opened.ok()) return opened;
  FolderEntries folders(folder.fd());
  while (next_ < members_.size()) {
    const Member& member = members_[next_];
    // An empty selection takes every member; with a shorter one, members past its end are left
    // out: {false, true} over three members restores only the second.
    const bool selected =
        settings.selected.empty() || (next_ < settings.selected.size() && settings.selected[next_]);
    if (!selected) {
      Status s = skipMember();
      if (!s.ok()) return failure_ = s;
      continue;
    }
    const std::string name = outputName(member, settings);
    listener_->memberBegin(Member{name, member.length});
    bool restored = false;
    Status s = restoreMember(name, settings, folder.fd(), folders, notRestored, &restored);
    if (!s.ok()) return failure_ = s;
    // A member for which nothing was made gets memberBegin but no memberDone here.
    if (restored) listener_->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

}  // namespace kelvra
