#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "cli/options.h"
#include "cli/progress_display.h"
#include "cli/signal_cleanup.h"
#include "cli/standard_streams.h"
#include "cli/summary_line.h"
#include "cli/usage_text.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// Descriptors 0, 1 and 2 are open from here on (on /dev/null when they were
// not), so no file the run opens can take the place of standard output; a
// closed standard output is remembered, as runs that write their result
// there fail.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (fd == 1) Console::setOutputClosed();
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// Reports a failed run's message and gives its exit status.
int fail(const Status& s) {
  Console::error(s.message());
  return s.exitStatus();
}

int failWith(const std::string& message) {
  Console::error(message);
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

std::vector<std::string> namesFromInput() {
  if (isatty(0) == 1 && !Console::quiet()) {
    std::fputs("Enter names of files to compress, followed by blank line or EOF.\n", stderr);
  }
  std::vector<std::string> names;
  std::string line;
  for (;;) {
    readName(stdin, &line);
    if (line.empty()) break;
    names.push_back(line);
  }
  return names;
}

// True when the file at path starts like an archive of either program.
bool looksLikeArchive(const char* path, bool thisVariantOnly) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char head[16] = {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ssize_t n = regular ? read(fd, head, sizeof head) : 0;
  close(fd);
  const std::string magic = thisVariantOnly ? archiveMagic() : "Kelvra";
  return n >= static_cast<ssize_t>(magic.size()) && std::string(head, magic.size()) == magic;
}

std::string withoutLeadingSlashes(std::string name) {
  const size_t first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// Which members the names after the archive pick: a member of that name, or
// every member below a folder of that name (leading '/' ignored on both
// sides). A name that picks none is reported; false then.
bool selectMembers(const std::vector<Member>& members, const std::vector<std::string>& names,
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
      Console::error("No member " + given + " in archive " + archiveName + "\n");
      all = false;
    }
  }
  return all;
}

// Adds every name (files, and folders walked), warning about those left out
// and counting them in *leftOut. Running out of memory stops it: that status
// comes back.
Status addNamedInputs(ArchiveWriter& writer, const std::vector<std::string>& names, int* leftOut) {
  Status outOfMemory;
  InputNames inputs(
      [&](const std::string& name) {
        if (!outOfMemory.ok()) return;
        Status s = writer.addFile(name);
        if (s.ok()) return;
        if (s.code() == Status::Code::kOutOfMemory) {
          outOfMemory = s;
          return;
        }
        Console::warning(s.message());
        (*leftOut)++;
      },
      [](const std::string& message) { Console::warning(message); });
  for (const std::string& name : names) inputs.add(name);
  if (!outOfMemory.ok()) return outOfMemory;
  *leftOut += inputs.skipped();
  return Status::OK();
}

int compress(const Options& options, const char* archiveName, std::vector<std::string> names,
             bool readNames, int64_t startMs) {
  if (readNames) names = namesFromInput();
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;

  ArchiveWriter writer(options, dictionary);
  int leftOut = 0;
  Status added = addNamedInputs(writer, names, &leftOut);
  if (!added.ok()) return fail(added);
  if (writer.memberCount() == 0) return failWith("No files to compress, no archive created.\n");
  ProgressDisplay display(archiveName);
  Status s = writer.writeFile(archiveName, &display);
  if (!s.ok()) return fail(s);
  printSummaryLine(writer.archiveBytes(), writer.inputBytes(), startMs);
  if (leftOut > 0) return failWith(plural(leftOut, "file", "files") + " left out of the archive\n");
  return 0;
}

bool archiveFileThere(const char* archiveName) {
  struct stat st;
  if (stat(archiveName, &st) != 0 || !S_ISREG(st.st_mode)) {
    Console::error(std::string("Archive file ") + archiveName + " not in " + archiveMagic() + " format\n");
    return false;
  }
  return true;
}

// The permission bits extraction keeps of the stored ones: all for root,
// otherwise those the umask allows (and no set-id or sticky bit), as tar.
uint32_t modeMask() {
  const mode_t mask = umask(0);
  umask(mask);
  return geteuid() == 0 ? 07777 : (0777 & ~static_cast<uint32_t>(mask));
}

