// Kelvra: a context-mixing file compressor and archiver, as a library.
//
// An archive holds named members coded in one stream. ArchiveWriter takes
// members (files or bytes in memory) and writes a complete archive to a file
// or any Sink; StreamWriter writes one of a single member pushed in pieces;
// ArchiveReader lists an archive's members and extracts them in order into
// files or any Sink. An input larger than one block (Options::blockSize)
// is written as a block container: blocks, each a complete archive, coded
// in parallel and written in order. Both need the word list (Dictionary) the
// archive is coded with, loaded once and shared by any number of writers and
// readers, in any number of threads. Each writer or reader owns all of its
// coding state: two of them never meet, so each thread may run its own.
//
// Every call that can fail returns a Status, running out of memory too
// (kOutOfMemory): nothing is thrown. The library never prints and never
// ends the process; a Listener sees what a display would show.
//
// The library is built in two variants that read and write different
// archives, KelvraCC (target kelvra::kelvracc) and Kelvra (kelvra::kelvra);
// a program links one of them. variantName() tells which. Each variant's
// names live in an inline namespace of their own (kelvra::kelvracc_v1,
// kelvra::kelvra_v1), chosen by the KELVRA_VARIANT_CC or
// KELVRA_VARIANT_PLAIN the variant's CMake target sets (neither: Kelvra).
// Code compiled for one variant does not link against the other, and a
// program that links both static libraries and uses both fails to link
// (their insides share names), rather than mixing their coders.
//
// Pointers and references: the library never takes ownership of what it
// is given by pointer or reference. Where it keeps one beyond the call, the
// comment at the call says how long the object must live; a Dictionary is
// shared through its shared_ptr and lives as long as its last holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// This header's version, the library's versionString().
#define KELVRA_VERSION_MAJOR 1
#define KELVRA_VERSION_MINOR 0
#define KELVRA_VERSION_PATCH 0

#if defined(KELVRA_VARIANT_CC) && defined(KELVRA_VARIANT_PLAIN)
#error \
    "kelvra.h: a program part is built for one variant, KelvraCC (kelvra::kelvracc) or Kelvra (kelvra::kelvra)"
#elif defined(KELVRA_VARIANT_CC)
#define KELVRA_ABI_NAMESPACE kelvracc_v1
#else
#define KELVRA_ABI_NAMESPACE kelvra_v1
#endif

