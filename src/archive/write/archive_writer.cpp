// ArchiveWriter: examines the members as they are added, then writes them
// as one archive (header, every member through one Coder, side stream) or,
// when they are more than one block, as a container of such archives coded
// by workers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "archive/engine/dictionary_rep.h"
#include "archive/engine/listener_bridge.h"
#include "archive/engine/memory_limit.h"
#include "archive/files/file_io.h"
#include "archive/files/output_file.h"
#include "archive/format/block_plan.h"
#include "archive/format/format.h"
#include "archive/format/member_order.h"
#include "archive/write/block_coder.h"
#include "archive/write/container_writer.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"
#include "predictor/predictor.h"
#include "transform/x86_filter.h"

namespace kelvra {

namespace {

bool hasControlBytes(const std::string& name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 && byte != 9) return true;
  }
  return false;
}

// One member to be coded: its entry, the flags the probe chose, and where
// its bytes are (a file named like the member, a copy in memory, or a
// caller's Source).
struct MemberRow {
  MemberEntry entry;
  int flags = 0;
  uint32_t crc = 0;                // of the bytes as examined
  std::vector<uint32_t> partCrcs;  // of each block-sized part, when it is cut,
  std::vector<int> partFlags;      // and the probe's flags of each
  bool hasAttributes = false;      // a file's mode and time, as examined
  MemberAttributes attributes;
  MemberType kind = MemberType::kFile;  // a link's bytes are its target, in memory
  bool inMemory = false;
  std::vector<uint8_t> bytes;
  Source* external = nullptr;
  std::string path;  // a file's path, as given (the member name may differ)
};

Status skipped(const char* why, const std::string& name) {
  return Status::notFound(std::string(why) + ", skipping: " + name);
}

Status tooLarge(const std::string& name) { return skipped("File too large (2 GB or more)", name); }

Status noMembers() { return Status::invalidArgument("No members to write"); }

Status archiveWriteFailed(const std::string& archiveName, const OutputFile* file) {
  const int e = file != nullptr ? file->error() : 0;
  return Status::ioError("Cannot write archive " + archiveName + ": " +
                         (e != 0 ? std::strerror(e) : "write error") + "; archive removed");
}

}  // namespace

struct ArchiveWriter::Impl {
  HeaderLine settings;
  uint64_t memoryLimit = 0;
  int threads = 0;  // as Options has it
  uint64_t blockSize = 0;
  bool alwaysContainer = false;
  std::shared_ptr<const Dictionary> dictionary;
  std::vector<MemberRow> rows;
  int64_t archiveBytes = 0;
  int64_t inputBytes = 0;
  uint64_t blockCount = 0;
  int workers = 1;
  Status optionsChecked;

  void insert(MemberRow row) {
    std::vector<int> flags;
    for (const MemberRow& r : rows) flags.push_back(r.flags);
    size_t i = memberInsertPosition(flags, row.flags, row.entry.length);
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
  }

  // The size members are cut at (0: never, as for an archive of one block).
  uint64_t partBytes() const { return blockSize <= MAX_BLOCK_BYTES ? blockSize : 0; }
  bool fitsMember(uint64_t length) const {
    return partBytes() > 0 || length <= static_cast<uint64_t>(MAX_MEMBER_LENGTH);
  }
  // Examines a member's bytes: flags, CRC, the CRCs of its parts.
  Status examine(Source& source, MemberRow& row, const std::string& name) {
    row.flags = probeMember(source, wordsOf(*dictionary));
    if (!crcOfMember(source, row.entry.length, partBytes(), &row.crc, &row.partCrcs)) {
      return skipped("Cannot read file", name);
    }
    const int64_t part = static_cast<int64_t>(partBytes());
    for (size_t k = 0; k < row.partCrcs.size(); k++) {
      const int64_t at = static_cast<int64_t>(k) * part;
      row.partFlags.push_back(
          probeMemberPart(source, at, std::min(part, row.entry.length - at), wordsOf(*dictionary)));
    }
    return Status::OK();
  }

  Status writeTo(Sink& sink, const std::string& archiveName, OutputFile* file, Listener* listener);
  Status writePlain(Sink& sink, Listener* listener, std::vector<BlockMember>& members);
  Status writeContainer(Sink& sink, Listener* listener, std::vector<BlockMember>& members);

