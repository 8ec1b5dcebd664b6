// Kelvra: a context-mixing file compressor and archiver, as a library.
//
// An archive holds named members coded in one stream. ArchiveWriter takes
// members (files or bytes in memory) and writes a complete archive to a file
// or any Sink; ArchiveReader lists an archive's members and extracts them in
// order into files or any Sink. Both need the word list (Dictionary) the
// archive is coded with, loaded once and shared by any number of writers and
// readers, in any number of threads. Each writer or reader owns all of its
// coding state: two of them never meet, so each thread may run its own.
//
// Every call that can fail returns a Status. The library never prints and
// never ends the process; a Listener sees what a display would show.
//
// The library is built in two variants that read and write different
// archives, KelvraCC (target kelvra::kelvracc) and Kelvra (kelvra::kelvra);
// a program links one of them. variantName() tells which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvra {

// "KelvraCC" or "Kelvra": the variant this library was built as.
const char* variantName();
// The first bytes of every archive of this variant ("KelvraCC44", "Kelvra44").
const char* archiveMagic();
// The library's version, "MAJOR.MINOR.PATCH".
const char* versionString();

// The outcome of a call: ok, or a failure carrying the message the programs
// print for it (complete lines; a leading empty line, where there is one,
// only ends a line left open; the programs show each line after their name
// on standard error) and the exit status they end with (1, or 2 for damaged
// coded data). Where the system gave a reason, the message ends with it.
class Status {
 public:
  enum class Code {
    kOk,
    kNotFound,         // a file could not be opened or created
    kNotArchive,       // not an archive of this variant
    kCorruption,       // a damaged archive (exit status 2 for damaged coded data)
    kIOError,          // a read or write failed
    kOutOfMemory,      // the tables of the level could not be had
    kExists,           // a file to be created already exists
    kInputChanged,     // an input changed while it was being packed
    kInvalidArgument,  // a call the library cannot carry out as asked
  };

  Status() = default;
  Status(Code code, std::string message, int exitStatus = 1)
      : code_(code), message_(std::move(message)), exitStatus_(exitStatus) {}
  static Status OK() { return Status(); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  int exitStatus() const { return code_ == Code::kOk ? 0 : exitStatus_; }

 private:
  Code code_ = Code::kOk;
  std::string message_;
  int exitStatus_ = 0;
};

// How an archive is coded; stored in its header, so extraction needs none.
struct Options {
  int level = 5;           // 0..9: sizes every model table (memory grows ~2x per level)
  bool x86 = false;        // the x86 call/jump filter, for executables
  int refineBalance = -1;  // -w: 0..32; -1 chooses per member
  int rateI = -1;          // -i: 0..10 } mixer learning rates; they take
  int rateJ = -1;          // -j: 0..20 } effect only when both are given
  // The most table memory a run may take, in bytes; 0: the machine's
  // physical memory. A run that would need more stops before allocating.
  uint64_t memoryLimit = 0;
  // Threads a writer may use (not stored: the archive is the same for any
  // number). 1 codes in the caller's thread; 2 run the context models in a
  // second thread ahead of the coder; 3 and 4 split the models over two and
  // three such threads, which is all compression can use; 0 picks
  // defaultThreads(). The threads hand work over at every byte, so they
  // pay only with as many idle processors. Extraction uses one thread.
  int threads = 1;
};

// The number of processors this process may run on, at most 4.
int defaultThreads();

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

// A Source over memory the caller keeps alive while it is used.
std::unique_ptr<Source> memorySource(const void* data, size_t size);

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

  struct Rep;
  const Rep& rep() const { return *rep_; }

 private:
  Dictionary();
  std::unique_ptr<Rep> rep_;
};

// A member as listed in an archive: its name and length in bytes, and what
// the archive stores about it besides (ArchiveReader::members() fills these
// in where the archive has them; a Listener sees only name and length).
struct Member {
  std::string name;
  int64_t length = 0;
  bool hasAttributes = false;  // mode and modifiedTime are stored
  uint32_t mode = 0;           // permission bits (st_mode & 07777)
  int64_t modifiedTime = 0;    // seconds since 1970
  bool hasCrc = false;         // crc is stored
  uint32_t crc = 0;            // CRC-32 of the member's bytes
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
  // user other than root, as tar does).
  bool restoreAttributes = true;
  uint32_t modeMask = 0777;
  // One flag per member: only those set are written (the others are decoded
  // and dropped, unreported); empty: every member.
  std::vector<bool> selected;
};

