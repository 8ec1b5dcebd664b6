// ArchiveWriter: examines the members as they are added, then writes the
// header, codes every member through one Coder and appends the side stream.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "archive/coder.h"
#include "archive/dictionary_rep.h"
#include "archive/file_io.h"
#include "archive/file_probe.h"
#include "archive/format.h"
#include "archive/listener_bridge.h"
#include "archive/member_order.h"
#include "archive/memory_limit.h"
#include "archive/output_file.h"
#include "archive/x86_filter.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"
#include "transform/byte_io.h"
#include "transform/compress_driver.h"

namespace kelvra {

namespace {

// The three add methods pass the same two values to probeFileType, so equal bytes are sampled
// alike whether they come from a file, from memory or from a caller's Source.
constexpr int kProbeSampleLength = 10240;
constexpr int kProbeSampleCount = 5;

// Rejects bytes below 32 apart from tab (9). The loop variable has to be unsigned: with a signed
// char, a byte such as 0xC3 would be negative, count as below 32 and shut out UTF-8 names.
bool hasControlBytes(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 32 && c != 9) return true;
  }
  return false;
}

// One member to be coded: its entry, the flags the probe chose, and where
// its bytes are (a file named like the member, a copy in memory, or a
// caller's Source).
struct MemberRow {
  MemberEntry entry;
  // Also steers where insert() places the row among the others.
  int flags = 0;
  uint32_t crc = 0;  // of the bytes as examined
  bool hasAttributes = false;  // a file's mode and time, as examined
  MemberAttributes attributes;
  FileState examined;  // a file's size and change time, before it was read
  // Looked at only when external is null; with neither set, the row is a file and is opened again
  // through path.
  bool inMemory = false;
  std::vector<uint8_t> bytes;
  // Not owned. The caller's Source is read once while it is added and again by codeMembers, so it
  // has to outlive the write and give the same bytes both times.
  Source* external = nullptr;
  std::string path;  // a file's path, as given (the member name may differ)
};

// Rows are untouched whenever this is returned, so the caller may go on with the next member.
Status skipped(const char* why, const std::string& name) {
  return Status(Status::Code::kNotFound, std::string(why) + ", skipping: " + name + "\n");
}

// `what` is placed right after the name and has to read as its predicate, as in "has grown".
Status memberChanged(const std::string& name, const char* what) {
  return Status(Status::Code::kInputChanged,
                "\nError: " + name + " " + what + " since it was examined; archive removed\n");
}

// CRC-32 of the first length bytes of source; false when they cannot be read.
bool crcOf(ByteSource& source, int64_t length, uint32_t* crc) {
  // Reads in chunks of up to 64 KiB and moves on by what was really delivered, so short reads are
  // fine: 100000 bytes may arrive as 65536 and then 34464. A length of 0 reads nothing and yields
  // the CRC of no bytes.
  Crc32 c;
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t at = 0; at < length;) {
    const int64_t want = std::min<int64_t>(length - at, static_cast<int64_t>(chunk.size()));
    const int64_t got = source.readAt(at, chunk.data(), want);
    // Nothing delivered before length is reached means a failed read or an early end; without this
    // return the loop would never advance.
    if (got <= 0) return false;
    c.update(chunk.data(), static_cast<size_t>(got));
    at += got;
  }
  *crc = c.value();
  return true;
}

Status noMembers() {
  return Status(Status::Code::kInvalidArgument, "No files to compress, no archive created.\n");
}

Status outOfMemory() { return Status(Status::Code::kOutOfMemory, "Out of memory\n"); }

// `file` is null when the output is a caller's Sink. There is no error number then, and the
// message falls back to "write error", as it also does when the file recorded none.
Status archiveWriteFailed(const std::string& archiveName, const OutputFile* file) {
  const int e = file != nullptr ? file->error() : 0;
  return Status(Status::Code::kIOError, "\nCannot write archive " + archiveName + ": " +
                                            (e != 0 ? std::strerror(e) : "write error") +
                                            "; archive removed\n");
}

}  // namespace