namespace kelvra {
inline namespace KELVRA_ABI_NAMESPACE {

// "KelvraCC" or "Kelvra": the variant this library was built as.
const char* variantName();
// The first bytes of every archive of this variant ("KelvraCC44", "Kelvra44").
const char* archiveMagic();
// What the archives and containers of both variants start with: bytes that
// do not start so are no archive of either.
inline constexpr char ARCHIVE_FAMILY_PREFIX[] = "Kelvra";
// True when the n bytes at data start an archive with that magic (a
// variant's archiveMagic()): a plain archive, or a block container, whose
// frames carry the magic with its last character replaced by the frame's
// kind. For telling archives from other files before opening them.
bool startsLikeArchive(const void* data, size_t n, const char* magic);
// True when the regular file at path, which does not start like an archive
// of this variant, is one of its block containers all the same: its first
// frame's magic alone is damaged (the frame's checksum agrees with the
// magic put back, and a sound frame follows its block). The readers read
// it as a damaged container: its first block is lost (kCorruption).
bool isContainerWithDamagedStart(const std::string& path);
// The library's version, "MAJOR.MINOR.PATCH".
const char* versionString();

// The outcome of a call: ok, or a failure with its code and a short
// message that states the fact ("checksum mismatch", "NAME already exists",
// "Cannot read archive NAME"), for the caller to put in context (the
// member it asked for, the file it named): plain text, no line breaks at
// its ends (a status that lists several findings, as a container's damage
// does, has one line each, separated by '\n'). Where the system gave a
// reason, the message ends with it. How a program shows it and which exit status it ends with are
// the program's own (the Kelvra programs end with 2 for kCorruption and 1
// for every other failure).
class Status {
 public:
  enum class Code {
    kOk,
    kNotFound,         // a file could not be opened or created
    kNotArchive,       // not an archive of this variant
    kCorruption,       // damage a check caught: a checksum, the check record, a block
                       // frame, a word number the word list does not hold
    kIOError,          // a read or write failed
    kOutOfMemory,      // the tables of the level could not be had
    kExists,           // a file to be created already exists
    kInputChanged,     // an input changed while it was being packed
    kInvalidArgument,  // a call the library cannot carry out as asked
    kCancelled,        // the Listener asked to stop ("Cancelled")
    kMalformed,        // an archive that breaks the format's rules where no check
                       // covers it: its header, member list, lengths or side stream
    kWrongWordList,    // the archive was made with another word list
    kInternal,         // a fault of the library itself (a broken invariant)
  };

  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status OK() { return Status(); }

  // One constructor per failure, taking the fact ("what"), and where the
  // system or a finer check gave one, the reason after it ("what: why").
  static Status notFound(std::string what, std::string_view why = {}) {
    return Status(Code::kNotFound, joined(std::move(what), why));
  }
  static Status notArchive(std::string what, std::string_view why = {}) {
    return Status(Code::kNotArchive, joined(std::move(what), why));
  }
  static Status corruption(std::string what, std::string_view why = {}) {
    return Status(Code::kCorruption, joined(std::move(what), why));
  }
  static Status ioError(std::string what, std::string_view why = {}) {
    return Status(Code::kIOError, joined(std::move(what), why));
  }
  static Status outOfMemory(std::string what = "Out of memory", std::string_view why = {}) {
    return Status(Code::kOutOfMemory, joined(std::move(what), why));
  }
  static Status exists(std::string what, std::string_view why = {}) {
    return Status(Code::kExists, joined(std::move(what), why));
  }
  static Status inputChanged(std::string what, std::string_view why = {}) {
    return Status(Code::kInputChanged, joined(std::move(what), why));
  }
  static Status invalidArgument(std::string what, std::string_view why = {}) {
    return Status(Code::kInvalidArgument, joined(std::move(what), why));
  }
  static Status cancelled() { return Status(Code::kCancelled, "Cancelled"); }
  static Status malformed(std::string what, std::string_view why = {}) {
    return Status(Code::kMalformed, joined(std::move(what), why));
  }
  static Status wrongWordList(std::string what, std::string_view why = {}) {
    return Status(Code::kWrongWordList, joined(std::move(what), why));
  }
  static Status internal(std::string what, std::string_view why = {}) {
    return Status(Code::kInternal, joined(std::move(what), why));
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  static std::string joined(std::string what, std::string_view why) {
    if (!why.empty()) {
      if (!what.empty()) what += ": ";
      what += why;
    }
    return what;
  }

  Code code_ = Code::kOk;
  std::string message_;
};

// The block size a writer takes by default. An input larger than this is
// cut into blocks coded independently and in parallel; each block starts
// with fresh models and the word list's words unlearned, which costs ratio:
// at level 5 on 320 MiB of dictionary and documentation text, 8 MiB blocks
// came out 1.97% larger than one archive, 16 MiB 1.07%, 20 MiB 0.84%,
// 24 MiB 0.74%, 32 MiB 0.49%. Of the sizes in steps of 4 MiB, 20 MiB is the
// smallest within 1%; larger ones leave cores idle on mid-sized inputs.
inline constexpr uint64_t DEFAULT_BLOCK_BYTES = uint64_t{20} << 20;

// The long-range layer's window by default (Options::longRangeWindow), that
// of zstd's --long: beyond the history of every level (32 MiB at -8).
// A writer takes windows of MIN_LONG_RANGE_WINDOW (below it the layer finds
// little the coder's history does not) to MAX_LONG_RANGE_WINDOW, or 0 (off).
inline constexpr uint64_t DEFAULT_LONG_RANGE_WINDOW = uint64_t{128} << 20;
inline constexpr uint64_t MIN_LONG_RANGE_WINDOW = uint64_t{8} << 20;
inline constexpr uint64_t MAX_LONG_RANGE_WINDOW = uint64_t{1} << 42;

// The largest block size a writer takes: far below the 2 GiB a member's
// signed 32-bit length allows, since a worker holds its block, the x86
// filter's image of it (twice its size) and its archive in memory at once.
inline constexpr uint64_t MAX_BLOCK_BYTES = uint64_t{1} << 30;

// The ranges of the coding options below, from 0; a writer refuses a value
// outside them with kInvalidArgument (the programs refuse it on their
// command line first).
inline constexpr int MAX_LEVEL = 9;            // ten table sizes
inline constexpr int MAX_REFINE_BALANCE = 32;  // the refinement's share, in 32nds
inline constexpr int MAX_RATE_I = 10;          // the mixer's learning-rate steps
inline constexpr int MAX_RATE_J = 20;

// How an archive is coded; stored in its header, so extraction needs none.
struct Options {
  int level = 5;           // 0..MAX_LEVEL: sizes every model table (memory grows ~2x per level)
  bool x86 = false;        // the x86 call/jump filter, for executables
  int refineBalance = -1;  // -w: 0..MAX_REFINE_BALANCE; -1 chooses per member
  int rateI = -1;          // -i: 0..MAX_RATE_I } mixer learning rates; they take
  int rateJ = -1;          // -j: 0..MAX_RATE_J } effect only when both are given
  // The most memory a run's tables and large buffers may take, in bytes
  // (the x86 filter's, the model threads' copies of the history, a
  // container's blocks in flight); 0: the machine's physical memory. A run
  // that would need more stops before allocating.
  uint64_t memoryLimit = 0;
  // Threads a writer may use (not stored: the archive is the same for any
  // number); 0: as many as there are processors (see below).
  //  - An input of more than one block: the number of blocks coded at once,
  //    each in one thread; 0 picks defaultWorkers(). Fewer are used where
  //    the workers' tables and blocks in flight would pass memoryLimit
  //    (Listener::workersLimited tells).
  //  - An input of one block: 1 codes in the caller's thread; 2 run the
  //    context models in a second thread ahead of the coder; 3 and 4 split
  //    the models over two and three such threads, which is all one block
  //    can use; 0 picks defaultThreads(). These threads hand work over at
  //    every byte, so they pay only with as many idle processors.
  int threads = 0;
  // Input bytes per block: an input (all members of a write, or a stream)
  // of at most this many bytes is one archive; a larger one a container of
  // blocks of at most this many input bytes, a member larger than a block
  // cut into parts over consecutive blocks. 0: one archive whatever the
  // size (members below 2 GiB). A writer refuses more than MAX_BLOCK_BYTES.
  uint64_t blockSize = DEFAULT_BLOCK_BYTES;
  // A container even for an input that fits one block: containers written
  // one after the other (shards packed apart, joined by cat) are one.
  bool alwaysContainer = false;
  // How far back a repeat may lie for the long-range layer, in bytes: the
  // repeats of the input farther back than the level's history (versions,
  // backups) are written as references to the output before them, so that
  // they cost next to nothing. 0 turns the layer off. An input with no such
  // repeat is written as without the layer, byte for byte. A writer takes
  // less where memoryLimit cannot hold it; a reader of the archive from a
  // stream holds that much of the output in memory (at most the input's
  // size).
  uint64_t longRangeWindow = DEFAULT_LONG_RANGE_WINDOW;
};

// The model threads a single block is coded with by default: the processors
// this process may run on, at most 4.
int defaultThreads();

// The blocks coded at once by default: the processors this process may run
// on.
int defaultWorkers();

// Table memory a writer or reader of this level takes (one more image model
// for archives with a member of the fax image length is extra).
uint64_t memoryForLevel(int level);

// Bytes to read: a known size, read at any offset.
class Source {
 public:
  virtual ~Source() = default;
  virtual int64_t size() const = 0;
  // Reads up to n bytes at offset into buffer; returns the count read (less
  // than n only at the end), or -1 on a read error.
  virtual int64_t readAt(int64_t offset, void* buffer, int64_t n) = 0;
};

// Where bytes go, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all n bytes; false on a write error.
  virtual bool write(const void* data, size_t n) = 0;
};

// A Sink that keeps everything in memory.
class MemorySink : public Sink {
 public:
  bool write(const void* data, size_t n) override;
  std::vector<uint8_t> bytes;
};

// A Source over memory the caller keeps alive and unchanged as long as the
// Source is used.
std::unique_ptr<Source> memorySource(const void* data, size_t size);

// A Source over the `size` bytes from `start` on of the file open on fd,
// read in place (the caller keeps fd open as long as the Source is used).
std::unique_ptr<Source> descriptorSource(int fd, int64_t start, int64_t size);

// A Sink that writes to a descriptor, retrying short writes, and keeps the
// errno of the first failure (EPIPE when the reader has gone and SIGPIPE is
// ignored; ENOSPC for a full disk); nothing is written after it.
class DescriptorSink : public Sink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool write(const void* data, size_t n) override;
  int error() const { return error_; }
  int64_t written() const { return written_; }

 private:
  int fd_;
  int error_ = 0;
  int64_t written_ = 0;
};

// Bytes that must all be in before they are read back at any offset or
// passed on: standard input that came down a pipe, a plain archive read
// from one (its listing is at its end), a member split over blocks (its
// bytes go out once the checksum of the whole member agrees). They are
// kept in memory up to a bound, then, all of them, in an unlinked
// temporary file in $TMPDIR (/tmp when unset), which goes with the object
// however the run ends.
class HeldBytes : public Source {
 public:
  // What is kept in memory unless setMemoryBound says otherwise.
  static constexpr size_t kMemoryBound = size_t{64} << 20;
  // The memory bound under a memory limit (0: none): kMemoryBound, but no
  // more than the limit leaves beside `tableBytes` (0 when it leaves none).
  static size_t memoryBoundUnder(uint64_t limit, uint64_t tableBytes);
  // The kept bound under a memory limit (0: none): the limit itself, so that
  // a stream cannot fill $TMPDIR.
  static int64_t keptBoundUnder(uint64_t limit);
  // The limit left for the run's tables and buffers once `held` bytes are
  // taken (no limit, 0, stays 0; a limit used up leaves 1 byte, which no
  // run fits in).
  static uint64_t limitLeft(uint64_t limit, uint64_t held);

