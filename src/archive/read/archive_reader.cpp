// ArchiveReader: opens the archive, chooses its reader by its first bytes
// (a PlainReader for a plain archive, a ContainerReader for a block
// container) and passes every call on to it.
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/listener_bridge.h"
#include "archive/files/file_io.h"
#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "archive/read/container_reader.h"
#include "archive/read/open_archive.h"
#include "archive/read/plain_reader.h"
#include "archive/read/reader_parts.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// Callers write plain kelvra:: names, while the inline namespace's name becomes part of the linked
// symbol.
inline namespace KELVRA_ABI_NAMESPACE {
// False as well for a path that cannot be opened or is no regular file.
bool isContainerWithDamagedStart(const std::string& path) {
  std::unique_ptr<FileSource> file = FileSource::open(path);
  return file != nullptr && file->isRegular() && ContainerIndex::startsDamaged(*file, file->size());
}
}  // namespace KELVRA_ABI_NAMESPACE

// The state behind the public class. An open call picks the reader and leaves its result in
// failure; extraction and testing go on to the reader only while failure is OK, and the plain
// queries need only archive to be set.
struct ArchiveReader::Impl {
  std::shared_ptr<const Dictionary> dictionary;
  uint64_t memoryLimit = 0;
  int workers = 0;
  // Stands in when the caller gives no listener, so listener is not null. Since listener points
  // into this object, a copied or moved Impl would point at the old one.
  Listener quiet;
  Listener* listener = &quiet;
  // Set by openFile alone. It is declared before archive and so destroyed after it, as the reader
  // is given a reference to this file.
  std::unique_ptr<FileSource> ownedFile;
  // Either ownedFile or the caller's own source, which must then outlive the reading.
  Source* source = nullptr;
  std::string archiveName;
  bool listingOnly = false;

  // The reader of the archive opened (null before open, or when the source
  // could not be had).
  std::unique_ptr<OpenArchive> archive;
  int64_t notRestored = 0;
  // Starts as an error, so extracting or testing before any open gets this answer instead of
  // reaching a null archive.
  Status failure = Status::invalidArgument("No archive is open");
  // What an archive not opened answers.
  Options noOptions;
  std::vector<Member> noMembers;
  std::vector<std::string> noDamage;

  Status open();
  // A container starts with a frame; anything else is read as a plain
  // archive, exactly as before containers existed.
  bool startsWithFrame() const;
};

ArchiveReader::ArchiveReader(std::shared_ptr<const Dictionary> dictionary,
                             const ReaderOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->dictionary = std::move(dictionary);
  impl_->memoryLimit = options.memoryLimit;
  impl_->workers = options.workers;
}

ArchiveReader::~ArchiveReader() = default;

const Options& ArchiveReader::options() const {
  return impl_->archive != nullptr ? impl_->archive->options() : impl_->noOptions;
}
const std::vector<Member>& ArchiveReader::members() const {
  return impl_->archive != nullptr ? impl_->archive->members() : impl_->noMembers;
}
int64_t ArchiveReader::archiveBytes() const {
  return impl_->archive != nullptr ? impl_->archive->archiveBytes() : 0;
}
int64_t ArchiveReader::outputBytes() const {
  return impl_->archive != nullptr ? impl_->archive->outputBytes() : 0;
}
bool ArchiveReader::isContainer() const {
  return impl_->archive != nullptr && impl_->archive->isContainer();
}
int ArchiveReader::workers() const {
  return impl_->archive != nullptr ? impl_->archive->workers() : 1;
}
bool ArchiveReader::workersLowered() const {
  return impl_->archive != nullptr && impl_->archive->workersLowered();
}
const std::vector<std::string>& ArchiveReader::damage() const {
  return impl_->archive != nullptr ? impl_->archive->damage() : impl_->noDamage;
}
Status ArchiveReader::damageStatus() const {
  return impl_->archive != nullptr ? impl_->archive->damageStatus() : Status::OK();
}

