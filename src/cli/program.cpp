#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/dictionary_locator.h"
#include "cli/input_names.h"
#include "cli/member_listing.h"
#include "cli/member_names.h"
#include "cli/options.h"
#include "cli/other_formats.h"
#include "cli/progress_display.h"
#include "cli/signal_cleanup.h"
#include "cli/standard_streams.h"
#include "cli/status_report.h"
#include "cli/summary_line.h"
#include "cli/usage_text.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// One run of a program: the console it writes to and the steps of each
// mode. Everything the run keeps belongs to it.
class ProgramRun {
 public:
  // The run's status, from its command line.
  int runProgram(int argc, char** argv);
  // The status of a run that ended with `status`: a write to standard
  // output that failed fails it.
  int finish(int status);

 private:
  void ensureStandardDescriptors();
  int failWith(const std::string& message);
  bool failsOnClosedInput();
  std::vector<std::string> namesFromInput(bool* dataAfter);
  bool namesAreData(const std::vector<std::string>& names, bool dataAfter, const char* archiveName);
  bool selectMembers(const std::vector<Member>& members, const std::vector<std::string>& names,
                     const std::string& archiveName, std::vector<bool>* selected);
  Status addNamedInputs(ArchiveWriter& writer, const std::vector<std::string>& names,
                        const struct stat* archive, int* leftOut);
  int packedStatus(const ArchiveWriter& writer, int leftOut);
  int compress(const Options& options, const char* archiveName, std::vector<std::string> names,
               bool readNames, bool replace, int64_t startMs);
  bool archiveFileThere(const char* archiveName, bool packingHint = false);
  void noteWorkers(const ArchiveReader& reader);
  int extract(const char* archiveName, const Options& options, const RunFlags& flags,
              const std::vector<std::string>& names, bool packingHint, int64_t startMs);
  int test(const char* archiveName, const Options& options, int64_t startMs);
  int list(const char* archiveName, const std::vector<std::string>& names);
  int outputFailed(int error);
  int failHolding(const Status& s, const BufferedInput* input);
  int compressInputStream(const Options& options, const RunFlags& flags);
  int compressToOutput(const Options& options, const RunFlags& flags,
                       const std::vector<std::string>& names);
  int notOursOnInput(std::vector<uint8_t> head);
  int streamToOutput(const Options& options, const std::string& archiveName,
                     const std::vector<uint8_t>& taken);
  int decompressToOutput(const Options& options, const std::vector<std::string>& names);
  bool commandWordTypo(const std::string& name, const std::vector<std::string>& rest);
  int runAsFilter(const Options& options, const RunFlags& flags,
                  const std::vector<std::string>& afterOptions, bool dataOut);
  int packIntoExistingName(const Options& options, const RunFlags& flags, const char* archiveName,
                           const struct stat& st, std::vector<std::string> names, int64_t startMs);
  int runOnArchive(const Options& options, const RunFlags& flags,
                   const std::vector<std::string>& operands, int64_t startMs);
  template <class Run>
  int reportingExceptions(Run run);

  Console console_;
};

// Descriptors 0, 1 and 2 are open from here on (on /dev/null when they were
// not), so no file the run opens can take the place of standard output; a
// closed standard input or output is remembered, as runs that read or
// write there fail.
void ProgramRun::ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (fd == 0) console_.setInputClosed();
      if (fd == 1) console_.setOutputClosed();
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

int ProgramRun::failWith(const std::string& message) {
  console_.error(message);
  return 1;
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads one name the way name lists are read: bytes up to the end or a
// byte below 32 other than TAB, which is not stored; after a CR one more
// byte is read and dropped.
void readName(std::FILE* f, std::string* line) {
  line->clear();
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) return;
    if (c < 32 && c != 9) {
      if (c == 13) std::getc(f);
      return;
    }
    line->push_back(static_cast<char>(c));
  }
}

// Standard input that was closed when the program started is no input at
// all: a run that reads it fails, as xz and gzip do.
bool ProgramRun::failsOnClosedInput() {
  if (!console_.inputClosed()) return false;
  console_.error(std::string("Cannot read standard input: ") + std::strerror(EBADF) + "\n");
  return true;
}

// The names of files to pack, one a line, up to an empty line or the end
// of input. What comes after the empty line is looked at (on a pipe or a
// file, not a terminal): anything there but blank lines means the input is
// data, not a list of names (*dataAfter).
std::vector<std::string> ProgramRun::namesFromInput(bool* dataAfter) {
  const bool terminal = isatty(0) == 1;
  if (terminal && !console_.quiet()) {
    std::fputs("Enter names of files to compress, followed by blank line or EOF.\n", stderr);
  }
  std::vector<std::string> names;
  std::string line;
  for (;;) {
    readName(stdin, &line);
    if (line.empty()) break;
    names.push_back(line);
  }
  *dataAfter = false;
  if (!terminal) {
    for (int c = std::getc(stdin); c != EOF && !*dataAfter; c = std::getc(stdin)) {
      *dataAfter = std::isspace(c) == 0;
    }
  }
  return names;
}