  HeldBytes();
  ~HeldBytes() override;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  // The most kept in memory; the append that would pass it moves every
  // byte to the temporary file.
  void setMemoryBound(size_t bytes);
  // The most kept, in memory and the temporary file together.
  void setKeptBound(int64_t bytes);
  // False with errno set when the temporary file cannot be made or written
  // (EFBIG past the kept bound).
  bool append(const void* data, size_t n);
  // Whether the bytes are in the temporary file.
  bool spilled() const;
  // Moves the bytes in memory to the temporary file, and those appended
  // after them too: false with errno set when the file cannot be made or
  // written.
  bool spill();
  // What the bytes kept in memory take.
  uint64_t memoryBytes() const;
  // Gives everything back, memory and file; the bytes held are none.
  void release();
  // Writes every byte held to sink, in order: false when a read of the
  // file or the sink fails (*sinkFailed tells which).
  bool copyTo(Sink& sink, bool* sinkFailed);

  int64_t size() const override;
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The word list an archive is coded with, loaded once and then immutable.
class Dictionary {
 public:
  // Loads the word list file at path.
  static Status load(const std::string& path, std::shared_ptr<const Dictionary>* out);
  ~Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Words entered plus one (the next free word number), as the load line
  // of the programs shows it; and the words left out because their three
  // hash slots were taken.
  int nextFreeNumber() const;
  int hashCollisions() const;
  static int capacity();