struct ArchiveWriter::Impl {
  // Holds the coding options alone. writeTo adds CRCs and attributes to a copy, so writing leaves
  // this one unchanged.
  HeaderLine settings;
  uint64_t memoryLimit = 0;
  int threads = 1;
  std::shared_ptr<const Dictionary> dictionary;
  // Kept in coding order from the first insert on. The member list, the CRCs, the attributes and
  // the coded data all follow this order, which is what ties them together.
  std::vector<MemberRow> rows;
  // Set only at the end of a successful writeTo; a failed run leaves the earlier value.
  int64_t archiveBytes = 0;
  int64_t inputBytes = 0;

  // Asks memberInsertPosition for the place, given the flags of the rows so far and the new row's
  // flags and length. Rows must enter through here, since nothing sorts them later.
  void insert(MemberRow row) {
    std::vector<int> flags;
    for (const MemberRow& r : rows) flags.push_back(r.flags);
    size_t i = memberInsertPosition(flags, row.flags, row.entry.length);
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
  }

  Status writeTo(ByteSink& sink, const std::string& archiveName, const OutputFile* file,
                 Listener* listener);
  Status codeMembers(Coder& coder, SinkWriter& out, Listener* listener);

  // Estimates what the run will need before anything is written. Filter buffers live for one pass
  // of the coding loop, so the largest filtered member counts and not the sum: members of 3 MB and
  // 8 MB add the buffers for 8 MB.
  Status checkMemory() const {
    bool fax = false;
    // Starts at -1 so that "no filtered member" stays distinct from a filtered one of length 0.
    int64_t largestFiltered = -1;
    for (const MemberRow& row : rows) {
      fax = fax || row.entry.length == LENGTH_FAX_IMAGE;
      if (usesX86Filter(settings.x86Mode, row.entry.length)) {
        largestFiltered = std::max(largestFiltered, row.entry.length);
      }
    }
    const uint64_t other = Predictor::threadStateBytes(settings.memLevel, threads) +
                           (largestFiltered >= 0 ? x86BufferBytes(largestFiltered) : 0);
    // The qualifier is needed: inside Impl the plain name finds this member function, which takes
    // no arguments.
    return kelvra::checkMemory(settings.memLevel, fax, memoryLimit, other);
  }

  // The archive being written, for messages.
  std::string archiveName;
  const OutputFile* file = nullptr;
};

// Brings the options into range here, so later code can use the settings unchecked. Nothing is
// rejected: a level of 12 becomes 9 and one of -3 becomes 0.
ArchiveWriter::ArchiveWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary)
    : impl_(std::make_unique<Impl>()) {
  HeaderLine& h = impl_->settings;
  h.memLevel = options.level < 0 ? 0 : (options.level > 9 ? 9 : options.level);
  h.x86Mode = options.x86 ? 1 : 0;
  // Each negative value collapses to -1 and larger ones stop at hi: with hi 32, 40 gives 32 and -7
  // gives -1.
  auto clamp = [](int v, int hi) { return v < 0 ? -1 : (v > hi ? hi : v); };
  h.wOption = clamp(options.refineBalance, 32);
  h.iOption = clamp(options.rateI, 10);
  // Scaled by 8 after clamping, so 25 becomes 20 and is stored as 160. The negative case is split
  // off first, as -1 would otherwise be scaled to -8.
  h.jOption = options.rateJ < 0 ? -1 : clamp(options.rateJ, 20) * 8;
  impl_->memoryLimit = options.memoryLimit;
  // 0 asks for the default count, while a negative count means one thread.
  impl_->threads = options.threads == 0 ? defaultThreads() : (options.threads < 1 ? 1 : options.threads);
  impl_->dictionary = std::move(dictionary);
}

ArchiveWriter::~ArchiveWriter() = default;

size_t ArchiveWriter::memberCount() const { return impl_->rows.size(); }
int64_t ArchiveWriter::archiveBytes() const { return impl_->archiveBytes; }
int64_t ArchiveWriter::inputBytes() const { return impl_->inputBytes; }

Status ArchiveWriter::addFile(const std::string& path) { return addFile(path, path); }

