// ArchiveReader: checks an archive's framing, restores its options, then
// decodes the members in order through one Coder.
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

#include "archive/coder.h"
#include "archive/container_reader.h"
#include "archive/dictionary_rep.h"
#include "archive/file_io.h"
#include "archive/format.h"
#include "archive/listener_bridge.h"
#include "archive/member_names.h"
#include "archive/member_codec.h"
#include "archive/memory_limit.h"
#include "archive/output_file.h"
#include "archive/reader_parts.h"
#include "base/build_setting.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// No coded byte can stand for more output than this: a bit costs at least
// log2(4096/4095) bits and one decoded byte expands to at most a dictionary
// word. Member lengths beyond it cannot have come from the coded data.
constexpr int64_t kMaxExpansionPerCodedByte = int64_t{1} << 21;

// Bytes a side stream needs at least to prime its decoder.
constexpr uint32_t kMinSideStream = 5;

// Shared by statusOf and readPlainListing, so a side stream that is too short and one that fails
// while decoding give the same message.
Status sideStreamDamaged() {
  return Status(Status::Code::kMalformed, "File is corrupted! (RangeCoder)");
}

// Turns the decoder's fault into the status a caller sees. ArchiveReader::Impl::decodeMember
// answers kDamagedX86Table and kMemberTooLong itself, with the member's name in the message, so
// their cases here give just the general text. The switch has no default, and a fault without a
// return of its own ends at the corruption status below it.
Status statusOf(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return Status::OK();
    case Fault::kDamagedSideStream:
      return sideStreamDamaged();
    case Fault::kProbabilityOutOfRange:
      return Status(Status::Code::kInternal, "Assertion failed: p<4096");
    case Fault::kCodedDataOverrun:
    case Fault::kBadCodeword:
    case Fault::kDamagedX86Table:
    case Fault::kMemberTooLong:
      break;
  }
  return Status(Status::Code::kCorruption, "File is corrupted!");
}

}  // namespace

Status notOurFormat(const std::string& archiveName) {
  return Status(Status::Code::kNotArchive,
                "Archive file " + archiveName + " not in " + kArchiveMagic + " format");
}

// The code lets a caller tell kinds of damage apart: the places that find a contradiction with the
// check record pass kCorruption.
Status archiveDamaged(const std::string& archiveName, const std::string& what, Status::Code code) {
  return Status(code, "Archive " + archiveName + " is damaged: " + what);
}

// An error of 0 means that no errno is known, as when a caller's sink refuses the bytes; the text
// then says "write error".
Status memberWriteFailed(const std::string& path, int error) {
  return Status(Status::Code::kIOError, "Cannot write " + path + ": " +
                                            (error != 0 ? std::strerror(error) : "write error") +
                                            "; the incomplete file is removed");
}