 private:
  friend struct DictionaryAccess;  // the library's own way to the words
  struct Rep;
  Dictionary();
  std::unique_ptr<Rep> rep_;
};

// Where the word list is looked for when none is named: "kelvra.dic" in the
// folder of the program or library that looks, then the installed one, on a
// path relative to that folder ("../share/kelvra/kelvra.dic" from an
// installed prefix's bin/ and lib/). The list loaded is the first place that
// holds a file, or the first place when none does.
class WordListPlaces {
 public:
  static constexpr const char* kInstalled = "../share/kelvra/kelvra.dic";

  // folder: with or without its trailing '/'; "" is the current folder.
  explicit WordListPlaces(const std::string& folder, const std::string& installed = kInstalled);

  // Every place, in the order they are looked in.
  const std::vector<std::string>& places() const { return places_; }
  // The place the list is loaded from.
  std::string chosen() const;
  // Loads the list at chosen(); when it cannot be, the message names the
  // other places looked in too.
  Status load(std::shared_ptr<const Dictionary>* out) const;

 private:
  std::vector<std::string> places_;
};

// A member as listed in an archive: its name and length in bytes, and what
// the archive stores about it besides (ArchiveReader::members() fills these
// in where the archive has them; a Listener sees only name and length).
// What a member restores as: a file of its bytes, a symbolic link whose
// target is its bytes, or a folder (no bytes; its name ends in '/').
enum class MemberType { kFile, kLink, kFolder };

struct Member {
  std::string name;
  int64_t length = 0;
  bool hasAttributes = false;        // mode and modifiedTime are stored
  uint32_t mode = 0;                 // permission bits (st_mode & 07777)
  int64_t modifiedTime = 0;          // seconds since 1970
  uint32_t modifiedNanoseconds = 0;  // and the nanoseconds of that second
  MemberType kind = MemberType::kFile;
  bool hasCrc = false;  // crc is stored
  uint32_t crc = 0;     // CRC-32 of the member's bytes
};

// Told of every file the library writes under a temporary name before it
// gets its own, for a program that removes such files when a signal ends
// it. Both calls come from the thread that called the writer or reader.
class TemporaryFileWatcher {
 public:
  virtual ~TemporaryFileWatcher() = default;
  // A file is about to be made under a temporary name in the folder open
  // as folderFd and written there, until temporaryFileDone(); it gets its
  // own name only when it is complete and checked. The name is given
  // before the file exists, so a signal handler that removes it with
  // unlinkat(folderFd, name, 0) at any moment leaves nothing behind (both
  // stay valid until temporaryFileDone, which comes before either is given
  // up).
  virtual void temporaryFile(int folderFd, const char* name) = 0;
  virtual void temporaryFileDone() = 0;
};

// How ArchiveReader::extractAll restores the members.
struct ExtractSettings {
  // Existing files of a member's name are replaced (otherwise the run stops
  // at the first one).
  bool replace = false;
  // The folder the member names are resolved below; "" is the current
  // folder. It is made, with its missing parents, when it does not exist.
  std::string folder;
  // The missing folders of a member's name are made (inside `folder` only,
  // never through a symbolic link); otherwise such a member is skipped.
  bool makeFolders = true;
  // Stored permission bits and modification times are restored; of the
  // permission bits only those in modeMask (a program passes ~umask for a
  // user other than root, as tar does), and a folder's sticky bit wherever
  // the bits kept let others than its owner write in it. The extraction
  // folder itself (a member "./") keeps its own mode and time.
  bool restoreAttributes = true;
  uint32_t modeMask = 0777;
  // One flag per member: only those set are written (the others are decoded
  // and dropped, unreported); empty: every member.
  std::vector<bool> selected;
  // Told the name of every file made under a temporary name (nullptr:
  // nobody); it must live until extractAll returns.
  TemporaryFileWatcher* temporaryFiles = nullptr;
  // Names to restore members under instead of their stored ones (leading
  // '/' removed as from those): one per member, "" for the stored name;
  // empty: every member under its own.
  std::vector<std::string> names;
};

// The permission bits an extraction keeps of the stored ones, for
// ExtractSettings::modeMask: with allPermissions every one (as tar -p);
// otherwise never a set-user-ID, set-group-ID or sticky bit (a stored mode
// is not trusted to make a program that runs as its owner), all the others
// for root and those the umask allows for others. The umask is read, not
// changed.
uint32_t extractionModeMask(bool allPermissions = false);

// What a run reports as it goes, for a display. Every method has an empty
// default. All are called from the thread that called the writer or reader,
// never from the threads it codes with: the workers coding the blocks of a
// container report to the calling thread, which calls the Listener. A
// Listener given to a call must live until the call returns; one given to
// open() or to a StreamWriter or StreamReader, as long as that reader or
// writer is used.
class Listener {
 public:
  virtual ~Listener() = default;
  // A member is about to be coded (writer; in a container, its block is
  // being written) or decoded (reader; `name` is the name it is restored
  // under).
  virtual void memberBegin(const Member&) {}
  // Progress through the member's bytes: begin, about 100 (writer, and one
  // at least every MiB) or 1000 (reader) updates, end.
  virtual void progressBegin() {}
  virtual void progress(int64_t done, int64_t total) { (void)done, (void)total; }
  virtual void progressEnd() {}
  // Writer: the member is coded into this many bytes of the main stream and
  // of the side stream of line-break decisions.
  virtual void memberCoded(int64_t mainBytes, int64_t sideBytes) {
    (void)mainBytes, (void)sideBytes;
  }
  // Reader: the header is read; these are the options the archive was made with.
  virtual void archiveOpened(const Options&) {}
  // Reader: leading '/' were removed from a member name (first time only).
  virtual void leadingSlashesRemoved() {}
  // Reader, extracting into a folder: what became of the member. The
  // members that are not restored are reported before they are decoded.
  enum class Outcome { kExtracted, kParentComponent, kThroughLink, kCannotCreate };
  virtual void memberDone(Outcome) {}
  // Reader: a member that is not restored, with the errno of the failure
  // where the system gave one (0 otherwise). By default it is passed on to
  // memberDone.
  virtual void memberNotRestored(Outcome o, int systemError) { (void)systemError, memberDone(o); }
  // Asked at least once per block and per MiB of input coded: true ends the
  // run with a kCancelled status ("Cancelled"); writeFile then leaves no
  // file (write() and StreamWriter leave what their sink already took).
  virtual bool cancelled() { return false; }
  // Progress of the whole run. Writer: in input bytes of all members coded
  // so far; total is the run's input size, or -1 for a stream (StreamWriter)
  // whose size is not known yet. Reader (extraction and test, StreamReader):
  // in bytes decoded of all members, of a total that is the sum of the
  // member lengths (of a container: of its blocks' data bytes, as their
  // frames give them), or -1 for StreamReader over a container, whose total
  // only its end tells. With blocks coded or decoded in parallel, done
  // counts the bytes of every block under way. Called with every member's
  // progress, and a few times a second while blocks are awaited.
  virtual void runProgress(int64_t done, int64_t total) { (void)done, (void)total; }
  // Writer: an input was not as examined when its turn came (inputs are
  // judged by their bytes, so a change of mode, links or times is none). It
  // grew: the member holds the length examined. Its bytes changed, or it
  // became shorter: the member is left out and its block coded again
  // without it (a part of a member larger than a block, or a plain archive
  // written onto a Sink, fails the write instead, with kInputChanged).
  // `message` says which, naming the file.
  virtual void inputChanged(const std::string& message) { (void)message; }
  // Writer: `asked` workers would take more memory (bytesEach apiece: the
  // tables and a block in flight) than the limit; the run codes with
  // `workers` instead (at least 1).
  virtual void workersLimited(int asked, int workers, uint64_t bytesEach, uint64_t limit) {
    (void)asked, (void)workers, (void)bytesEach, (void)limit;
  }
};

// What the programs say of a member not restored for this reason, after
// its name and ": " ("name has a '..' component, skipping..."); "" for
// kExtracted.
const char* notRestoredReason(Listener::Outcome outcome);

// Writes one archive. Members are examined as they are added (opened,
// measured and probed for text) and coded in the archive's member order
// (by kind of data, the order given among equals). When their total is
// more than one block, the archive is a container: the members are taken
// in that order into blocks of whole members, a member that does not fit
// in what is left of a block closing it, and one larger than a block cut
// into parts, each the only member of its block. The workers read the
// members' files themselves, each over its own range; a Source added with
// addSource is then read by them one at a time. Listener: members are
// reported (memberBegin, memberCoded) as their blocks are written, a member
// cut into parts once with its whole length, after its last part; only a
// run of one block reports each member's own progress.
class ArchiveWriter {
 public:
  // options are copied; the writer holds the dictionary while it lives.
  ArchiveWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds the file at path as a member of that name. A file that cannot be
  // added ("File not found, skipping: ...") returns its message and is left
  // out; the writer stays usable.
  Status addFile(const std::string& path);
  // The same, the member named memberName (a path made fit to extract).
  // A symbolic link at path is added as a link (its target as the member's
  // data; it is not followed, as tar does), a folder as a folder entry (its
  // mode and time only; its contents are added one by one), each named with
  // a trailing '/'. Modes and times keep their nanoseconds.
  Status addFile(const std::string& path, const std::string& memberName);
  // Adds bytes in memory (copied) as a member.
  Status addBuffer(const std::string& name, const void* data, size_t size);
  // Adds the bytes of source as a member of that name, without copying
  // them: the caller keeps source alive and unchanged until the write is
  // done (it is read when added and again when coded). Like a buffer's, the
  // member has no mode or time.
  Status addSource(const std::string& name, Source& source);
  size_t memberCount() const;