  bool hasFaxMember() const {
    bool fax = false;
    for (const MemberRow& row : rows) fax = fax || row.entry.length == LENGTH_FAX_IMAGE;
    return fax;
  }
  int64_t totalLength() const {
    int64_t total = 0;
    for (const MemberRow& row : rows) total += row.entry.length;
    return total;
  }
  // One archive, coded in the caller's thread, or a container.
  bool oneBlock() const {
    return !alwaysContainer &&
           (partBytes() == 0 || static_cast<uint64_t>(totalLength()) <= partBytes());
  }
  std::vector<PlannedBlock> blockPlan() const {
    std::vector<int64_t> lengths;
    for (const MemberRow& row : rows) lengths.push_back(row.entry.length);
    // One block whatever the size when the size is 0 (a container asked for).
    return planBlocks(lengths, partBytes() > 0 ? partBytes() : UINT64_MAX >> 1);
  }
  // The most one block of the container takes: the tables, the image model
  // where a block has a member of its length, the x86 buffers of its
  // largest filtered member (or part), and its coded archive, held until
  // the blocks before it are written.
  BlockCost containerBlockCost(const std::vector<PlannedBlock>& plan) const {
    bool fax = false;
    int64_t largestFiltered = -1;
    uint64_t held = 0;
    for (const PlannedBlock& block : plan) {
      uint64_t nameBytes = 0;
      for (const PlannedMember& p : block.members) {
        fax = fax || p.length == LENGTH_FAX_IMAGE;
        if (usesX86Filter(settings.x86Mode, p.length))
          largestFiltered = std::max(largestFiltered, p.length);
        nameBytes += rows[p.member].entry.name.size();
      }
      held = std::max(held, codedBlockBound(static_cast<uint64_t>(block.dataBytes),
                                            block.members.size(), nameBytes));
    }
    return blockCost(settings.memLevel, fax, largestFiltered, 1, held);
  }
  // One archive: the tables of the level, the model threads' copies of
  // the history and the x86 filter's buffers for the largest member it
  // filters (the archive goes to the sink as it is coded). A container:
  // its workers and blocks in flight, as the limit holds them.
  Status checkMemory(WorkerPlan* plan = nullptr) const {
    if (!optionsChecked.ok()) return optionsChecked;
    if (!oneBlock()) {
      const std::vector<PlannedBlock> blocks = blockPlan();
      WorkerPlan unused;
      return planWorkers(threads, blocks.size(), containerBlockCost(blocks), memoryLimit, 0,
                         plan != nullptr ? plan : &unused);
    }
    int64_t largestFiltered = -1;
    for (const MemberRow& row : rows) {
      if (usesX86Filter(settings.x86Mode, row.entry.length))
        largestFiltered = std::max(largestFiltered, row.entry.length);
    }
    const int modelThreads = threads == 0 ? defaultThreads() : std::max(1, threads);
    const BlockCost cost =
        blockCost(settings.memLevel, hasFaxMember(), largestFiltered, modelThreads, 0);
    return checkNeed(settings.memLevel, cost.total(), memoryLimit);
  }

  // The archive being written, for messages (and, for a plain archive, to
  // be written again without a member whose bytes changed).
  std::string archiveName;
  OutputFile* file = nullptr;
  // What the write found of its inputs (Listener::inputChanged).
  size_t inputsChanged = 0;
  size_t membersLeftOut = 0;
};

ArchiveWriter::ArchiveWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary)
    : impl_(std::make_unique<Impl>()) {
  impl_->optionsChecked = checkOptions(options);
  impl_->settings = codingOptions(options);
  impl_->memoryLimit = options.memoryLimit;
  impl_->threads = options.threads;
  impl_->blockSize = options.blockSize;
  impl_->alwaysContainer = options.alwaysContainer;
  impl_->dictionary = std::move(dictionary);
}

ArchiveWriter::~ArchiveWriter() = default;

size_t ArchiveWriter::memberCount() const { return impl_->rows.size(); }
int64_t ArchiveWriter::archiveBytes() const { return impl_->archiveBytes; }
int64_t ArchiveWriter::inputBytes() const { return impl_->inputBytes; }
uint64_t ArchiveWriter::blockCount() const { return impl_->blockCount; }
int ArchiveWriter::workers() const { return impl_->workers; }
size_t ArchiveWriter::inputsChanged() const { return impl_->inputsChanged; }
size_t ArchiveWriter::membersLeftOut() const { return impl_->membersLeftOut; }

Status ArchiveWriter::addFile(const std::string& path) { return addFile(path, path); }