namespace {

// Opens folder, made with its missing parents when it does not exist; -1
// with errno set when it cannot be had.
int openFolderMade(const std::string& folder) {
  // Any failure but ENOENT goes straight back to the caller with its errno, so folders are made
  // just when something in the path does not exist.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Makes each prefix that ends before a slash, then the whole path: "a/b/c" gives "a", "a/b" and
  // "a/b/c". Starting at 1 keeps the leading slash of an absolute path from giving an empty
  // prefix. EEXIST is passed over because parents may be there already; if the thing that exists
  // is not a folder, the O_DIRECTORY open at the end fails.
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

// An empty name opens nothing and succeeds, leaving fd_ at its initial value; the destructor
// closes fd_ when it is 0 or more.
Status ExtractionFolder::open(const std::string& folder) {
  if (folder.empty()) return Status::OK();
  fd_ = openFolderMade(folder);
  if (fd_ < 0) {
    return Status(Status::Code::kNotFound,
                  "Cannot create folder " + folder + ": " + std::strerror(errno));
  }
  return Status::OK();
}

// The state of one open archive, in one of two forms. For a container, open() sets `container` and
// the public methods hand their work to it; for a plain archive, `members`, `coder`, `coded` and
// `next` carry the decoding. The members share one coder whose state runs on from member to
// member, so they can be decoded in archive order only.
struct ArchiveReader::Impl {
  std::shared_ptr<const Dictionary> dictionary;
  uint64_t memoryLimit = 0;
  Listener quiet;
  // Points at `quiet` until a caller gives a listener, so the code can call it without a null
  // test.
  Listener* listener = &quiet;
  std::unique_ptr<FileSource> ownedFile;
  std::unique_ptr<SourceBridge> bridge;
  // Not owned: points into ownedFile or bridge, whichever the open call filled.
  ByteSource* source = nullptr;
  std::string archiveName;

  HeaderLine header;
  Options options;
  std::vector<Member> members;
  std::unique_ptr<Coder> coder;
  std::unique_ptr<ProgressBridge> progress;
  SourceReader coded;
  // Index of the member the coder stands before. decodeMember moves it on before it decodes, so a
  // member that fails counts as consumed.
  size_t next = 0;
  int64_t streamEnd = 0;
  // Sum of the lengths of the members begun so far, which is also the offset where the next one
  // starts in the whole output.
  int64_t outputBytes = 0;
  bool strippedNotice = false;
  bool listingOnly = false;
  int64_t notRestored = 0;
  // The gate for extracting and testing: they go on only while this is OK. It starts as an error,
  // takes the result of open(), and keeps the first decoding failure, since the shared coder
  // cannot go on after one.
  Status failure = Status(Status::Code::kInvalidArgument, "No archive is open");
  int workers = 0;
  std::unique_ptr<ContainerReader> container;
  // Stays empty; damage() returns a reference and needs something to refer to for a plain archive.
  std::vector<std::string> noDamage;

  Status open();
  // Decodes the next member into writer (null: dropped); `path` names the
  // output in messages.
  Status decodeMember(SinkWriter* writer, const std::string& displayName);
};

ArchiveReader::ArchiveReader(std::shared_ptr<const Dictionary> dictionary, const ReaderOptions& options)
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
// For a plain archive this is the read position in the main stream, so it grows as members are
// decoded.
int64_t ArchiveReader::archiveBytes() const {
  return impl_->container != nullptr ? impl_->container->archiveBytes() : impl_->coded.position();
}
int64_t ArchiveReader::outputBytes() const {
  return impl_->container != nullptr ? impl_->container->outputBytes() : impl_->outputBytes;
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

// A path that cannot be opened or is not a regular file returns before `failure` is assigned, so
// later calls still answer that no archive is open.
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
  // Replaces the result of the open, even a good one, because no coder was set up. The options and
  // members stay readable, while extractNext, extractAll and test return this status.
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
  m.bridge = std::make_unique<SourceBridge>(source);
  m.source = m.bridge.get();
  return m.failure = m.open();
}

// Reads a plain archive from both ends and compares what it finds. The layout is the header line,
// the member list, the main stream, the side stream, the check record if there is one, and the
// side-stream length. `out` is filled along the way, so after a failure it holds what was read up
// to there. A null dictionary skips the word-list comparison.
Status readPlainListing(ByteSource& source, const std::string& archiveName,
                        const Dictionary* dictionary, Listener* listener, PlainListing* out) {
  const int64_t size = source.size();
  // The magic is checked before anything reads the file's end, so that a
  // file of another kind is reported as such.
  SourceReader head(&source, 0, size);
  std::string line;
  readHeaderLine(head, &line);
  if (!HeaderLine::hasMagic(line) || size < SIDE_LENGTH_BYTES) return notOurFormat(archiveName);

  // The check record, found from the end of the file alone.
  HeaderLine& header = out->header;
  header.decodeFrom(line);
  CheckRecord record;
  Status recordFound = Status(Status::Code::kCorruption, "no check record (too few bytes)");
  if (size >= SIDE_LENGTH_BYTES + CHECK_RECORD_BYTES) {
    uint8_t bytes[CHECK_RECORD_BYTES];
    const int64_t at = size - SIDE_LENGTH_BYTES - CHECK_RECORD_BYTES;
    if (source.readAt(at, bytes, CHECK_RECORD_BYTES) != CHECK_RECORD_BYTES) {
      return Status(Status::Code::kIOError, "Cannot read archive " + archiveName);
    }
    recordFound = record.decodeFrom(bytes, CHECK_RECORD_BYTES);
  }
  const bool hasRecord = recordFound.ok();
  // A missing record is an error only when the header line promises one. A record that decodes is
  // used even if the header line does not mention it.
  if (!hasRecord && header.hasRecord) {
    return archiveDamaged(archiveName, "its check record is missing or damaged (" + recordFound.message() + ")",
                          Status::Code::kCorruption);
  }

  uint32_t sideLength = SideTrailer::storedLength(source, size);
  // The order of the tests matters: the first two keep the subtraction in the third from going
  // below zero before it is cast to an unsigned type. The third requires the header and main
  // stream to end exactly where the side stream begins.
  if (hasRecord) {
    // The side stream's own bytes come before the record, which its length counts.
    if (sideLength < static_cast<uint32_t>(CHECK_RECORD_BYTES) || sideLength > size - SIDE_LENGTH_BYTES ||
        record.headerBytes + record.mainBytes !=
            static_cast<uint64_t>(size - SIDE_LENGTH_BYTES - sideLength)) {
      return archiveDamaged(archiveName, "its streams do not end where its check record says",
                            Status::Code::kCorruption);
    }
  } else if (sideLength == 0 || sideLength >= size) {
    // Without a record, a length of zero or one at least as large as the file is taken to mean
    // that there is no side stream. A smaller length that still leaves no room for the length
    // field itself is refused by the next test.
    sideLength = 0;
  }
  if (sideLength > size - SIDE_LENGTH_BYTES) {
    return archiveDamaged(archiveName, "the side-stream length points before the file");
  }
  const int64_t streamEnd = size - SIDE_LENGTH_BYTES - sideLength;
  // Done after streamEnd is computed, which needs the full stored length; from here sideLength
  // counts the side stream's own bytes, and may be 0.
  if (hasRecord) sideLength -= CHECK_RECORD_BYTES;
  out->streamEnd = streamEnd;
  std::vector<uint8_t>& side = out->side;
  side.assign(sideLength, 0);
  // No side stream is fine, but one of 1 to 4 bytes is not, as it could not prime the decoder.
  if (sideLength != 0 &&
      (source.readAt(streamEnd, side.data(), sideLength) != sideLength || sideLength < kMinSideStream)) {
    return sideStreamDamaged();
  }

  Options& options = out->options;
  options.level = header.memLevel;
  options.x86 = header.x86Mode != 0;
  options.refineBalance = header.wOption;
  options.rateI = header.iOption;
  // Negative values are mapped apart because C++ division truncates toward zero: -1 / 8 would give
  // 0, the same as a jOption of 7, while 16 gives 2.
  options.rateJ = header.jOption < 0 ? -1 : header.jOption / 8;
  // The listener hears of the options before the member list is read, so an archive announced here
  // can still be refused below.
  if (listener != nullptr) listener->archiveOpened(options);

  const int64_t listStart = head.position();
  MemberList list;
  list.decodeFrom(head);
  const int64_t mainStart = head.position();
  out->mainStart = mainStart;
  if (hasRecord) {
    // Every byte before the main stream as written, and read as written.
    std::vector<uint8_t> text(static_cast<size_t>(record.headerBytes));
    if (source.readAt(0, text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size())) {
      return Status(Status::Code::kIOError, "Cannot read archive " + archiveName);
    }
    // The record holds two checksums over the bytes before the main stream: one for the first
    // lineBytes, one for the rest up to headerBytes.
    if (Crc32::of(text.data(), record.lineBytes) != record.lineCrc) {
      return archiveDamaged(archiveName, "its header line does not match its check record",
                            Status::Code::kCorruption);
    }
    if (Crc32::of(text.data() + record.lineBytes, text.size() - record.lineBytes) != record.listCrc) {
      return archiveDamaged(archiveName, "its member list does not match its check record",
                            Status::Code::kCorruption);
    }
    // The checksums show that the bytes are as written; this shows that the parser also split them
    // at the same places as the record.
    if (listStart != static_cast<int64_t>(record.lineBytes) ||
        mainStart != static_cast<int64_t>(record.headerBytes)) {
      return archiveDamaged(archiveName, "its header does not end where its check record says",
                            Status::Code::kCorruption);
    }
  }
  // Equality is allowed: the main stream is empty when nothing was coded.
  if (mainStart > streamEnd) {
    return archiveDamaged(archiveName, "the member list runs into the end of the file");
  }
  if (header.hasDictionaryCrc && dictionary != nullptr &&
      header.dictionaryCrc != wordsOf(*dictionary).fileCrc()) {
    return Status(Status::Code::kWrongWordList,
                  "Archive " + archiveName + " was made with another word list");
  }
  if (header.hasChecks) {
    if (header.checksMalformed || header.memberCrcs.size() != list.members.size()) {
      return archiveDamaged(archiveName, "its checksums do not match the member list");
    }
    // The member list's bytes: up to the terminator, which ends the last line.
    const int64_t listLength = mainStart - 1 - listStart;
    // With listStart 20 and mainStart 51 the list is 30 bytes, the terminator left out. A negative
    // length gives an empty vector here and is refused by the first test below.
    std::vector<uint8_t> listBytes(static_cast<size_t>(listLength > 0 ? listLength : 0));
    if (listLength < 0 ||
        (!listBytes.empty() &&
         source.readAt(listStart, listBytes.data(), listLength) != listLength) ||
        Crc32::of(listBytes.data(), listBytes.size()) != header.listCrc) {
      return archiveDamaged(archiveName, "the member list does not match its checksum");
    }
  }
  // The counts must agree because the loop below indexes the attributes by member; the kinds and
  // checksums are compared for the same reason.
  if (header.hasAttributes &&
      (header.attributesMalformed || header.attributes.size() != list.members.size())) {
    return archiveDamaged(archiveName, "its modes and times do not match the member list");
  }
  if (header.hasNanoseconds && header.nanosecondsMalformed) {
    return archiveDamaged(archiveName, "its nanoseconds do not match the member list");
  }
  if (header.hasKinds && (header.kindsMalformed || header.kinds.size() != list.members.size())) {
    return archiveDamaged(archiveName, "its member kinds do not match the member list");
  }
  int64_t listed = 0;
  std::vector<Member>& members = out->members;
  members.clear();
  for (size_t i = 0; i < list.members.size(); i++) {
    const MemberEntry& e = list.members[i];
    // Tested before the length is added, so a negative entry cannot lower the sum that the
    // expansion test relies on.
    if (e.length < 0 || e.length > MAX_MEMBER_LENGTH) {
      return archiveDamaged(archiveName, "member " + e.name + " has the impossible length " +
                                             std::to_string(e.length));
    }
    listed += e.length;
    Member member{e.name, e.length};
    if (header.hasAttributes) {
      member.hasAttributes = true;
      member.mode = header.attributes[i].mode;
      member.modifiedTime = header.attributes[i].modifiedTime;
      member.modifiedNanoseconds = header.attributes[i].nanoseconds;
    }
    if (header.hasKinds) {
      member.kind = header.kinds[i];
      // A link's data is its target, so it cannot be empty; a folder, just below, must have none.
      if (member.kind == MemberType::kLink && (e.length < 1 || e.length > MAX_LINK_TARGET_BYTES)) {
        return archiveDamaged(archiveName, "link " + e.name + " has the impossible length " +
                                               std::to_string(e.length));
      }
      if (member.kind == MemberType::kFolder && e.length != 0) {
        return archiveDamaged(archiveName, "folder " + e.name + " has data");
      }
    }
    if (header.hasChecks) {
      member.hasCrc = true;
      member.crc = header.memberCrcs[i];
    }
    members.push_back(member);
  }
  // The 16 extra bytes give slack for very short streams: 84 main-stream bytes allow (84 + 16) *
  // 2097152 = 209715200 bytes of output.
  if (listed > (streamEnd - mainStart + 16) * kMaxExpansionPerCodedByte) {
    return archiveDamaged(archiveName, "the member lengths are far more than the coded data can hold");
  }
  // This and the next tests come after the loop, so `out` already has the members when one of them
  // fails.
  if (!header.hasLevel) return archiveDamaged(archiveName, "the header line names no level");
  if (list.malformedLine != 0) {
    return archiveDamaged(archiveName, "member line " + std::to_string(list.malformedLine) +
                                           " is not a length and a name");
  }
  // Coded data that no member consumes: a member list cut short or emptied
  // (the coder writes nothing when nothing is coded).
  if (listed == 0 && streamEnd > mainStart) {
    return Status(Status::Code::kCorruption,
                  "File is corrupted! (coded data that no member holds)");
  }
  return Status::OK();
}

// Chooses the archive's form from its first bytes and prepares it for decoding. For a plain
// archive the steps depend on each other: the listing gives the memory needed, the limit is
// checked before the coder is allocated, and the coder must exist before the main stream is
// attached to it.
Status ArchiveReader::Impl::open() {
  if (workers < 0) return Status(Status::Code::kInvalidArgument, "Workers take 0 or more");
  // A container starts with a frame; anything else is read as a plain
  // archive, exactly as before containers existed.
  uint8_t first[FRAME_BYTES];
  const int64_t got = source->readAt(0, first, FRAME_BYTES);
  // A short file may give fewer than FRAME_BYTES, so the count goes along; the test for more than
  // 0 comes first because a negative one would become huge in the cast.
  if (got > 0 && frameKindAt(first, static_cast<size_t>(got)) != FrameKind::kNone) {
    container = std::make_unique<ContainerReader>(dictionary, *source, archiveName, listener,
                                                  memoryLimit, workers);
    Status s = container->open(listingOnly);
    // Copied before the status is looked at, so options() reflects the container even when opening
    // it failed.
    options = container->options();
    return s;
  }
  PlainListing listing;
  Status s = readPlainListing(*source, archiveName, dictionary.get(), listener, &listing);
  // The listing is copied before its status is tested, so members() and options() show what could
  // be read of a damaged archive.
  header = listing.header;
  options = listing.options;
  members = listing.members;
  streamEnd = listing.streamEnd;
  if (!s.ok()) return s;

  // Listing stops before the memory check and the coder, and so never dereferences the dictionary,
  // which may be null here.
  if (listingOnly) return Status::OK();
  bool fax = false;
  // -1 stands for no filtered member, which a length of 0 could not. The largest one is enough,
  // because members are decoded one at a time.
  int64_t largestFiltered = -1;
  for (const Member& m : members) {
    fax = fax || m.length == LENGTH_FAX_IMAGE;
    if (usesX86Filter(header.x86Mode, m.length)) largestFiltered = std::max(largestFiltered, m.length);
  }
  Status memory = checkMemory(header.memLevel, fax, memoryLimit,
                              largestFiltered >= 0 ? x86BufferBytes(largestFiltered) : 0);
  if (!memory.ok()) return memory;
  try {
    coder = std::make_unique<Coder>(header, wordsOf(*dictionary));
    // The side decoder is opened before the predictor starts, and left unopened when the archive
    // has no side stream. `listing` is not used for its side bytes again, so they can be moved
    // out.
    if (!listing.side.empty()) coder->transform.sideDecoder.open(std::move(listing.side));
    coder->startPredictor();
  } catch (const std::bad_alloc&) {
    coder.reset();
    return Status(Status::Code::kOutOfMemory, "Out of memory");
  }
  int64_t runTotal = 0;
  for (const Member& m : members) runTotal += m.length;
  progress = std::make_unique<ProgressBridge>(listener, runTotal);
  coder->transform.progress = progress.get();
  // `coded` must be opened on the main stream's range before the decoder is started on it. It is a
  // field of Impl because the decoder is handed its address.
  coded.open(source, listing.mainStart, streamEnd);
  coder->predictor->startDecoder(&coded);
  next = 0;
  outputBytes = 0;
  return Status::OK();
}

// Needs `next` to be below members.size(), which the callers test. The checksum and the unread
// rest are checked after the bytes have gone to the writer, so a caller must not treat the output
// as good before this returns OK. Callers also store a failure in `failure`.
Status ArchiveReader::Impl::decodeMember(SinkWriter* writer, const std::string& displayName) {
  const size_t index = next;
  const int64_t length = members[index].length;
  next++;
  uint32_t crc = Crc32().value();
  // Called before the length is added: with members of 100 and 50 bytes, the second starts at 100
  // and outputBytes then becomes 150.
  progress->memberStarts(outputBytes);
  outputBytes += length;
  MemberCoding coding;
  coding.length = length;
  coding.memberCount = members.size();
  coding.x86 = usesX86Filter(header.x86Mode, length);
  // The qualified name is needed: inside this method a plain decodeMember would find the method
  // itself, not the namespace's function. That function updates crc through the pointer.
  const Fault fault = kelvra::decodeMember(coder->transform, *coder->predictor, coding, writer, &crc);
  if (fault == Fault::kDamagedX86Table) {
    return archiveDamaged(archiveName, "member " + displayName + " has a damaged x86 table");
  }
  if (fault == Fault::kMemberTooLong) {
    return archiveDamaged(archiveName, "member " + displayName + " is too long");
  }
  if (fault != Fault::kNone) return statusOf(fault);
  if (header.hasChecks && crc != header.memberCrcs[index]) {
    return Status(Status::Code::kCorruption, "File is corrupted! (CRC) " + displayName);
  }
  // After the last member the main stream should be nearly used up. More than
  // MAX_UNREAD_MAIN_BYTES left means that it holds data the member list does not account for.
  if (next == members.size() && streamEnd - coded.position() > MAX_UNREAD_MAIN_BYTES) {
    return statusOf(Fault::kCodedDataOverrun);
  }
  return Status::OK();
}

// Decodes one member into the sink, or drops its bytes when the sink is null. Asking past the last
// member returns an error without storing it in `failure`.
Status ArchiveReader::extractNext(Sink* sink) {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok()) return m.container->extractNext(sink);
  if (!m.failure.ok()) return m.failure;
  if (m.next >= m.members.size()) {
    return Status(Status::Code::kInvalidArgument, "No member is left to extract");
  }
  const Member& member = m.members[m.next];
  m.listener->memberBegin(member);
  // Declared before the writer, so that it is destroyed after the writer that points to it.
  std::unique_ptr<SinkBridge> bridge;
  std::unique_ptr<SinkWriter> writer;
  if (sink != nullptr) {
    bridge = std::make_unique<SinkBridge>(*sink);
    writer = std::make_unique<SinkWriter>(bridge.get());
  }
  Status s;
  try {
    s = m.decodeMember(writer.get(), member.name);
  } catch (const std::bad_alloc&) {
    s = Status(Status::Code::kOutOfMemory, "Out of memory");
  }
  // The writer may still hold bytes, so success is known only after the flush. The sink gives no
  // errno, hence the 0.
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

// Decodes the members that are left with no writer; decodeMember still compares their checksums
// where the archive has them. Members already extracted are not tested again.
Status ArchiveReader::test() {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok()) return m.container->test();
  if (!m.failure.ok()) return m.failure;
  while (m.next < m.members.size()) {
    const Member& member = m.members[m.next];
    m.listener->memberBegin(member);
    Status s;
    try {
      s = m.decodeMember(nullptr, member.name);
    } catch (const std::bad_alloc&) {
      s = Status(Status::Code::kOutOfMemory, "Out of memory");
    }
    if (!s.ok()) return m.failure = s;
    m.listener->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

// Writes the remaining members under settings.folder. A member that cannot be placed is counted
// and reported, then decoded without a writer so that the coder reaches the next one. An existing
// file that may not be replaced, or a decoding or writing failure, ends the run and stays in
// `failure`.
Status ArchiveReader::extractAll(const ExtractSettings& settings) {
  Impl& m = *impl_;
  if (m.container != nullptr && m.failure.ok()) return m.container->extractAll(settings, &m.notRestored);
  if (!m.failure.ok()) return m.failure;
  ExtractionFolder folder;
  Status opened = folder.open(settings.folder);
  if (!opened.ok()) return opened;
  const int root = folder.fd();
  // Declared after `folder`, so it is destroyed first, while the descriptor in `root` is still
  // open.
  FolderEntries folders(root);
  Listener quiet;
  while (m.next < m.members.size()) {
    const Member& member = m.members[m.next];
    // An empty selection takes every member; otherwise members past its end are left out. Flags 1,
    // 0, 1 on five members extract the first and third.
    if (!settings.selected.empty() &&
        (m.next >= settings.selected.size() || !settings.selected[m.next])) {
      // Decoded to reach the next member, unseen.
      m.progress->setListener(&quiet);
      Status s;
      try {
        s = m.decodeMember(nullptr, member.name);
      } catch (const std::bad_alloc&) {
        s = Status(Status::Code::kOutOfMemory, "Out of memory");
      }
      // The listener is put back before the status is tested, so a failure does not leave `quiet`,
      // a local, in use.
      m.progress->setListener(m.listener);
      if (!s.ok()) return m.failure = s;
      continue;
    }
    std::string name = member.name;
    // The stripping must stand first in the condition: it has to run for each name, while the
    // notice is given once per reader.
    if (stripLeadingSlashes(&name) && !m.strippedNotice) {
      m.listener->leadingSlashesRemoved();
      m.strippedNotice = true;
    }
    m.listener->memberBegin(Member{name, member.length});
    const Status exists(Status::Code::kExists, "Error: File " + name + " already exists");

    OutputFile file;
    bool created = false;
    auto notRestored = [&](Listener::Outcome outcome, int error) {
      m.notRestored++;
      m.listener->memberNotRestored(outcome, error);
    };
    bool folderMade = false;
    // A name that climbs through a parent folder is not created at all, but its data is still
    // decoded below.
    if (hasParentComponent(name.c_str())) {
      notRestored(Listener::Outcome::kParentComponent, 0);
    } else if (member.kind == MemberType::kFolder) {
      switch (folders.make(name, settings.makeFolders)) {
        case OutputFile::Result::kOk:
          folderMade = true;
          if (settings.restoreAttributes && member.hasAttributes) {
            // The attributes are remembered, not set here, because creating later members inside
            // the folder would change its modification time.
            folders.remember(name, member.mode & settings.modeMask, member.modifiedTime,
                             member.modifiedNanoseconds);
          }
          break;
        case OutputFile::Result::kThroughLink:
          notRestored(Listener::Outcome::kThroughLink, 0);
          break;
        case OutputFile::Result::kExists:
        case OutputFile::Result::kMissingFolder:
        case OutputFile::Result::kCannotCreate:
          // For a folder, kExists is one more reason why it cannot be made, and the run goes on;
          // for a file it ends the run.
          notRestored(Listener::Outcome::kCannotCreate, errno);
          break;
      }
    } else {
      file.announceTo(settings.temporaryFiles);
      switch (file.create(name, /*confined=*/true, settings.replace, root, settings.makeFolders)) {
        case OutputFile::Result::kOk:
          created = true;
          if (member.kind == MemberType::kLink) file.makeLink();
          if (settings.restoreAttributes && member.hasAttributes) {
            file.setAttributes(member.mode & settings.modeMask, member.modifiedTime,
                               member.modifiedNanoseconds);
          }
          break;
        case OutputFile::Result::kExists:
          // Returns before this member is decoded, and `failure` makes later calls give the same
          // answer.
          return m.failure = exists;
        case OutputFile::Result::kThroughLink:
          notRestored(Listener::Outcome::kThroughLink, 0);
          break;
        case OutputFile::Result::kMissingFolder:
        case OutputFile::Result::kCannotCreate:
          notRestored(Listener::Outcome::kCannotCreate, errno);
          break;
      }
    }

    std::unique_ptr<SinkWriter> writer;
    // Without a created file the writer stays null and the decoded bytes are dropped.
    if (created) writer = std::make_unique<SinkWriter>(&file);
    Status s;
    try {
      s = m.decodeMember(writer.get(), name);
    } catch (const std::bad_alloc&) {
      s = Status(Status::Code::kOutOfMemory, "Out of memory");
    }
    if (created) {
      if (s.ok() && !writer->flush()) s = memberWriteFailed(name, file.error());
      // The name may have been taken between create and commit, so EEXIST is reported here in the
      // same words as at creation.
      if (s.ok() && !file.commit()) s = errno == EEXIST ? exists : memberWriteFailed(name, errno);
      // Reached after a commit as well as after a failure; on a failure the message promises that
      // the incomplete file is removed.
      file.abandon();
    }
    if (!s.ok()) return m.failure = s;
    // Members not restored were already reported through the lambda, so each member begun gets one
    // outcome, unless the run fails on it.
    if (created || folderMade) m.listener->memberDone(Listener::Outcome::kExtracted);
  }
  return Status::OK();
}

}  // namespace kelvra