  // Codes every member into a new file at path. It is written under a
  // temporary name beside it and gets its name only when complete, never
  // replacing anything there (with `replace`: replacing what is there only
  // then); on any failure nothing is left. temporaryFiles (optional) is
  // told the temporary name.
  Status writeFile(const std::string& path, Listener* listener = nullptr, bool replace = false,
                   TemporaryFileWatcher* temporaryFiles = nullptr);
  // Codes every member onto sink.
  Status write(Sink& sink, Listener* listener = nullptr);

  // After a write: the archive's size and the members' total length.
  int64_t archiveBytes() const;
  int64_t inputBytes() const;
  // After a write: the blocks of the container (0: a plain archive) and the
  // blocks coded at once.
  uint64_t blockCount() const;
  int workers() const;
  // After a write: the inputs found changed (Listener::inputChanged), and
  // of them the members left out (inputBytes() counts the members written).
  size_t inputsChanged() const;
  size_t membersLeftOut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes one archive of a single member whose bytes are pushed in pieces,
// of any total size, with no Source and no temporary file. Bytes that end
// within the first block give exactly the archive ArchiveWriter writes of
// them as one member (no mode or time); more become a container whose one
// member is cut into parts of a block each. It holds at most one block
// besides the blocks being coded, and hands coded blocks to the sink in
// order as they complete. The Listener is called within write() and
// finish(), in the caller's thread.
class StreamWriter {
 public:
  // sink and listener (optional) must live as long as the StreamWriter.
  StreamWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary, Sink& sink,
               std::string memberName, Listener* listener = nullptr);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Takes the next n bytes (coding full blocks as they come). After a
  // failure every call returns it again.
  Status write(const void* data, size_t n);
  // Codes what is left and ends the archive; nothing can be written after.
  Status finish();