int extract(const char* archiveName, const Options& options, const RunFlags& flags,
            const std::vector<std::string>& names, int64_t startMs) {
  if (!archiveFileThere(archiveName)) return 1;
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;

  ArchiveReader reader(dictionary);
  reader.setMemoryLimit(options.memoryLimit);
  ProgressDisplay display(archiveName);
  Status s = reader.openFile(archiveName, &display);
  if (!s.ok()) return fail(s);
  ExtractSettings settings;
  if (!selectMembers(reader.members(), names, archiveName, &settings.selected)) return 1;
  settings.replace = flags.force;
  settings.folder = flags.folder;
  settings.modeMask = modeMask();
  s = reader.extractAll(settings);
  if (!s.ok()) return fail(s);
  printSummaryLine(reader.archiveBytes(), reader.outputBytes(), startMs);
  if (reader.membersNotRestored() > 0) {
    return failWith(plural(reader.membersNotRestored(), "member", "members") + " not restored\n");
  }
  return 0;
}

int test(const char* archiveName, const Options& options, int64_t startMs) {
  if (!archiveFileThere(archiveName)) return 1;
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;
  ArchiveReader reader(dictionary);
  reader.setMemoryLimit(options.memoryLimit);
  ProgressDisplay display(archiveName, /*testing=*/true);
  Status s = reader.openFile(archiveName, &display);
  if (!s.ok()) return fail(s);
  for (size_t i = 0; i < reader.members().size(); i++) {
    s = reader.extractNext(nullptr);
    if (!s.ok()) return fail(s);
    display.memberTested();
  }
  printSummaryLine(reader.archiveBytes(), reader.outputBytes(), startMs);
  return 0;
}