// Names read from standard input that are no list of names: data after
// the empty line that ends the list, or a list whose entries are mostly
// no files (text, say, piped in as "cmd | PROG archive", the habit of
// "cmd | zstd -o archive"). Packing what was meant takes -c; the run stops
// before anything is written.
bool ProgramRun::namesAreData(const std::vector<std::string>& names, bool dataAfter,
                              const char* archiveName) {
  size_t missing = 0;
  struct stat st;
  for (const std::string& name : names) {
    if (lstat(name.c_str(), &st) != 0) missing++;
  }
  std::string why;
  if (dataAfter) {
    why = "data follows the empty line that ends the list of names";
  } else if (names.size() >= 2 && missing * 2 > names.size()) {
    why = std::to_string(missing) + " of the " + std::to_string(names.size()) +
          " names read are no files";
  } else {
    return false;
  }
  console_.error("Standard input is not a list of names to pack: " + why +
                 "; nothing packed\nto pack standard input itself: " + variantName() + " -c > " +
                 archiveName + "\n");
  return true;
}

// The other program of the pair and its archive magic (this one's with
// the other name).
std::string otherProgram() {
  return std::string(variantName()) == "KelvraCC" ? "Kelvra" : "KelvraCC";
}
std::string otherMagic() { return otherProgram() + (archiveMagic() + std::strlen(variantName())); }

// Which program's archive the bytes at a file's start are: 1 this one's, 2
// the other's, 0 neither.
int archiveKindOf(const std::vector<uint8_t>& head) {
  if (startsLikeArchive(head.data(), head.size(), archiveMagic())) return 1;
  if (startsLikeArchive(head.data(), head.size(), otherMagic().c_str())) return 2;
  return 0;
}

// Which program's archive the regular file at path is, as archiveKindOf
// (its first bytes in *head, when asked for); -1 when it cannot be read
// (errno tells).
int archiveKind(const char* path, std::vector<uint8_t>* head = nullptr) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<uint8_t> bytes;
  const bool read = readHead(fd, kOtherFormatHeadBytes, &bytes);
  const int e = errno;
  close(fd);
  if (!read) {
    errno = e;
    return -1;
  }
  // A container whose first frame's magic is damaged is read as damaged.
  const int kind =
      archiveKindOf(bytes) == 0 && isContainerWithDamagedStart(path) ? 1 : archiveKindOf(bytes);
  if (head != nullptr) *head = std::move(bytes);
  return kind;
}

// "Archive file NAME not in KelvraCC44 format", and what the file is where
// it is the other program's or another known format ("it" names standard
// input there).
std::string notOursMessage(const std::string& name, const std::vector<uint8_t>& head,
                           const std::string& it) {
  std::string text = std::string("Archive file ") + name + " not in " + archiveMagic() + " format";
  if (archiveKindOf(head) == 2) {
    return text + ": " + it + " was made by " + otherProgram() + "; use " + otherProgram() +
           " to read it";
  }
  return text + otherFormatNote(head.data(), head.size(), it);
}

// True when the file at path is a regular file that starts like an archive
// of either program.
bool looksLikeArchive(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int kind = archiveKind(path);
  return kind == 1 || kind == 2;
}

// Why the archive at name cannot be read ("" when it is an archive of this
// program): missing, a folder, another program's, or no archive at all
// (with the form that packs it, for the plain form on a file).
std::string archiveProblem(const char* name, bool packingHint) {
  struct stat st;
  if (stat(name, &st) != 0)
    return std::string("Cannot open archive ") + name + ": " + std::strerror(errno) + "\n";
  if (S_ISDIR(st.st_mode)) return std::string(name) + " is a folder, not an archive\n";
  // A FIFO or other special file is not opened: it could block.
  if (!S_ISREG(st.st_mode)) return notOursMessage(name, {}, name) + "\n";
  std::vector<uint8_t> head;
  switch (archiveKind(name, &head)) {
    case 1:
      return "";
    case -1:
      return std::string("Cannot open archive ") + name + ": " + std::strerror(errno) + "\n";
    default:
      break;
  }
  const std::string notOurs = notOursMessage(name, head, name);
  // A file of another kind is packed by the plain form with this name.
  if (!packingHint || notOurs != notOursMessage(name, {}, name)) return notOurs + "\n";
  return notOurs + "\nto pack it: " + variantName() + " " + name + ".kel " + name + "\n";
}