  // The bytes handed to the sink and taken so far; the blocks coded at once.
  int64_t archiveBytes() const;
  int64_t inputBytes() const;
  int workers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How a reader decodes; it changes nothing of what comes out.
struct ReaderOptions {
  // The most memory extraction's tables and buffers may take (see
  // Options::memoryLimit).
  uint64_t memoryLimit = 0;
  // Blocks of a container decoded at once, each by a worker thread with
  // tables of its own: 0 the processors this process may run on; never
  // more than the container has blocks, and fewer where that many workers'
  // tables and blocks (each its archive and decoded members) would pass
  // the memory limit. A plain archive is
  // decoded in the calling thread. Below 0: opening fails with
  // kInvalidArgument.
  int workers = 0;
};

// Reads one archive: open() reads its header and member list; the members
// are then extracted in order, each once. A block container (a sequence of
// blocks, each a complete archive, with frames around them; containers
// joined end to end are one) is read through the same calls: open() finds
// every block by its frame and reads each block's member list without
// decoding; the extraction calls decode the blocks on worker threads, with
// at most two decoded blocks per worker held (the one being written among
// them), and write each member's bytes in order. Each block's bytes are checked against the CRC-32
// in its frame before they are used.
class ArchiveReader {
 public:
  // The reader holds the dictionary while it lives (nullptr: for listing
  // only).
  explicit ArchiveReader(std::shared_ptr<const Dictionary> dictionary,
                         const ReaderOptions& options = ReaderOptions());
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive at path, or in source, which the caller keeps alive
  // and unchanged as long as the reader is used. The listener (optional)
  // is kept as long as well.
  Status openFile(const std::string& path, Listener* listener = nullptr);
  Status open(Source& source, Listener* listener = nullptr);
  // The same, with the name messages give the archive ("(input)" above).
  Status open(Source& source, const std::string& name, Listener* listener = nullptr);