// What a run reports as it goes, for a display. Every method has an empty
// default; all are called from the thread that runs the writer or reader.
class Listener {
 public:
  virtual ~Listener() = default;
  // A member is about to be coded (writer) or decoded (reader; `name` is
  // the name it is restored under).
  virtual void memberBegin(const Member&) {}
  // Progress through the member's bytes: begin, about 100 (writer) or 1000
  // (reader) updates, end.
  virtual void progressBegin() {}
  virtual void progress(int64_t done, int64_t total) { (void)done, (void)total; }
  virtual void progressEnd() {}
  // Writer: the member is coded into this many bytes of the main stream and
  // of the side stream of line-break decisions.
  virtual void memberCoded(int64_t mainBytes, int64_t sideBytes) { (void)mainBytes, (void)sideBytes; }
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
  // A file is about to be made under a temporary name in the folder open
  // as folderFd and written there, until temporaryFileDone(); it gets its
  // own name only when it is complete and checked. The name is given
  // before the file exists, so a signal handler that removes it with
  // unlinkat(folderFd, name, 0) at any moment leaves nothing behind (both
  // stay valid until temporaryFileDone, which comes before either is given
  // up).
  virtual void temporaryFile(int folderFd, const char* name) { (void)folderFd, (void)name; }
  virtual void temporaryFileDone() {}
};

// Writes one archive. Members are examined as they are added (opened,
// measured and probed for text) and coded in the archive's member order
// (by kind of data, the order given among equals).
class ArchiveWriter {
 public:
  ArchiveWriter(const Options& options, std::shared_ptr<const Dictionary> dictionary);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds the file at path as a member of that name. A file that cannot be
  // added ("File not found, skipping: ...") returns its message and is left
  // out; the writer stays usable.
  Status addFile(const std::string& path);
  // The same, the member named memberName (a path made fit to extract).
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
  // then); on any failure nothing is left.
  Status writeFile(const std::string& path, Listener* listener = nullptr, bool replace = false);
  // Codes every member onto sink.
  Status write(Sink& sink, Listener* listener = nullptr);

  // After a write: the archive's size and the members' total length.
  int64_t archiveBytes() const;
  int64_t inputBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one archive: open() reads its header and member list; the members
// are then extracted in order, each once.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::shared_ptr<const Dictionary> dictionary);

  // The most table memory extraction may take (see Options::memoryLimit);
  // set before open().
  void setMemoryLimit(uint64_t bytes);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive at path, or in source (kept alive by the caller).
  Status openFile(const std::string& path, Listener* listener = nullptr);
  Status open(Source& source, Listener* listener = nullptr);
  // The same, with the name messages give the archive ("(input)" above).
  Status open(Source& source, const std::string& name, Listener* listener = nullptr);

  const Options& options() const;
  const std::vector<Member>& members() const;

  // Decodes the next member into sink (nullptr: decoded and dropped, as
  // every member must be decoded to reach the next).
  Status extractNext(Sink* sink);
  // Extracts every member not yet extracted into files below the current
  // folder, under their stored names: leading '/' are removed, a name with
  // a '..' component, one whose folder is missing and one whose folder part
  // passes through a symbolic link are decoded but not written, and nothing
  // existing is replaced (the run stops there) unless `replace` is set. Each
  // file is written under a temporary name and gets its own only when it is
  // complete and its checksum (where the archive has one) agrees.
  Status extractAll(bool replace = false);
  // The same with the folder, the members and the restoring chosen.
  // Members not restored (a '..' component, a link or a file in the way of
  // their folder, a file that cannot be created) are counted in
  // membersNotRestored() and the run goes on; a file that already exists
  // (without `replace`) stops it.
  Status extractAll(const ExtractSettings& settings);
  int64_t membersNotRestored() const;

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

}  // namespace kelvra
