// ArchiveReader: a plain archive read through a PlainDecoder, a container
// through a ContainerReader; the calls here only choose between them and
// put the members where the caller asks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/engine/dictionary_rep.h"
#include "archive/engine/listener_bridge.h"
#include "archive/engine/memory_limit.h"
#include "archive/files/file_io.h"
#include "archive/files/output_file.h"
#include "archive/files/stored_names.h"
#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "archive/read/container_reader.h"
#include "archive/read/plain_decoder.h"
#include "archive/read/reader_parts.h"
#include "base/build_setting.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"

namespace kelvra {

Status notOurFormat(const std::string& archiveName) {
  return Status(Status::Code::kNotArchive,
                "Archive file " + archiveName + " not in " + kArchiveMagic + " format");
}

inline namespace KELVRA_ABI_NAMESPACE {
bool isContainerWithDamagedStart(const std::string& path) {
  std::unique_ptr<FileSource> file = FileSource::open(path);
  return file != nullptr && file->isRegular() && ContainerIndex::startsDamaged(*file, file->size());
}
}  // namespace KELVRA_ABI_NAMESPACE

Status archiveDamaged(const std::string& archiveName, const std::string& what, Status::Code code) {
  const char* const is = code == Status::Code::kCorruption ? " is damaged: " : " is malformed: ";
  return Status(code, "Archive " + archiveName + is + what);
}

Status memberWriteFailed(const std::string& path, int error) {
  return Status(Status::Code::kIOError, "Cannot write " + path + ": " +
                                            (error != 0 ? std::strerror(error) : "write error") +
                                            "; the incomplete file is removed");
}

namespace {

// Opens folder, made with its missing parents when it does not exist; -1
// with errno set when it cannot be had.
int openFolderMade(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  for (size_t at = 1; at <= folder.size(); at++) {
    if (at == folder.size() || folder[at] == '/') {
      if (mkdir(folder.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
  }
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

ExtractionFolder::~ExtractionFolder() {
  if (fd_ >= 0) close(fd_);
}

Status ExtractionFolder::open(const std::string& folder) {
  if (folder.empty()) return Status::OK();
  fd_ = openFolderMade(folder);
  if (fd_ < 0) {
    return Status(Status::Code::kNotFound,
                  "Cannot create folder " + folder + ": " + std::strerror(errno));
  }
  return Status::OK();
}

struct ArchiveReader::Impl {
  std::shared_ptr<const Dictionary> dictionary;
  uint64_t memoryLimit = 0;
  Listener quiet;
  Listener* listener = &quiet;
  std::unique_ptr<FileSource> ownedFile;
  Source* source = nullptr;
  std::string archiveName;

  Options options;
  std::vector<Member> members;
  std::unique_ptr<PlainDecoder> decoder;
  std::unique_ptr<ProgressBridge> progress;
  size_t next = 0;  // the member extracted next (the decoder's)
  bool strippedNotice = false;
  bool listingOnly = false;
  int64_t notRestored = 0;
  Status failure = Status(Status::Code::kInvalidArgument, "No archive is open");
  int workers = 0;
  std::unique_ptr<ContainerReader> container;
  std::vector<std::string> noDamage;

  Status open();
  // A container starts with a frame; anything else is read as a plain
  // archive, exactly as before containers existed.
  bool startsWithFrame() const;
  Status openContainer();
  // Decodes the next member into writer (null: dropped); displayName names
  // the output in messages.
  Status decodeNext(SinkWriter* writer, const std::string& displayName);
  // The next member decoded unseen, to reach the one after it.
  Status skipMember();
  // The next member restored under `name`: its place made, its data written
  // and committed. *restored: something was made for it.
  Status restoreMember(const std::string& name, const ExtractSettings& settings, int root,
                       FolderEntries& folders, bool* restored);
  // The member's name as it is written, its leading slashes stripped (told once).
  std::string outputName(const Member& member, const ExtractSettings& settings);
};

ArchiveReader::ArchiveReader(std::shared_ptr<const Dictionary> dictionary,
                             const ReaderOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->dictionary = std::move(dictionary);
  impl_->memoryLimit = options.memoryLimit;
  impl_->workers = options.workers;
}

ArchiveReader::~ArchiveReader() = default;

const Options& ArchiveReader::options() const { return impl_->options; }
const std::vector<Member>& ArchiveReader::members() const {
  return impl_->container != nullptr ? impl_->container->members() : impl_->members;
}
int64_t ArchiveReader::archiveBytes() const {
  if (impl_->container != nullptr) return impl_->container->archiveBytes();
  return impl_->decoder != nullptr ? impl_->decoder->codedPosition() : 0;
}
int64_t ArchiveReader::outputBytes() const {
  if (impl_->container != nullptr) return impl_->container->outputBytes();
  return impl_->decoder != nullptr ? impl_->decoder->outputBytes() : 0;
}
bool ArchiveReader::isContainer() const { return impl_->container != nullptr; }
int ArchiveReader::workers() const {
  return impl_->container != nullptr ? impl_->container->workers() : 1;
}
bool ArchiveReader::workersLowered() const {
  return impl_->container != nullptr && impl_->container->workersLowered();
}
const std::vector<std::string>& ArchiveReader::damage() const {
  return impl_->container != nullptr ? impl_->container->damage() : impl_->noDamage;
}
Status ArchiveReader::damageStatus() const {
  return impl_->container != nullptr ? impl_->container->damageStatus() : Status::OK();
}

Status ArchiveReader::openFile(const std::string& path, Listener* listener) {
  Impl& m = *impl_;
  if (listener != nullptr) m.listener = listener;
  m.archiveName = path;
  m.ownedFile = FileSource::open(path);
  if (m.ownedFile == nullptr || !m.ownedFile->isRegular()) return notOurFormat(path);
  m.source = m.ownedFile.get();
  return m.failure = m.open();
}

Status ArchiveReader::openFileForListing(const std::string& path) {
  impl_->listingOnly = true;
  Status s = openFile(path);
  impl_->failure = Status(Status::Code::kInvalidArgument, "The archive is open for listing only");
  return s;
}

Status ArchiveReader::open(Source& source, Listener* listener) {
  return open(source, "(input)", listener);
}

Status ArchiveReader::open(Source& source, const std::string& name, Listener* listener) {
  Impl& m = *impl_;
  if (listener != nullptr) m.listener = listener;
  m.archiveName = name;
  m.source = &source;
  return m.failure = m.open();
}

Status ArchiveReader::Impl::open() {
  if (workers < 0) return Status(Status::Code::kInvalidArgument, "Workers take 0 or more");
  if (startsWithFrame()) return openContainer();
  PlainListing listing;
  Status s = readPlainListing(*source, archiveName, dictionary.get(), listener, &listing);
  options = listing.options;
  members = listing.members;
  if (!s.ok()) return s;
  if (listingOnly) return Status::OK();
  s = PlainDecoder::checkMemory(listing, memoryLimit);
  if (!s.ok()) return s;
  decoder = std::make_unique<PlainDecoder>();
  s = decoder->open(*source, listing, *dictionary, archiveName);
  if (!s.ok()) {
    decoder.reset();
    return s;
  }
  int64_t runTotal = 0;
  for (const Member& m : members) runTotal += m.length;
  progress = std::make_unique<ProgressBridge>(listener, runTotal);
  decoder->setProgress(progress.get());
  next = 0;
  return Status::OK();
}

bool ArchiveReader::Impl::startsWithFrame() const {
  uint8_t first[FRAME_BYTES];
  const int64_t got = source->readAt(0, first, FRAME_BYTES);
  return (got > 0 && frameKindAt(first, static_cast<size_t>(got)) != FrameKind::kNone) ||
         ContainerIndex::startsDamaged(*source, source->size());
}

Status ArchiveReader::Impl::openContainer() {
  container = std::make_unique<ContainerReader>(dictionary, *source, archiveName, listener,
                                                memoryLimit, workers);
  Status s = container->open(listingOnly);
  options = container->options();
  return s;
}

Status ArchiveReader::Impl::decodeNext(SinkWriter* writer, const std::string& displayName) {
  progress->memberStarts(decoder->outputBytes());
  Status s = decoder->decodeNext(writer, displayName);
  next = decoder->next();
  return s;
}

Status ArchiveReader::Impl::skipMember() {
  Listener unseen;
  progress->setListener(&unseen);
  Status s = decodeNext(nullptr, members[next].name);
  progress->setListener(listener);
  return s;
}

std::string ArchiveReader::Impl::outputName(const Member& member, const ExtractSettings& settings) {
  std::string name = next < settings.names.size() && !settings.names[next].empty()
                         ? settings.names[next]
                         : member.name;
  if (stripLeadingSlashes(&name) && !strippedNotice) {
    listener->leadingSlashesRemoved();
    strippedNotice = true;
  }
  return name;
}

Status ArchiveReader::Impl::restoreMember(const std::string& name, const ExtractSettings& settings,
                                          int root, FolderEntries& folders, bool* restored) {
  const Member& member = members[next];
  OutputFile file;
  const MemberPlace place =
      placeMember(member, name, settings, root, folders, file, listener, &notRestored);
  if (place == MemberPlace::kExists) return fileExists(name);
  const bool created = place == MemberPlace::kFile;
  *restored = created || place == MemberPlace::kFolder;
  // Decoded whatever became of its place: the next member follows it.
  std::unique_ptr<SinkWriter> writer;
  if (created) writer = std::make_unique<SinkWriter>(&file);
  Status s = decodeNext(writer.get(), name);
  if (created) {
    if (s.ok() && !writer->flush()) s = memberWriteFailed(name, file.error());
    if (s.ok() && !file.commit())
      s = errno == EEXIST ? fileExists(name) : memberWriteFailed(name, errno);
    file.abandon();
  }
  return s;
}

Status ArchiveReader::extractNext(Sink* sink) {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok()) return m.container->extractNext(sink);
  if (!m.failure.ok()) return m.failure;
  if (m.next >= m.members.size()) {
    return Status(Status::Code::kInvalidArgument, "No member is left to extract");
  }
  const Member& member = m.members[m.next];
  m.listener->memberBegin(member);
  std::unique_ptr<SinkWriter> writer;
  if (sink != nullptr) writer = std::make_unique<SinkWriter>(sink);
  Status s = m.decodeNext(writer.get(), member.name);
  if (s.ok() && writer != nullptr && !writer->flush()) s = memberWriteFailed(member.name, 0);
  if (!s.ok()) m.failure = s;
  return s;
}

Status ArchiveReader::extractAll(bool replace) {
  ExtractSettings settings;
  settings.replace = replace;
  return extractAll(settings);
}

int64_t ArchiveReader::membersNotRestored() const { return impl_->notRestored; }

Status ArchiveReader::test() {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok()) return m.container->test();
  if (!m.failure.ok()) return m.failure;
  while (m.next < m.members.size()) {
    const Member& member = m.members[m.next];
    m.listener->memberBegin(member);
    Status s = m.decodeNext(nullptr, member.name);
    if (!s.ok()) return m.failure = s;
    m.listener->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

Status ArchiveReader::extractAll(const ExtractSettings& settings) {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok())
    return m.container->extractAll(settings, &m.notRestored);
  if (!m.failure.ok()) return m.failure;
  ExtractionFolder folder;
  Status opened = folder.open(settings.folder);
  if (!opened.ok()) return opened;
  FolderEntries folders(folder.fd());
  while (m.next < m.members.size()) {
    const Member& member = m.members[m.next];
    const bool selected = settings.selected.empty() ||
                          (m.next < settings.selected.size() && settings.selected[m.next]);
    if (!selected) {
      Status s = m.skipMember();
      if (!s.ok()) return m.failure = s;
      continue;
    }
    const std::string name = m.outputName(member, settings);
    m.listener->memberBegin(Member{name, member.length});
    bool restored = false;
    Status s = m.restoreMember(name, settings, folder.fd(), folders, &restored);
    if (!s.ok()) return m.failure = s;
    if (restored) m.listener->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

Status fileExists(const std::string& name) {
  return Status(Status::Code::kExists, "Error: File " + name + " already exists");
}

MemberPlace placeMember(const Member& member, const std::string& name,
                        const ExtractSettings& settings, int root, FolderEntries& folders,
                        OutputFile& file, Listener* listener, int64_t* notRestored) {
  auto refused = [&](Listener::Outcome outcome, int error) {
    (*notRestored)++;
    listener->memberNotRestored(outcome, error);
    return MemberPlace::kNotRestored;
  };
  if (hasParentComponent(name.c_str())) return refused(Listener::Outcome::kParentComponent, 0);
  if (member.kind == MemberType::kFolder) {
    switch (folders.make(name, settings.makeFolders)) {
      case OutputFile::Result::kOk:
        if (settings.restoreAttributes && member.hasAttributes) {
          folders.remember(name, member.mode, settings.modeMask, member.modifiedTime,
                           member.modifiedNanoseconds);
        }
        return MemberPlace::kFolder;
      case OutputFile::Result::kThroughLink:
        return refused(Listener::Outcome::kThroughLink, 0);
      case OutputFile::Result::kExists:
      case OutputFile::Result::kMissingFolder:
      case OutputFile::Result::kCannotCreate:
        break;
    }
    return refused(Listener::Outcome::kCannotCreate, errno);
  }
  file.announceTo(settings.temporaryFiles);
  switch (file.create(name, /*confined=*/true, settings.replace, root, settings.makeFolders)) {
    case OutputFile::Result::kOk:
      if (member.kind == MemberType::kLink) file.makeLink();
      if (settings.restoreAttributes && member.hasAttributes) {
        file.setAttributes(member.mode & settings.modeMask, member.modifiedTime,
                           member.modifiedNanoseconds);
      }
      return MemberPlace::kFile;
    case OutputFile::Result::kExists:
      return MemberPlace::kExists;
    case OutputFile::Result::kThroughLink:
      return refused(Listener::Outcome::kThroughLink, 0);
    case OutputFile::Result::kMissingFolder:
    case OutputFile::Result::kCannotCreate:
      break;
  }
  return refused(Listener::Outcome::kCannotCreate, errno);
}

}  // namespace kelvra