  // The options of the archive (of a container: of its first block).
  const Options& options() const;
  // Every member once, in order. A member split over blocks of a container
  // is listed once, with its whole length, its mode and time and the CRC-32
  // of the whole member.
  const std::vector<Member>& members() const;

  // After open(): the archive is a block container; the workers it is
  // decoded with, and whether the memory limit lowered them below the
  // number asked for (a program says so).
  bool isContainer() const;
  int workers() const;
  bool workersLowered() const;

  // The damage found in a container so far, one line each, "block N at
  // byte X: what" (N counts the blocks of its container from 1, X is where
  // the block's frame starts in the input): damaged or unreadable frames
  // and blocks, cuts (at a block boundary too), blocks missing, repeated or
  // moved, split members that do not join up. open() notes what the frames
  // and headers show; decoding adds the blocks that fail their checks.
  // Empty for a plain archive, whose damage ends the run at once.
  const std::vector<std::string>& damage() const;
  // OK while damage() is empty; otherwise kCorruption with
  // one message line per piece of damage. extractAll() and test() end with
  // it after restoring or checking every member of the sound blocks;
  // extractNext() returns it for a member it cannot restore (after which
  // the reader stops) and for the last member.
  Status damageStatus() const;

  // Decodes the next member into sink (nullptr: decoded and dropped, as
  // every member must be decoded to reach the next).
  Status extractNext(Sink* sink);
  // Extracts every member not yet extracted into files below the current
  // folder, as extractAll(ExtractSettings{replace}) does.
  Status extractAll(bool replace = false);
  // Extracts every member not yet extracted into files under their stored
  // names, as settings say: leading '/' are removed, and nothing existing
  // is replaced (the run stops there) unless `replace` is set. Each file is
  // written under a temporary name and gets its own only when it is
  // complete and its checksum (where the archive has one) agrees. Members
  // not restored (a '..' component, a link or a file in the way of their
  // folder, a file that cannot be created) are decoded but not written,
  // counted in membersNotRestored(), and the run goes on; a file that
  // already exists (without `replace`) stops it.
  Status extractAll(const ExtractSettings& settings);
  int64_t membersNotRestored() const;