Status ArchiveReader::openFile(const std::string& path, Listener* listener) try {
  Impl& m = *impl_;
  if (listener != nullptr) m.listener = listener;
  m.archiveName = path;
  m.ownedFile = FileSource::open(path);
  // Returns without setting failure, so on a new reader later calls still answer that no archive
  // is open.
  if (m.ownedFile == nullptr || !m.ownedFile->isRegular()) return notOurFormat(path);
  m.source = m.ownedFile.get();
  return m.failure = m.open();
} catch (const std::bad_alloc&) {
  // The handler of a function try block cannot see the body's locals, hence impl_ and not m.
  return impl_->failure = Status::outOfMemory();
}

Status ArchiveReader::openFileForListing(const std::string& path) {
  impl_->listingOnly = true;
  Status s = openFile(path);
  // Replaces the result openFile stored, so that extracting and testing are refused even after a
  // good open; the caller still gets the open's own status in s.
  impl_->failure = Status::invalidArgument("The archive is open for listing only");
  return s;
}

Status ArchiveReader::open(Source& source, Listener* listener) {
  return open(source, "(input)", listener);
}

// Only the address of source is kept, and later extractions read from it, so the caller must keep
// it alive until then.
Status ArchiveReader::open(Source& source, const std::string& name, Listener* listener) try {
  Impl& m = *impl_;
  if (listener != nullptr) m.listener = listener;
  m.archiveName = name;
  m.source = &source;
  return m.failure = m.open();
} catch (const std::bad_alloc&) {
  return impl_->failure = Status::outOfMemory();
}

// Chooses the reader by the first bytes. A negative worker count is refused before anything is
// read.
Status ArchiveReader::Impl::open() {
  if (workers < 0) return Status::invalidArgument("Workers take 0 or more");
  if (startsWithFrame()) {
    auto container = std::make_unique<ContainerReader>(dictionary, *source, archiveName, listener,
                                                       memoryLimit, workers);
    // Taken before the move, which leaves container null; the concrete type is kept for its open
    // call.
    ContainerReader& reader = *container;
    archive = std::move(container);
    return reader.open(listingOnly);
  }
  // This reader gets a bare dictionary pointer; the shared_ptr in Impl keeps the dictionary alive
  // for it.
  auto plain =
      std::make_unique<PlainReader>(dictionary.get(), *source, archiveName, listener, memoryLimit);
  PlainReader& reader = *plain;
  archive = std::move(plain);
  return reader.open(listingOnly);
}

bool ArchiveReader::Impl::startsWithFrame() const {
  uint8_t first[FRAME_BYTES];
  // A source shorter than a frame gives fewer bytes, and frameKindAt is told how many. On an empty
  // or failed read it is not asked, and only the check for a damaged start decides.
  const int64_t got = source->readAt(0, first, FRAME_BYTES);
  return (got > 0 && frameKindAt(first, static_cast<size_t>(got)) != FrameKind::kNone) ||
         ContainerIndex::startsDamaged(*source, source->size());
}

Status ArchiveReader::extractNext(Sink* sink) try {
  // failure becomes OK only through a reader's open, so past this line archive is not null.
  if (!impl_->failure.ok()) return impl_->failure;
  return impl_->archive->extractNext(sink);
} catch (const std::bad_alloc&) {
  // Running out of memory is remembered: later extractions and tests answer the same until another
  // open replaces it.
  return impl_->failure = Status::outOfMemory();
}

Status ArchiveReader::extractAll(bool replace) {
  ExtractSettings settings;
  settings.replace = replace;
  return extractAll(settings);
}

Status ArchiveReader::extractAll(const ExtractSettings& settings) try {
  if (!impl_->failure.ok()) return impl_->failure;
  // The reader puts its count of members not restored into notRestored, which membersNotRestored
  // gives back; it is 0 before the first call.
  return impl_->archive->extractAll(settings, &impl_->notRestored);
} catch (const std::bad_alloc&) {
  return impl_->failure = Status::outOfMemory();
}

int64_t ArchiveReader::membersNotRestored() const { return impl_->notRestored; }

Status ArchiveReader::test() try {
  if (!impl_->failure.ok()) return impl_->failure;
  return impl_->archive->test();
} catch (const std::bad_alloc&) {
  return impl_->failure = Status::outOfMemory();
}

}  // namespace kelvra