Status ArchiveWriter::addFile(const std::string& path, const std::string& memberName) try {
  if (hasControlBytes(memberName)) return skipped("Name with control characters", path);
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && (S_ISLNK(link.st_mode) || S_ISDIR(link.st_mode))) {
    MemberRow row;
    row.entry.name = memberName;
    row.kind = S_ISLNK(link.st_mode) ? MemberType::kLink : MemberType::kFolder;
    if (row.kind == MemberType::kFolder) {
      while (row.entry.name.size() > 1 && row.entry.name.back() == '/') row.entry.name.pop_back();
      if (row.entry.name != "/") row.entry.name += '/';
    } else {
      char target[MAX_LINK_TARGET_BYTES + 1];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0) {
        return Status::notFound("Cannot read link, skipping: " + path, std::strerror(errno));
      }
      if (n > MAX_LINK_TARGET_BYTES) return skipped("Link target too long", path);
      row.bytes.assign(target, target + n);
    }
    row.inMemory = true;
    row.entry.length = static_cast<int64_t>(row.bytes.size());
    row.hasAttributes = true;
    // A link's own permission bits mean nothing (0777 on this system);
    // 0644 is stored, so that a reader of the plain format, which writes
    // the target into a small file, does not make that file writable by
    // all.
    row.attributes.mode = row.kind == MemberType::kLink
                              ? LINK_STORED_MODE
                              : static_cast<uint32_t>(link.st_mode & 07777);
    row.attributes.modifiedTime = static_cast<int64_t>(link.st_mtim.tv_sec);
    row.attributes.nanoseconds = static_cast<uint32_t>(link.st_mtim.tv_nsec);
    MemorySource source(row.bytes.data(), row.bytes.size());
    Status s = impl_->examine(source, row, path);
    if (!s.ok()) return s;
    impl_->insert(std::move(row));
    return Status::OK();
  }
  std::unique_ptr<FileSource> file = FileSource::open(path);
  if (file == nullptr) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return skipped("File not found", path);
    return Status::notFound("Cannot open file, skipping: " + path, std::strerror(e));
  }
  if (!file->isRegular()) return skipped("Not a regular file", path);
  if (!impl_->fitsMember(static_cast<uint64_t>(file->size()))) return tooLarge(path);
  MemberRow row;
  row.entry.name = memberName;
  row.path = path;
  row.entry.length = file->size();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    row.hasAttributes = true;
    row.attributes.mode = static_cast<uint32_t>(st.st_mode & 07777);
    row.attributes.modifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    row.attributes.nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  }
  Status s = impl_->examine(*file, row, path);
  if (!s.ok()) return s;
  impl_->insert(std::move(row));
  return Status::OK();
} catch (const std::bad_alloc&) {
  return Status::outOfMemory();
}

Status ArchiveWriter::addBuffer(const std::string& name, const void* data, size_t size) try {
  if (hasControlBytes(name)) return skipped("Name with control characters", name);
  if (!impl_->fitsMember(static_cast<uint64_t>(size))) return tooLarge(name);
  MemberRow row;
  row.entry.name = name;
  row.entry.length = static_cast<int64_t>(size);
  row.inMemory = true;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  row.bytes.assign(p, p + size);
  MemorySource source(row.bytes.data(), row.bytes.size());
  Status s = impl_->examine(source, row, name);
  if (!s.ok()) return s;
  impl_->insert(std::move(row));
  return Status::OK();
} catch (const std::bad_alloc&) {
  return Status::outOfMemory();
}

Status ArchiveWriter::addSource(const std::string& name, Source& source) try {
  if (hasControlBytes(name)) return skipped("Name with control characters", name);
  const int64_t size = source.size();
  if (size < 0) return skipped("Cannot read file", name);
  if (!impl_->fitsMember(static_cast<uint64_t>(size))) return tooLarge(name);
  MemberRow row;
  row.entry.name = name;
  row.entry.length = size;
  row.external = &source;
  Status s = impl_->examine(source, row, name);
  if (!s.ok()) return s;
  impl_->insert(std::move(row));
  return Status::OK();
} catch (const std::bad_alloc&) {
  return Status::outOfMemory();
}

Status ArchiveWriter::write(Sink& sink, Listener* listener) try {
  return impl_->writeTo(sink, "(output)", nullptr, listener);
} catch (const std::bad_alloc&) {
  return Status::outOfMemory();
}

Status ArchiveWriter::writeFile(const std::string& path, Listener* listener, bool replace,
                                TemporaryFileWatcher* temporaryFiles) try {
  auto cannotCreate = [&path](int error) {
    return Status::notFound("Cannot create archive " + path, std::strerror(error));
  };
  if (impl_->rows.empty()) return noMembers();
  Status memory = impl_->checkMemory();
  if (!memory.ok()) return memory;
  OutputFile file;
  file.announceTo(temporaryFiles);
  if (file.create(path, /*confined=*/false, replace) != OutputFile::Result::kOk) {
    return cannotCreate(errno);
  }
  Status s = impl_->writeTo(file, path, &file, listener);
  if (s.ok() && !file.commit())
    s = errno == EEXIST ? cannotCreate(EEXIST) : archiveWriteFailed(path, &file);
  file.abandon();
  return s;
} catch (const std::bad_alloc&) {
  return Status::outOfMemory();
}