// Examines the file now and closes it on return. codeMembers opens it again by path, so adding
// many files holds no descriptors open, but the file has to stay in place and unchanged until it
// is coded.
Status ArchiveWriter::addFile(const std::string& path, const std::string& memberName) {
  if (hasControlBytes(memberName)) return skipped("Name with control characters", path);
  std::unique_ptr<FileSource> file = FileSource::open(path);
  if (file == nullptr) {
    // Copied at once, because the string building below may allocate and change errno.
    const int e = errno;
    // ENOTDIR means that a component leading to the file is no directory, so the file is just as
    // absent as with ENOENT.
    if (e == ENOENT || e == ENOTDIR) return skipped("File not found", path);
    return Status(Status::Code::kNotFound, "Cannot open file, skipping: " + path + ": " + std::strerror(e) + "\n");
  }
  if (!file->isRegular()) return skipped("Not a regular file", path);
  if (file->size() > MAX_MEMBER_LENGTH) return skipped("File too large (2 GB or more)", path);
  MemberRow row;
  row.entry.name = memberName;
  row.path = path;
  row.entry.length = file->size();
  // Taken before the probe and the CRC pass read any data, so that a change made during those
  // reads shows up when codeMembers compares states.
  row.examined = file->state();
  struct stat st;
  // A failing stat does not reject the member. It leaves hasAttributes false, which makes writeTo
  // drop the attributes of the whole archive.
  if (stat(path.c_str(), &st) == 0) {
    row.hasAttributes = true;
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    row.attributes.mode = static_cast<uint32_t>(st.st_mode & 07777);
    row.attributes.modifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
  }
  try {
    row.flags = probeFileType(*file, impl_->dictionary->rep().words, kProbeSampleLength,
                              kProbeSampleCount);
    // Reads the whole file once. The result goes into the header ahead of the data, and
    // codeMembers later compares it with the bytes it really coded.
    if (!crcOf(*file, row.entry.length, &row.crc)) return skipped("Cannot read file", path);
    impl_->insert(std::move(row));
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return Status::OK();
}

Status ArchiveWriter::addBuffer(const std::string& name, const void* data, size_t size) {
  if (hasControlBytes(name)) return skipped("Name with control characters", name);
  // Compared unsigned, since a huge size_t cast to a signed type could turn negative and slip
  // under the limit.
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(MAX_MEMBER_LENGTH)) {
    return skipped("File too large (2 GB or more)", name);
  }
  try {
    MemberRow row;
    row.entry.name = name;
    row.entry.length = static_cast<int64_t>(size);
    row.inMemory = true;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The row keeps its own copy, so the caller's buffer may be released as soon as this returns.
    // Probe and CRC below work on that copy.
    row.bytes.assign(p, p + size);
    MemorySource source(row.bytes.data(), row.bytes.size());
    row.flags = probeFileType(source, impl_->dictionary->rep().words, kProbeSampleLength,
                              kProbeSampleCount);
    row.crc = Crc32::of(row.bytes.data(), row.bytes.size());
    impl_->insert(std::move(row));
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return Status::OK();
}

// Keeps a pointer to the Source and copies none of its data. A negative size is taken as
// unreadable; otherwise the size is fixed here and has to be the same when the member is coded.
Status ArchiveWriter::addSource(const std::string& name, Source& source) {
  if (hasControlBytes(name)) return skipped("Name with control characters", name);
  const int64_t size = source.size();
  if (size < 0) return skipped("Cannot read file", name);
  if (size > MAX_MEMBER_LENGTH) return skipped("File too large (2 GB or more)", name);
  try {
    MemberRow row;
    row.entry.name = name;
    row.entry.length = size;
    row.external = &source;
    SourceBridge bridge(source);
    row.flags = probeFileType(bridge, impl_->dictionary->rep().words, kProbeSampleLength,
                              kProbeSampleCount);
    if (!crcOf(bridge, size, &row.crc)) return skipped("Cannot read file", name);
    impl_->insert(std::move(row));
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return Status::OK();
}

Status ArchiveWriter::write(Sink& sink, Listener* listener) {
  SinkBridge bridge(sink);
  return impl_->writeTo(bridge, "(output)", nullptr, listener);
}

// Creates the file, lets writeTo fill it and commits only after full success. The two checks come
// before create, so a run that cannot start leaves path alone; writeTo repeats them because
// write() arrives there directly.
Status ArchiveWriter::writeFile(const std::string& path, Listener* listener, bool replace) {
  auto cannotCreate = [&path](int error) {
    return Status(Status::Code::kNotFound,
                  "Cannot create archive " + path + ": " + std::strerror(error) + "\n");
  };
  if (impl_->rows.empty()) return noMembers();
  Status memory = impl_->checkMemory();
  if (!memory.ok()) return memory;
  OutputFile file;
  file.announceTo(listener);
  if (file.create(path, /*confined=*/false, replace) != OutputFile::Result::kOk) {
    return cannotCreate(errno);
  }
  Status s = impl_->writeTo(file, path, &file, listener);
  // errno has to be read straight after commit. EEXIST there gets the same message as a failed
  // create, and other errors count as write failures.
  if (s.ok() && !file.commit()) s = errno == EEXIST ? cannotCreate(EEXIST) : archiveWriteFailed(path, &file);
  // Reached after a successful commit too, so this relies on abandon leaving a committed file
  // alone.
  file.abandon();
  return s;
}

Status ArchiveWriter::Impl::writeTo(ByteSink& sink, const std::string& name,
                                    const OutputFile* fileSink, Listener* listener) {
  // Stands in for a null listener, which spares the code below from testing for one.
  Listener quiet;
  if (listener == nullptr) listener = &quiet;
  // Stored in the object because codeMembers needs both for its own write failure message.
  archiveName = name;
  file = fileSink;
  auto writeFailed = [&]() { return archiveWriteFailed(archiveName, file); };
  if (rows.empty()) return noMembers();
  Status memory = checkMemory();
  if (!memory.ok()) return memory;
  try {
    SinkWriter out(&sink);
    MemberList list;
    HeaderLine header = settings;
    for (const MemberRow& row : rows) {
      list.members.push_back(row.entry);
      header.memberCrcs.push_back(row.crc);
    }
    std::string listText;
    list.encodeTo(&listText);
    // Modes and times only when every member has them (members from memory
    // have none).
    header.hasAttributes = true;
    for (const MemberRow& row : rows) {
      header.hasAttributes = header.hasAttributes && row.hasAttributes;
      header.attributes.push_back(row.attributes);
    }
    // One member without attributes is enough: with two files and one buffer, the entries of all
    // three are dropped.
    if (!header.hasAttributes) header.attributes.clear();
    header.hasChecks = true;
    // The list has to be encoded before the header, which carries its CRC, although it follows the
    // header in the output.
    header.listCrc = memberListCrc(listText);
    header.hasDictionaryCrc = true;
    header.dictionaryCrc = dictionary->rep().words.fileCrc();
    std::string text;
    header.encodeTo(&text);
    text += listText;
    out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Flushing here lets an unwritable output fail before the coder is allocated and any member is
    // read.
    if (!out.flush()) return writeFailed();

    // On the heap, like the reader's: the coder's state kept apart from the
    // stack frames of the coding loop runs measurably faster.
    auto coder = std::make_unique<Coder>(settings, dictionary->rep().words);
    Status s = codeMembers(*coder, out, listener);
    if (!s.ok()) return s;
    // The final coder flush writes after the last check inside the member loop, so failure is
    // tested once more.
    if (out.failed()) return writeFailed();
    // Side bytes gather in the encoder while the members are coded and can be appended only now,
    // behind the complete main stream.
    SideTrailer::encodeTo(coder->transform.sideEncoder.finish(), out);
    if (!out.flush()) return writeFailed();
    archiveBytes = out.written();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return Status::OK();
}

// Codes the rows in order through a single predictor, so what it learned from one member carries
// over to the next. Each input is held to its examined length and CRC, because both are already in
// the written header. The first mismatch ends the run.
Status ArchiveWriter::Impl::codeMembers(Coder& coder, SinkWriter& out, Listener* listener) {
  coder.startPredictor(threads);
  Predictor& predictor = *coder.predictor;
  TransformState& t = coder.transform;
  ProgressBridge progress(listener);
  // Points at a local, so it is good only until this function returns; writeTo afterwards uses
  // nothing of the transform but its side encoder.
  t.progress = &progress;
  predictor.startEncoder(&out);
  // Starts behind the header and list, so their bytes are not charged to the first member.
  int64_t archiveMark = out.written();
  int64_t sideMark = t.sideEncoder.bytes();
  inputBytes = 0;

  for (const MemberRow& row : rows) {
    const std::string& name = row.entry.name;
    // Messages about the input name the file as the user gave it.
    const std::string& inputName = row.path.empty() ? name : row.path;
    const int64_t length = row.entry.length;
    inputBytes += length;
    listener->memberBegin(Member{name, length});

    // One of these three owns the input for this pass and `source` points to it. All are released
    // before the next row, so at most one input file is open.
    std::unique_ptr<FileSource> inputFile;
    std::unique_ptr<MemorySource> memory;
    std::unique_ptr<SourceBridge> external;
    ByteSource* source;
    if (row.external != nullptr) {
      external = std::make_unique<SourceBridge>(*row.external);
      source = external.get();
    } else if (row.inMemory) {
      memory = std::make_unique<MemorySource>(row.bytes.data(), row.bytes.size());
      source = memory.get();
    } else {
      inputFile = FileSource::open(row.path);
      if (inputFile == nullptr) return memberChanged(inputName, "can no longer be opened");
      source = inputFile.get();
    }
    predictor.beginMember(length, rows.size());
    if (source->size() < length) return memberChanged(inputName, "has become shorter");
    if (source->size() > length) return memberChanged(inputName, "has grown");
    // Preset to the expected value so that an empty member, which skips the coding below, passes
    // the comparison.
    uint32_t codedCrc = row.crc;

    std::vector<uint8_t> image;
    std::unique_ptr<InputSource> in = std::make_unique<InputSource>(source, 0, length);
    int64_t n = length;
    if (usesX86Filter(settings.x86Mode, length)) {
      std::vector<uint8_t> data(static_cast<size_t>(length));
      if (source->readAt(0, data.data(), length) != length) {
        return memberChanged(inputName, "has become shorter");
      }
      // Taken before x86Encode is handed the data, so it covers the bytes as read, just as row.crc
      // does.
      codedCrc = Crc32::of(data.data(), data.size());
      std::vector<uint8_t> head;
      x86Encode(data, &head);
      // The first head byte tells how many head bytes are coded directly, ahead of
      // beginMemberData. The rest goes in front of the data: with 7 head bytes, 5 of them leading,
      // and 1000 data bytes, image holds 2 + 1000 = 1002 bytes and n is 1002.
      const size_t leading = static_cast<size_t>(x86LeadingBytes(head[0]));
      for (size_t i = 0; i < leading; i++) predictor.encodeByte(head[i]);
      image.assign(head.begin() + static_cast<std::ptrdiff_t>(leading), head.end());
      image.insert(image.end(), data.begin(), data.end());
      n = static_cast<int64_t>(image.size());
      in = std::make_unique<InputSource>(image.data(), n);
    }

    if (n >= 1) {
      predictor.beginMemberData();
      compressMember(t, predictor, *in, static_cast<int>(n), row.flags);
      // Comes before the CRC comparison, so a truncated input is reported as shorter and not
      // merely as changed.
      if (in->consumed() < n || in->failed()) return memberChanged(inputName, "has become shorter");
      // An empty image means the input was read directly and its running CRC is that of the
      // original bytes. On the filtered path that CRC would cover the image, so the one computed
      // earlier stands.
      if (image.empty()) codedCrc = in->crc();
      predictor.endMember();
    }
    if (codedCrc != row.crc) return memberChanged(inputName, "has changed");
    // Bytes rewritten after they were coded, or added past the listed
    // length, leave the coded ones as examined: the file's size and change
    // time tell.
    if (inputFile != nullptr) {
      if (const char* what = inputFile->changeSince(row.examined)) return memberChanged(inputName, what);
    }
    if (predictor.fault() != Fault::kNone) {
      return Status(Status::Code::kInvalidArgument, "Assertion failed: p<4096\n");
    }
    // Tested after each member, so a full disk stops the run before the next input is opened.
    if (out.failed()) return archiveWriteFailed(archiveName, file);

    const int64_t side = t.sideEncoder.bytes();
    const int64_t position = out.written();
    // Reports this member's share as differences: a position of 5000 with the mark at 1200 gives
    // 3800 bytes.
    listener->memberCoded(position - archiveMark, side - sideMark);
    sideMark = side;
    archiveMark = position;
  }
  // Pushes out what the coder still holds; the side stream may follow in the output only after
  // this. The local reference to the predictor is invalid from the reset on.
  predictor.flushCoder();
  coder.predictor.reset();
  return Status::OK();
}

}  // namespace kelvra