  // Decodes every member not yet extracted and checks it against its
  // CRC-32, writing nothing; the Listener sees memberBegin and
  // memberDone(kExtracted) for each member that passed. A container's blocks
  // are decoded in parallel and its damage does not stop the run: the status
  // at the end names it (damageStatus()).
  Status test();

  // Reads only the header and member list of the archive at path, taking
  // no coding tables: members() and options() are then valid, extraction
  // is not. The reader may have been made without a dictionary for this.
  Status openFileForListing(const std::string& path);

  // After extraction: the bytes of the archive read and the members' total
  // length.
  int64_t archiveBytes() const;
  int64_t outputBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads an archive that arrives as a stream (a pipe), writing the bytes of
// its members, one after another, to a Sink: bytes are pushed in with
// write() as they arrive, and finish() ends the input. A block container is
// decoded block by block as its blocks arrive, several at once (see
// ArchiveReader::setWorkers), and each block's bytes reach the sink, in
// order, only after the block has passed its checks, so that a damaged
// block never reaches what reads the output; memory stays within the
// workers' tables and a few blocks each, whatever the length of the stream.
// A plain archive keeps its side stream at its end, so it is held until
// finish() and then decoded as ArchiveReader does: in memory up to 64 MiB
// (less where the memory limit leaves less beside the smallest tables; what
// is held counts against the limit) and past that in an unlinked temporary
// file in $TMPDIR (/tmp when unset). Its magic is checked as soon as its
// first bytes are in, so that bytes of another kind are refused at once.
//
// The first failure stays: every later call returns it. Damage ends the run
// with kCorruption, "block N at byte X: what" as
// ArchiveReader::damage() words it; the sound blocks before it have
// reached the sink. The sink is written from the thread that calls write()
// and finish().
class StreamReader {
 public:
  // archiveName: what messages call the stream. The Listener (optional)
  // is asked cancelled() at least once per block. sink and listener must
  // live as long as the StreamReader; it holds the dictionary.
  StreamReader(std::shared_ptr<const Dictionary> dictionary, Sink& sink,
               const std::string& archiveName = "(input)", Listener* listener = nullptr,
               const ReaderOptions& options = ReaderOptions());
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The next n bytes of the stream. Before it returns, every block whose
  // decoding is done (the oldest first, in order) is written to the sink;
  // a write of 0 bytes only does that, so a caller that polls gets each
  // block's bytes as soon as its checks pass.
  Status write(const void* data, size_t n);
  // The stream has ended: the rest is decoded and written, and the stream
  // checked to be whole (a container cut anywhere, at a block boundary
  // too, is reported).
  Status finish();

  // A container: the workers it is decoded with, and whether the memory
  // limit lowered them (known once its first block is in).
  int workers() const;
  bool workersLowered() const;
  // Bytes taken in and bytes written to the sink so far.
  int64_t inputBytes() const;
  int64_t outputBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KELVRA_ABI_NAMESPACE
}  // namespace kelvra