Status ArchiveWriter::Impl::writeTo(Sink& sink, const std::string& name, OutputFile* fileSink,
                                    Listener* listener) {
  Listener quiet;
  if (listener == nullptr) listener = &quiet;
  archiveName = name;
  file = fileSink;
  blockCount = 0;
  workers = 1;
  inputsChanged = 0;
  membersLeftOut = 0;
  if (rows.empty()) return noMembers();
  Status memory = checkMemory();
  if (!memory.ok()) return memory;
  inputBytes = 0;
  for (const MemberRow& row : rows) inputBytes += row.entry.length;

  // The caller's Sources, read by one worker at a time.
  std::vector<std::unique_ptr<LockedSource>> locked;
  std::vector<BlockMember> members;
  for (const MemberRow& row : rows) {
    BlockMember m;
    m.entry = row.entry;
    m.flags = row.flags;
    m.crc = row.crc;
    m.hasAttributes = row.hasAttributes;
    m.attributes = row.attributes;
    m.kind = row.kind;
    if (row.inMemory) {
      m.from = BlockMember::From::kMemory;
      m.data = row.bytes.data();
    } else if (row.external != nullptr) {
      locked.push_back(std::make_unique<LockedSource>(*row.external));
      m.from = BlockMember::From::kShared;
      m.shared = locked.back().get();
    }
    m.path = row.path;
    m.sourceLength = row.entry.length;
    m.wholeLength = row.entry.length;
    members.push_back(std::move(m));
  }
  if (oneBlock()) return writePlain(sink, listener, members);
  return writeContainer(sink, listener, members);
}

// One archive; when a member's bytes are found changed, it is written
// again from its start without that member, where the output can be
// (a file of ours).
Status ArchiveWriter::Impl::writePlain(Sink& sink, Listener* listener,
                                       std::vector<BlockMember>& members) {
  const int modelThreads = threads == 0 ? defaultThreads() : std::max(1, threads);
  BlockSettings block{settings, &wordsOf(*dictionary)};
  for (;;) {
    if (listener->cancelled()) return Status::cancelled();
    SinkWriter out(&sink);
    ListenerProgress progress(listener, inputBytes);
    BlockInputs inputs;
    Status s = codeArchive(
        block, members, modelThreads, out, progress,
        [this] { return archiveWriteFailed(archiveName, file); }, &inputs);
    if (s.ok()) {
      for (const std::string& warning : inputs.grown) listener->inputChanged(warning);
      inputsChanged += inputs.grown.size();
      archiveBytes = out.written();
      return Status::OK();
    }
    if (s.code() != Status::Code::kInputChanged || inputs.changed >= members.size() ||
        members.size() == 1 || file == nullptr || !file->restart()) {
      return s;
    }
    listener->inputChanged(inputs.leftOut);
    inputsChanged++;
    membersLeftOut++;
    inputBytes -= members[inputs.changed].entry.length;
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(inputs.changed));
  }
}

Status ArchiveWriter::Impl::writeContainer(Sink& sink, Listener* listener,
                                           std::vector<BlockMember>& members) {
  const std::vector<PlannedBlock> plan = blockPlan();
  WorkerPlan budget;
  Status fits = checkMemory(&budget);
  if (!fits.ok()) return fits;
  workers = budget.workers;
  if (budget.lowered)
    listener->workersLimited(budget.asked, budget.workers, budget.eachBytes, budget.limitBytes);
  BlockSettings block{settings, &wordsOf(*dictionary)};
  ContainerWriter container(
      block, workers, budget.inFlight, sink, listener,
      [this] { return archiveWriteFailed(archiveName, file); }, inputBytes);
  for (const PlannedBlock& planned : plan) {
    auto job = std::make_unique<BlockJob>();
    for (const PlannedMember& p : planned.members) {
      const MemberRow& row = rows[p.member];
      BlockMember m = members[p.member];
      m.entry.length = p.length;
      m.readOffset = p.offset;
      if (p.isPart) {
        m.crc = row.partCrcs[p.partIndex];
        m.flags = row.partFlags[p.partIndex];
        m.isPart = true;
        m.part.offset = static_cast<uint64_t>(p.offset);
        m.part.last = p.last;
        m.part.wholeCrc = p.last ? row.crc : 0;
      }
      job->members.push_back(std::move(m));
    }
    job->dataBytes = planned.dataBytes;
    Status s = container.add(std::move(job));
    if (!s.ok()) return s;
  }
  Status s = container.finish();
  if (!s.ok()) return s;
  if (container.blocksWritten() == 0) return noMembers();  // every member left out
  blockCount = container.blocksWritten();
  archiveBytes = container.written();
  membersLeftOut = container.membersLeftOut();
  inputsChanged = container.inputsChanged();
  inputBytes -= container.leftOutBytes();
  return Status::OK();
}

}  // namespace kelvra