std::string withoutLeadingSlashes(std::string name) {
  const size_t first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// Which members the names after the archive pick: a member of that name, or
// every member below a folder of that name (leading '/' ignored on both
// sides). A name that picks none is reported; false then.
bool ProgramRun::selectMembers(const std::vector<Member>& members,
                               const std::vector<std::string>& names,
                               const std::string& archiveName, std::vector<bool>* selected) {
  selected->clear();
  if (names.empty()) return true;
  selected->assign(members.size(), false);
  bool all = true;
  for (const std::string& given : names) {
    std::string want = withoutLeadingSlashes(given);
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    bool any = false;
    for (size_t i = 0; i < members.size(); i++) {
      const std::string name = withoutLeadingSlashes(members[i].name);
      if (name == want || (name.size() > want.size() && name.compare(0, want.size(), want) == 0 &&
                           name[want.size()] == '/')) {
        (*selected)[i] = true;
        any = true;
      }
    }
    if (!any) {
      console_.error("No member " + given + " in archive " + archiveName + "\n");
      all = false;
    }
  }
  return all;
}

// Adds every name (files, and folders walked) under a name that extracts,
// each file once, warning about those left out and counting them in
// *leftOut; a file whose leaving out fails the run is told as an error,
// shown with -q too. The archive being written (`archive`, when it is a
// regular file there already) is left out. Running out of memory stops
// it: that status comes back.
Status ProgramRun::addNamedInputs(ArchiveWriter& writer, const std::vector<std::string>& names,
                                  const struct stat* archive, int* leftOut) {
  Status outOfMemory;
  MemberNames memberNames([this](const std::string& message) { console_.warning(message); });
  InputNames inputs(
      [&](const std::string& name) {
        if (!outOfMemory.ok()) return;
        std::string memberName;
        if (!memberNames.take(name, &memberName)) return;
        Status s = writer.addFile(name, memberName);
        if (s.ok()) return;
        if (s.code() == Status::Code::kOutOfMemory) {
          outOfMemory = s;
          return;
        }
        console_.error(s.message());
        (*leftOut)++;
      },
      [this](const std::string& message) { console_.warning(message); },
      [this](const std::string& message) { console_.error(message); });
  if (archive != nullptr && S_ISREG(archive->st_mode))
    inputs.exclude(archive->st_dev, archive->st_ino);
  for (const std::string& name : names) inputs.add(name);
  if (!outOfMemory.ok()) return outOfMemory;
  *leftOut += inputs.skipped();
  return Status::OK();
}

// The status of a packing run that wrote its archive: 1, with the count,
// when files were left out (not found, or their bytes changed before they
// were coded), and 1 when an input grew while it was packed (the member
// holds the length examined, as GNU tar's "file changed as we read it").
int ProgramRun::packedStatus(const ArchiveWriter& writer, int leftOut) {
  leftOut += static_cast<int>(writer.membersLeftOut());
  if (leftOut > 0) return failWith(plural(leftOut, "file", "files") + " left out of the archive\n");
  return writer.inputsChanged() > 0 ? 1 : 0;
}

// Packs into a new archive; with `replace`, the archive there (an archive:
// checked by the caller) is replaced once the new one is complete.
int ProgramRun::compress(const Options& options, const char* archiveName,
                         std::vector<std::string> names, bool readNames, bool replace,
                         int64_t startMs) {
  if (readNames) {
    if (failsOnClosedInput()) return 1;
    bool dataAfter = false;
    names = namesFromInput(&dataAfter);
    if (namesAreData(names, dataAfter, archiveName)) return 1;
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;

  ArchiveWriter writer(options, dictionary);
  int leftOut = 0;
  // The archive replaced is among the inputs only by mistake.
  struct stat old;
  const bool oldThere = replace && stat(archiveName, &old) == 0;
  Status added = addNamedInputs(writer, names, oldThere ? &old : nullptr, &leftOut);
  if (!added.ok()) return fail(console_, added);
  if (writer.memberCount() == 0) return failWith("No files to compress, no archive created.\n");
  ProgressDisplay display(console_, archiveName);
  Status s = writer.writeFile(archiveName, &display, replace, &display);
  if (!s.ok()) return fail(console_, s);
  printSummaryLine(console_, writer.archiveBytes(), writer.inputBytes(), startMs);
  return packedStatus(writer, leftOut);
}

bool ProgramRun::archiveFileThere(const char* archiveName, bool packingHint) {
  const std::string problem = archiveProblem(archiveName, packingHint);
  if (!problem.empty()) console_.error(problem);
  return problem.empty();
}

// The archive's file name without its folder and its .kel (with .out in
// its place where it has none), as gzip -d names what it writes.
std::string nameWithoutSuffix(const std::string& archiveName) {
  const size_t slash = archiveName.find_last_of('/');
  std::string name = slash == std::string::npos ? archiveName : archiveName.substr(slash + 1);
  const std::string suffix = ".kel";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name + ".out";
}

// Tells when the memory limit lets fewer blocks of a container be decoded
// at once than asked for.
void ProgramRun::noteWorkers(const ArchiveReader& reader) {
  if (!reader.workersLowered()) return;
  console_.warning("Decoding " + plural(reader.workers(), "block", "blocks") +
                   " at once: more would pass the memory limit\n");
}

int ProgramRun::extract(const char* archiveName, const Options& options, const RunFlags& flags,
                        const std::vector<std::string>& names, bool packingHint, int64_t startMs) {
  if (!archiveFileThere(archiveName, packingHint)) return 1;
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;

  ArchiveReader reader(dictionary, ReaderOptions{options.memoryLimit, options.threads});
  ProgressDisplay display(console_, archiveName);
  Status s = reader.openFile(archiveName, &display);
  if (!s.ok()) return failReading(console_, s, archiveName, "");
  noteWorkers(reader);
  ExtractSettings settings;
  if (!selectMembers(reader.members(), names, archiveName, &settings.selected)) return 1;
  settings.replace = flags.force;
  settings.folder = flags.folder;
  settings.modeMask = extractionModeMask(flags.samePermissions);
  settings.temporaryFiles = &display;
  // gzip -d's habit: an archive of standard input alone comes back under
  // the archive's name without .kel (with .out where it has none).
  const std::vector<Member>& members = reader.members();
  if (flags.mode == RunFlags::Mode::kDecompress && names.empty() && members.size() == 1 &&
      members[0].name == "-" && members[0].kind == MemberType::kFile) {
    settings.names = {nameWithoutSuffix(archiveName)};
  }
  s = reader.extractAll(settings);
  if (!s.ok()) return failReading(console_, s, archiveName, display.currentMember());
  printSummaryLine(console_, reader.archiveBytes(), reader.outputBytes(), startMs);
  if (reader.membersNotRestored() > 0) {
    return failWith(plural(reader.membersNotRestored(), "member", "members") + " not restored\n");
  }
  return 0;
}

int ProgramRun::test(const char* archiveName, const Options& options, int64_t startMs) {
  if (!archiveFileThere(archiveName)) return 1;
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;
  ArchiveReader reader(dictionary, ReaderOptions{options.memoryLimit, options.threads});
  // Each member that passes is shown "ok"; a container's damaged blocks do
  // not stop the run, and the status at its end names them.
  struct TestDisplay : ProgressDisplay {
    using ProgressDisplay::ProgressDisplay;
    void memberDone(Outcome outcome) override {
      if (outcome == Outcome::kExtracted) return memberTested();
      ProgressDisplay::memberDone(outcome);
    }
  } display(console_, archiveName, /*testing=*/true);
  Status s = reader.openFile(archiveName, &display);
  if (!s.ok()) return failReading(console_, s, archiveName, "");
  noteWorkers(reader);
  s = reader.test();
  if (!s.ok()) return failReading(console_, s, archiveName, display.currentMember());
  printSummaryLine(console_, reader.archiveBytes(), reader.outputBytes(), startMs);
  return 0;
}

int ProgramRun::list(const char* archiveName, const std::vector<std::string>& names) {
  if (!archiveFileThere(archiveName)) return 1;
  ArchiveReader reader(nullptr);
  Status s = reader.openFileForListing(archiveName);
  if (!s.ok()) return fail(console_, s);
  std::vector<bool> selected;
  if (!selectMembers(reader.members(), names, archiveName, &selected)) return 1;
  struct stat st;
  const int64_t size = stat(archiveName, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  console_.result(memberListing(archiveName, size, reader.options(), reader.members(), selected));
  // A container's damage seen in its frames and headers: the members of
  // the sound blocks are listed, the damage told after them.
  if (!reader.damage().empty()) {
    std::fflush(stdout);
    return fail(console_, reader.damageStatus());
  }
  return 0;
}

// The message for a run whose standard output failed: it was closed
// (EBADF), the disk behind a redirection is full, or the reader went away
// (EPIPE, when SIGPIPE was ignored from the start; otherwise that signal
// ends the run quietly, as it ends the peers).
int ProgramRun::outputFailed(int error) {
  return failWith(std::string("Cannot write to standard output: ") + std::strerror(error) + "\n");
}

// A run refused for memory while standard input is held in memory says
// what of the limit that takes.
int ProgramRun::failHolding(const Status& s, const BufferedInput* input) {
  if (s.code() != Status::Code::kOutOfMemory || input == nullptr || input->memoryBytes() == 0)
    return fail(console_, s);
  const uint64_t mib = (input->memoryBytes() + (1 << 20) - 1) >> 20;
  return failWith(s.message() + "\n(standard input held in memory takes " + std::to_string(mib) +
                  " MiB of it)\n");
}

// -c: packs the named files and folders, or standard input (no name, or
// "-"), into an archive written to standard output. Standard input is one
// member, named "-" or as --name says, without mode or time.
// A filter's run says only what goes wrong, and when the memory limit
// lowers the blocks packed at once; on a terminal, the run's progress.
class FilterListener : public Listener {
 public:
  explicit FilterListener(Console& console) : console_(console), run_(console) {}
  void workersLimited(int asked, int workers, uint64_t bytesEach, uint64_t limit) override {
    console_.warning(workersLimitedMessage(asked, workers, bytesEach, limit));
  }
  void runProgress(int64_t done, int64_t total) override { run_.report(done, total); }
  void inputChanged(const std::string& message) override { console_.warning(message + "\n"); }

 private:
  Console& console_;
  RunProgress run_;
};

// -c of standard input in blocks: read as it comes and packed block by
// block, whatever its size, with no temporary file.
int ProgramRun::compressInputStream(const Options& options, const RunFlags& flags) {
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;
  std::string removed;
  const std::string name = MemberNames::extractable(flags.hasName ? flags.name : "-", &removed);
  if (!removed.empty()) console_.warning("Removing leading '" + removed + "' from member names\n");
  DescriptorSink out(1);
  FilterListener listener(console_);
  StreamWriter stream(options, dictionary, out, name, &listener);
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(0, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return failWith(std::string("Cannot read standard input: ") + std::strerror(errno) + "\n");
    if (got == 0) break;
    Status s = stream.write(chunk.data(), static_cast<size_t>(got));
    if (out.error() != 0) return outputFailed(out.error());
    if (!s.ok()) return fail(console_, s);
  }
  Status s = stream.finish();
  if (out.error() != 0) return outputFailed(out.error());
  if (!s.ok()) return fail(console_, s);
  return 0;
}

int ProgramRun::compressToOutput(const Options& options, const RunFlags& flags,
                                 const std::vector<std::string>& names) {
  if (isatty(1) == 1) {
    return failWith(
        "An archive is not written to a terminal; redirect standard output or pipe it\n");
  }
  if (console_.outputClosed()) return outputFailed(EBADF);
  const bool fromInput = names.empty() || (names.size() == 1 && names[0] == "-");
  if (flags.hasName && !fromInput) return failWith("Option --name is for standard input only\n");
  if (fromInput && failsOnClosedInput()) return 1;
  // With -B0 (one archive whatever the size) standard input is held whole.
  if (fromInput && options.blockSize > 0) return compressInputStream(options, flags);
  std::unique_ptr<BufferedInput> input;
  Options packing = options;
  if (fromInput) {
    const size_t bound =
        HeldBytes::memoryBoundUnder(options.memoryLimit, memoryForLevel(options.level));
    Status s = BufferedInput::read(0, "standard input", INT32_MAX, bound, &input);
    if (!s.ok()) return fail(console_, s);
    packing.memoryLimit = HeldBytes::limitLeft(options.memoryLimit, input->memoryBytes());
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;

  ArchiveWriter writer(packing, dictionary);
  int leftOut = 0;
  if (fromInput) {
    std::string removed;
    const std::string name = MemberNames::extractable(flags.hasName ? flags.name : "-", &removed);
    if (!removed.empty())
      console_.warning("Removing leading '" + removed + "' from member names\n");
    Status s = writer.addSource(name, *input);
    if (!s.ok()) return fail(console_, s);
  } else {
    // The file standard output is redirected to is the archive.
    struct stat output;
    const bool toFile = fstat(1, &output) == 0;
    Status added = addNamedInputs(writer, names, toFile ? &output : nullptr, &leftOut);
    if (!added.ok()) return fail(console_, added);
    if (writer.memberCount() == 0) return failWith("No files to compress, no archive created.\n");
  }
  DescriptorSink out(1);
  FilterListener listener(console_);
  Status s = writer.write(out, &listener);
  if (out.error() != 0) return outputFailed(out.error());
  if (!s.ok()) return failHolding(s, input.get());
  return packedStatus(writer, leftOut);
}

// Standard input that is no archive of this program: the message names
// what it is where its first bytes tell (`head`: those taken already; more
// are read for it).
int ProgramRun::notOursOnInput(std::vector<uint8_t> head) {
  std::vector<uint8_t> more;
  if (head.size() < kOtherFormatHeadBytes &&
      readHead(0, kOtherFormatHeadBytes - head.size(), &more)) {
    head.insert(head.end(), more.begin(), more.end());
  }
  return failWith(notOursMessage("(standard input)", head, "it") + "\n");
}

// -d of standard input, every member: the archive is read as it arrives,
// with no copy of it kept; a block container is decoded block by block and
// each block's bytes are written once its checks pass, so a damaged block
// never reaches what reads the output. (A plain archive keeps its side
// stream at its end: it is held until the input ends.)
int ProgramRun::streamToOutput(const Options& options, const std::string& archiveName,
                               const std::vector<uint8_t>& taken) {
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;
  DescriptorSink out(1);
  FilterListener listener(console_);
  StreamReader reader(dictionary, out, archiveName, &listener,
                      ReaderOptions{options.memoryLimit, options.threads});
  std::vector<uint8_t> buffer(size_t{1} << 20);
  Status s = reader.write(taken.data(), taken.size());
  if (out.error() != 0) return outputFailed(out.error());
  if (s.code() == Status::Code::kNotArchive) return notOursOnInput(taken);
  if (!s.ok()) return failReading(console_, s, archiveName, "");
  bool workersTold = false;
  for (;;) {
    const ssize_t n = read(0, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return failWith(std::string("Cannot read standard input: ") + std::strerror(errno) + "\n");
    if (n == 0) break;
    s = reader.write(buffer.data(), static_cast<size_t>(n));
    if (!workersTold && reader.workers() > 0) {
      // Known once a container's first block is in.
      workersTold = true;
      if (reader.workersLowered()) {
        console_.warning("Decoding " + plural(reader.workers(), "block", "blocks") +
                         " at once: more would pass the memory limit\n");
      }
    }
    if (out.error() != 0) return outputFailed(out.error());
    if (!s.ok()) return failReading(console_, s, archiveName, "");
  }
  s = reader.finish();
  if (out.error() != 0) return outputFailed(out.error());
  if (s.code() == Status::Code::kNotArchive) return notOursOnInput(taken);
  if (!s.ok()) return failReading(console_, s, archiveName, "");
  return 0;
}

// -d with standard input, or -dc: writes the data of the archive's members
// (those named after it, or all), one after another, to standard output.
// The archive is the file named first, or standard input (no name, or "-").
int ProgramRun::decompressToOutput(const Options& options, const std::vector<std::string>& names) {
  if (console_.outputClosed()) return outputFailed(EBADF);
  const bool fromInput = names.empty() || names[0] == "-";
  const std::string archiveName = fromInput ? "(standard input)" : names[0];
  std::unique_ptr<BufferedInput> input;
  std::vector<uint8_t> taken;  // the first bytes of standard input
  if (fromInput) {
    if (failsOnClosedInput()) return 1;
    if (isatty(0) == 1) {
      return failWith(
          "An archive is not read from a terminal; redirect standard input or name the archive\n");
    }
    // Every member of a block container: decoded as it arrives, block by
    // block, each bounded by its frame. A plain archive (whose member
    // lengths bound nothing of its coded size) is held as below.
    if (!readHead(0, std::strlen(archiveMagic()), &taken)) {
      return failWith(std::string("Cannot read standard input: ") + std::strerror(errno) + "\n");
    }
    if (names.size() <= 1 && (taken.size() < std::strlen(archiveMagic()) ||
                              std::memcmp(taken.data(), archiveMagic(), taken.size()) != 0)) {
      return streamToOutput(options, archiveName, taken);
    }
    // Both programs' archives start with the family prefix: anything else is refused
    // at its first bytes instead of being kept to its end. The level is not
    // known yet, so the memory bound leaves room for the smallest tables;
    // past it the archive goes to a temporary file, which -M bounds too.
    const size_t bound = HeldBytes::memoryBoundUnder(options.memoryLimit, memoryForLevel(0));
    Status s =
        BufferedInput::read(0, "standard input", INT64_MAX, bound, &input, ARCHIVE_FAMILY_PREFIX,
                            taken, HeldBytes::keptBoundUnder(options.memoryLimit));
    if (s.code() == Status::Code::kNotArchive) return notOursOnInput(taken);
    if (!s.ok()) return fail(console_, s);
  } else if (!archiveFileThere(archiveName.c_str())) {
    return 1;
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(console_, &dictionary)) return 1;
  ArchiveReader reader(
      dictionary, ReaderOptions{HeldBytes::limitLeft(options.memoryLimit,
                                                     input != nullptr ? input->memoryBytes() : 0),
                                options.threads});
  FilterListener listener(console_);
  Status s = fromInput ? reader.open(*input, archiveName, &listener)
                       : reader.openFile(archiveName, &listener);
  if (fromInput && s.code() == Status::Code::kNotArchive) return notOursOnInput(taken);
  if (!s.ok()) {
    return s.code() == Status::Code::kOutOfMemory ? failHolding(s, input.get())
                                                  : failReading(console_, s, archiveName, "");
  }
  noteWorkers(reader);
  std::vector<bool> selected;
  const std::vector<std::string> wanted(names.empty() ? names.end() : names.begin() + 1,
                                        names.end());
  if (!selectMembers(reader.members(), wanted, archiveName, &selected)) return 1;
  DescriptorSink out(1);
  for (size_t i = 0; i < reader.members().size(); i++) {
    s = reader.extractNext(selected.empty() || selected[i] ? &out : nullptr);
    if (out.error() != 0) return outputFailed(out.error());
    if (!s.ok()) return failReading(console_, s, archiveName, reader.members()[i].name);
  }
  return 0;
}

// The 7-Zip and zpaq habit "l archive", "a archive files": a first argument
// that is one of their command words and no file of that name. Listing,
// testing or extracting when an archive follows; adding, updating or
// deleting when what follows is an archive (which is never changed in
// place) or, for adding, no existing file: an archive named like the word
// is surely not meant, so the run stops with the form meant.
bool ProgramRun::commandWordTypo(const std::string& name, const std::vector<std::string>& rest) {
  enum class Kind { kRead, kAdd, kDelete };
  static const struct {
    const char* word;
    Kind kind;
    const char* option;
    const char* what;
  } kWords[] = {{"l", Kind::kRead, "-l", "list"},    {"list", Kind::kRead, "-l", "list"},
                {"t", Kind::kRead, "-t", "test"},    {"x", Kind::kRead, "-x", "extract"},
                {"e", Kind::kRead, "-x", "extract"}, {"extract", Kind::kRead, "-x", "extract"},
                {"a", Kind::kAdd, "", "add to"},     {"add", Kind::kAdd, "", "add to"},
                {"u", Kind::kAdd, "", "update"},     {"d", Kind::kDelete, "", "delete from"}};
  struct stat st;
  if (rest.empty() || stat(name.c_str(), &st) == 0) return false;
  const auto word = std::find_if(std::begin(kWords), std::end(kWords),
                                 [&](const auto& w) { return name == w.word; });
  if (word == std::end(kWords)) return false;
  const std::string& archive = rest[0];
  // The names after the archive, the first three of them.
  std::string files;
  for (size_t k = 1; k < rest.size() && k <= 3; k++) files += " " + rest[k];
  if (rest.size() > 4) files += " ...";
  const std::string program = variantName();
  const bool isArchive = looksLikeArchive(archive.c_str());
  if (word->kind == Kind::kAdd && !isArchive && stat(archive.c_str(), &st) != 0) {
    console_.error("No archive " + name + ", nor file " + archive + "; to pack into " + archive +
                   ", use " + program + " " + archive + (rest.size() == 1 ? " FILE..." : files) +
                   "\n");
    return true;
  }
  if (!isArchive) return false;
  if (word->kind == Kind::kRead) {
    console_.error("No archive " + name + "; to " + word->what + " " + archive + ", use " +
                   program + " " + word->option + " " + archive + files + "\n");
  } else {
    console_.error("No archive " + name + "; " + program + " does not " + word->what +
                   " an archive in place: to pack " + archive + " anew" +
                   (word->kind == Kind::kDelete ? " of the files to keep" : "") + ", use " +
                   program + " -f " + archive +
                   (rest.size() == 1 || word->kind == Kind::kDelete ? " FILE..." : files) + "\n");
  }
  return true;
}

// Runs run(), reporting what it throws: running out of memory like every
// other lack of memory, anything else by its message. Caught, so that an
// unfinished file is removed on the way out.
template <class Run>
int ProgramRun::reportingExceptions(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return fail(console_, Status::outOfMemory());
  } catch (const std::exception& e) {
    return failWith(std::string(e.what()) + "\n");
  }
}

// A run of the program as a filter: the members' data of an archive
// (dataOut), or an archive of the inputs, to standard output.
int ProgramRun::runAsFilter(const Options& options, const RunFlags& flags,
                            const std::vector<std::string>& afterOptions, bool dataOut) {
  console_.setOutputCarriesData();
  if (flags.hasFolder) return failWith("Option -C is for extraction into files\n");
  if (dataOut && !flags.toStdout && isatty(1) == 1) {
    return failWith(
        "Decoded data is not written to a terminal; redirect standard output, or add -c\n");
  }
  return reportingExceptions([&] {
    return dataOut ? decompressToOutput(options, afterOptions)
                   : compressToOutput(options, flags, afterOptions);
  });
}

// An archive name that is already taken, with names after it: they never
// extract (that takes -x); they are a second packing run into that name,
// which only -f lets replace, and only an archive.
int ProgramRun::packIntoExistingName(const Options& options, const RunFlags& flags,
                                     const char* archiveName, const struct stat& st,
                                     std::vector<std::string> names, int64_t startMs) {
  if (S_ISDIR(st.st_mode))
    return failWith(std::string(archiveName) + " is a folder, not an archive\n");
  const bool archive = looksLikeArchive(archiveName);
  if (flags.force && archive)
    return compress(options, archiveName, std::move(names), false, true, startMs);
  std::string message = std::string("File ") + archiveName + " already exists\n";
  if (flags.force) {
    message += "it is not an archive, so -f does not replace it\n";
  } else if (archive) {
    message += std::string("to replace it: ") + variantName() + " -f " + archiveName +
               " ...; to extract members: " + variantName() + " -x " + archiveName + " ...\n";
  }
  return failWith(message);
}

// A run on the archive file operands[0]: listing, testing or extracting it
// when the mode or its being there says so, packing the names after it
// into it otherwise.
int ProgramRun::runOnArchive(const Options& options, const RunFlags& flags,
                             const std::vector<std::string>& operands, int64_t startMs) {
  using Mode = RunFlags::Mode;
  const char* archiveName = operands[0].c_str();
  std::vector<std::string> names(operands.begin() + 1, operands.end());
  const size_t more = names.size();
  switch (flags.mode) {
    case Mode::kList:
      return list(archiveName, names);
    case Mode::kTest:
      if (more >= 1) return failWith("Option -t takes one archive and no names\n");
      return test(archiveName, options, startMs);
    case Mode::kExtract:
    case Mode::kDecompress:  // of an archive file: into files
      return extract(archiveName, options, flags, names, false, startMs);
    case Mode::kAuto:
      break;
  }
  // -C names where to extract: the archive must be there.
  if (flags.hasFolder) return extract(archiveName, options, flags, names, false, startMs);
  // Whether the archive exists decides the run.
  struct stat st;
  if (stat(archiveName, &st) == 0) {
    if (more == 0) return extract(archiveName, options, flags, names, true, startMs);
    return packIntoExistingName(options, flags, archiveName, st, std::move(names), startMs);
  }
  if (commandWordTypo(operands[0], names)) return 1;
  return compress(options, archiveName, std::move(names), more == 0, false, startMs);
}

int ProgramRun::runProgram(int argc, char** argv) {
  const int64_t startMs = runClockMs();
  ensureStandardDescriptors();
  installSignalCleanup();
  // A file-size limit then shows as a write error the runs report, instead
  // of a signal that would leave an unfinished archive behind.
  std::signal(SIGXFSZ, SIG_IGN);

  // Without any argument a terminal gets the usage; a redirection or a pipe
  // gets an archive of standard input, as tar -I expects of a filter.
  if (argc < 2 && isatty(1) == 1) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  Options options;
  options.threads = 0;  // blocks: one per processor; one block: up to 4 threads
  RunFlags flags;
  const int archiveIndex = parseOptions(argc, argv, &options, &flags);
  std::vector<std::string> afterOptions;
  if (flags.error.empty()) afterOptions = parseOperands(argc, argv, archiveIndex, &options, &flags);
  console_.setQuiet(flags.quiet);
  // The command line is checked before anything else happens.
  if (!flags.error.empty()) return failWith(flags.error + "\n");
  if (flags.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (flags.version) {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  using Mode = RunFlags::Mode;
  // -d of standard input (no archive, or "-") and -dc write the members'
  // data to standard output; -d of an archive file extracts, as gzip -d.
  const bool decodeFromInput =
      flags.mode == Mode::kDecompress && (afterOptions.empty() || afterOptions[0] == "-");
  const bool dataOut = flags.mode == Mode::kDecompress && (flags.toStdout || decodeFromInput);
  const bool archiveOut =
      flags.mode == Mode::kAuto && (flags.toStdout || (afterOptions.empty() && isatty(1) != 1));
  if (dataOut || archiveOut) return runAsFilter(options, flags, afterOptions, dataOut);
  if (flags.hasName) return failWith("Option --name is for -c\n");
  if (flags.mode != Mode::kList) console_.out(identificationLine());
  if (afterOptions.empty()) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  // The program's own buffers (names, messages) come from the heap; running
  // out of it is reported like every other lack of memory.
  return reportingExceptions([&] { return runOnArchive(options, flags, afterOptions, startMs); });
}

int ProgramRun::finish(int status) {
  const int error = console_.finishOutput();
  if (error == 0) return status;
  console_.error(std::string("Cannot write to standard output: ") + std::strerror(error) + "\n");
  return status == 0 ? 1 : status;
}

}  // namespace

// Every run ends here: a write to standard output that failed (a full disk
// behind a redirection, an error of the device) fails the run, even when
// everything else went well.
int programMain(int argc, char** argv) {
  ProgramRun run;
  return run.finish(run.runProgram(argc, argv));
}

}  // namespace kelvra