int list(const char* archiveName, const std::vector<std::string>& names) {
  if (!archiveFileThere(archiveName)) return 1;
  ArchiveReader reader(nullptr);
  Status s = reader.openFileForListing(archiveName);
  if (!s.ok()) return fail(s);
  std::vector<bool> selected;
  if (!selectMembers(reader.members(), names, archiveName, &selected)) return 1;
  struct stat st;
  const int64_t size = stat(archiveName, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  Console::result(memberListing(archiveName, size, reader.options(), reader.members(), selected));
  return 0;
}

// Standard input is held in memory up to this much, then in a temporary file.
constexpr size_t kInputMemoryBound = size_t{64} << 20;

// The message for a run whose standard output failed: it was closed
// (EBADF), the disk behind a redirection is full, or the reader went away
// (EPIPE, when SIGPIPE was ignored from the start; otherwise that signal
// ends the run quietly, as it ends the peers).
int outputFailed(int error) {
  return failWith(std::string("Cannot write to standard output: ") + std::strerror(error) + "\n");
}

// A run refused for memory while standard input is held in memory says
// what of the limit that takes.
int failHolding(const Status& s, const BufferedInput* input) {
  if (s.code() != Status::Code::kOutOfMemory || input == nullptr || input->memoryBytes() == 0) return fail(s);
  const uint64_t mib = (input->memoryBytes() + (1 << 20) - 1) >> 20;
  return failWith(s.message() + "(standard input held in memory takes " + std::to_string(mib) + " MiB of it)\n");
}

// -c: packs the named files and folders, or standard input (no name, or
// "-"), into an archive written to standard output. Standard input is one
// member, named "-" or as --name says, without mode or time.
int compressToOutput(const Options& options, const RunFlags& flags, const std::vector<std::string>& names) {
  if (isatty(1) == 1) {
    return failWith("An archive is not written to a terminal; redirect standard output or pipe it\n");
  }
  if (Console::outputClosed()) return outputFailed(EBADF);
  const bool fromInput = names.empty() || (names.size() == 1 && names[0] == "-");
  if (flags.hasName && !fromInput) return failWith("Option --name is for standard input only\n");
  std::unique_ptr<BufferedInput> input;
  Options packing = options;
  if (fromInput) {
    const size_t bound = inputMemoryBound(kInputMemoryBound, options.memoryLimit, memoryForLevel(options.level));
    Status s = BufferedInput::read(0, "standard input", INT32_MAX, bound, &input);
    if (!s.ok()) return fail(s);
    packing.memoryLimit = limitLeft(options.memoryLimit, input->memoryBytes());
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;

  ArchiveWriter writer(packing, dictionary);
  int leftOut = 0;
  if (fromInput) {
    Status s = writer.addSource(flags.hasName ? flags.name : "-", *input);
    if (!s.ok()) return fail(s);
  } else {
    Status added = addNamedInputs(writer, names, &leftOut);
    if (!added.ok()) return fail(added);
    if (writer.memberCount() == 0) return failWith("No files to compress, no archive created.\n");
  }
  DescriptorSink out(1);
  Status s = writer.write(out);
  if (out.error() != 0) return outputFailed(out.error());
  if (!s.ok()) return failHolding(s, input.get());
  if (leftOut > 0) return failWith(plural(leftOut, "file", "files") + " left out of the archive\n");
  return 0;
}

// -d: writes the data of the archive's members (those named after it, or
// all), one after another, to standard output. The archive is the file
// named first, or standard input (no name, or "-").
int decompressToOutput(const Options& options, const std::vector<std::string>& names) {
  if (Console::outputClosed()) return outputFailed(EBADF);
  const bool fromInput = names.empty() || names[0] == "-";
  const std::string archiveName = fromInput ? "(standard input)" : names[0];
  std::unique_ptr<BufferedInput> input;
  if (fromInput) {
    if (isatty(0) == 1) {
      return failWith("An archive is not read from a terminal; redirect standard input or name the archive\n");
    }
    // Both programs' archives start so: anything else is refused at its
    // first bytes instead of being kept to its end.
    // The level is not known yet: the bound leaves room for the smallest.
    const size_t bound = inputMemoryBound(kInputMemoryBound, options.memoryLimit, memoryForLevel(0));
    Status s = BufferedInput::read(0, "standard input", INT64_MAX, bound, &input, "Kelvra");
    if (s.code() == Status::Code::kNotArchive) {
      return failWith("Archive file " + archiveName + " not in " + archiveMagic() + " format\n");
    }
    if (!s.ok()) return fail(s);
  } else if (!archiveFileThere(archiveName.c_str())) {
    return 1;
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;
  ArchiveReader reader(dictionary);
  reader.setMemoryLimit(limitLeft(options.memoryLimit, input != nullptr ? input->memoryBytes() : 0));
  Status s = fromInput ? reader.open(*input, archiveName) : reader.openFile(archiveName);
  if (!s.ok()) return failHolding(s, input.get());
  std::vector<bool> selected;
  const std::vector<std::string> wanted(names.empty() ? names.end() : names.begin() + 1, names.end());
  if (!selectMembers(reader.members(), wanted, archiveName, &selected)) return 1;
  DescriptorSink out(1);
  for (size_t i = 0; i < reader.members().size(); i++) {
    s = reader.extractNext(selected.empty() || selected[i] ? &out : nullptr);
    if (out.error() != 0) return outputFailed(out.error());
    if (!s.ok()) return fail(s);
  }
  return 0;
}

// The 7-Zip habit "l archive": a first argument that is a mode letter, no
// file of that name, and an archive after it. Packing into an archive named
// like the letter is surely not meant, so the run stops with the right form.
bool modeLetterTypo(const char* name, int more, char** rest) {
  static const struct {
    const char* letter;
    const char* option;
    const char* what;
  } kLetters[] = {{"l", "-l", "list"}, {"t", "-t", "test"}, {"x", "-x", "extract"}, {"e", "-x", "extract"}};
  struct stat st;
  if (more < 1 || stat(name, &st) == 0 || !looksLikeArchive(rest[0], false)) return false;
  for (const auto& l : kLetters) {
    if (std::strcmp(name, l.letter) == 0) {
      Console::error(std::string("No archive ") + name + "; to " + l.what + " " + rest[0] + ", use " +
                     variantName() + " " + l.option + " " + rest[0] + "\n");
      return true;
    }
  }
  return false;
}

int runProgram(int argc, char** argv) {
  const int64_t startMs = processClockMs();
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
  options.threads = 0;  // one per processor, at most 4, unless -T says
  RunFlags flags;
  int archiveIndex = parseOptions(argc, argv, &options, &flags);
  Console::setQuiet(flags.quiet);
  const bool filter = flags.toStdout || flags.mode == RunFlags::Mode::kDecompress ||
                      (archiveIndex >= argc && flags.mode == RunFlags::Mode::kAuto && !flags.help &&
                       !flags.version && isatty(1) != 1);
  if (filter) Console::setOutputCarriesData();
  if (flags.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (flags.version) {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  for (const std::string& w : flags.warnings) Console::warning(w);
  if (!flags.error.empty()) return failWith(flags.error);
  if (filter) {
    if (flags.hasFolder) return failWith("Option -C is for extraction into files\n");
    const std::vector<std::string> inputs(argv + archiveIndex, argv + argc);
    try {
      return flags.mode == RunFlags::Mode::kDecompress ? decompressToOutput(options, inputs)
                                                       : compressToOutput(options, flags, inputs);
    } catch (const std::bad_alloc&) {
      return fail(Status(Status::Code::kOutOfMemory, "Out of memory\n"));
    } catch (const std::exception& e) {
      return failWith(std::string(e.what()) + "\n");
    }
  }
  if (flags.hasName) return failWith("Option --name is for -c\n");
  const bool listing = flags.mode == RunFlags::Mode::kList;
  if (!listing) Console::out(identificationLine());
  if (archiveIndex >= argc) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  const char* archiveName = argv[archiveIndex];
  const int more = argc - archiveIndex - 1;
  std::vector<std::string> names(argv + archiveIndex + 1, argv + argc);

  // The program's own buffers (names, messages) come from the heap; running
  // out of it is reported like every other lack of memory.
  try {
    switch (flags.mode) {
      case RunFlags::Mode::kList:
        return list(archiveName, names);
      case RunFlags::Mode::kTest:
        if (more >= 1) return failWith("Option -t takes one archive and no names\n");
        return test(archiveName, options, startMs);
      case RunFlags::Mode::kExtract: {
        struct stat st;
        if (stat(archiveName, &st) != 0) {
          return failWith(std::string("Cannot open archive ") + archiveName + ": " + std::strerror(errno) + "\n");
        }
        return extract(archiveName, options, flags, names, startMs);
      }
      case RunFlags::Mode::kAuto:
      case RunFlags::Mode::kDecompress:  // a filter run, above
        break;
    }
    // Whether the archive exists decides the run; a FIFO or other special
    // file there is not opened (it could block) but refused when extracting.
    struct stat st;
    const bool archive = stat(archiveName, &st) == 0;
    if (archive) {
      // Names after something that is not an archive: a second packing run
      // into a name already taken, most likely.
      if (more >= 1 && !looksLikeArchive(archiveName, true)) {
        return failWith(std::string("File ") + archiveName + " already exists\n");
      }
      return extract(archiveName, options, flags, names, startMs);
    }
    if (modeLetterTypo(archiveName, more, argv + archiveIndex + 1)) return 1;
    if (flags.hasFolder) return failWith("Option -C is for extraction; archive " + std::string(archiveName) +
                                         " does not exist\n");
    return compress(options, archiveName, std::move(names), more == 0, startMs);
  } catch (const std::bad_alloc&) {
    return fail(Status(Status::Code::kOutOfMemory, "Out of memory\n"));
  } catch (const std::exception& e) {
    // Caught, so that the unfinished file is removed on the way out.
    return failWith(std::string(e.what()) + "\n");
  }
}

}  // namespace

// Every run ends here: a write to standard output that failed (a full disk
// behind a redirection, an error of the device) fails the run, even when
// everything else went well.
int programMain(int argc, char** argv) {
  const int status = runProgram(argc, argv);
  const int error = Console::finishOutput();
  if (error == 0) return status;
  Console::error(std::string("Cannot write to standard output: ") + std::strerror(error) + "\n");
  return status == 0 ? 1 : status;
}

}  // namespace kelvra
