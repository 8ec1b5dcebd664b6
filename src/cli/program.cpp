#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/dictionary_locator.h"
#include "cli/options.h"
#include "cli/progress_display.h"
#include "cli/signal_cleanup.h"
#include "cli/summary_line.h"
#include "cli/usage_text.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// Descriptors 0, 1 and 2 are open from here on (on /dev/null when they were
// not), so no file the run opens can take the place of standard output.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// Prints a failed run's message and gives its exit status.
int fail(const Status& s) {
  std::fputs(s.message().c_str(), stdout);
  std::fflush(stdout);
  return s.exitStatus();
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
  std::printf("Enter names of files to compress, followed by blank line or EOF.\n");
  std::fflush(stdout);
  std::vector<std::string> names;
  std::string line;
  for (;;) {
    readName(stdin, &line);
    if (line.empty()) break;
    names.push_back(line);
  }
  return names;
}

int compress(const Options& options, const char* archiveName, std::vector<std::string> names,
             bool readNames, int64_t startMs) {
  if (readNames) names = namesFromInput();
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;

  ArchiveWriter writer(options, dictionary);
  for (const std::string& name : names) {
    Status s = writer.addFile(name);
    if (!s.ok()) {
      if (s.code() == Status::Code::kOutOfMemory) return fail(s);
      std::fputs(s.message().c_str(), stdout);
    }
  }
  if (writer.memberCount() == 0) {
    std::printf("No files to compress, no archive created.\n");
    return 1;
  }
  ProgressDisplay display(archiveName);
  Status s = writer.writeFile(archiveName, &display);
  if (!s.ok()) return fail(s);
  printSummaryLine(writer.archiveBytes(), writer.inputBytes(), startMs);
  return 0;
}

int extract(const char* archiveName, const Options& options, bool force, int64_t startMs) {
  struct stat st;
  if (stat(archiveName, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::printf("Archive file %s not in %s format\n", archiveName, archiveMagic());
    std::fflush(stdout);
    return 1;
  }
  std::shared_ptr<const Dictionary> dictionary;
  if (!loadDictionary(&dictionary)) return 1;

  ArchiveReader reader(dictionary);
  reader.setMemoryLimit(options.memoryLimit);
  ProgressDisplay display(archiveName);
  Status s = reader.openFile(archiveName, &display);
  if (s.ok()) s = reader.extractAll(force);
  if (!s.ok()) return fail(s);
  printSummaryLine(reader.archiveBytes(), reader.outputBytes(), startMs);
  return 0;
}

}  // namespace

int programMain(int argc, char** argv) {
  const int64_t startMs = processClockMs();
  ensureStandardDescriptors();
  installSignalCleanup();
  // A file-size limit then shows as a write error the runs report, instead
  // of a signal that would leave an unfinished archive behind.
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  std::fputs(identificationLine().c_str(), stdout);

  Options options;
  RunFlags flags;
  int archiveIndex = parseOptions(argc, argv, &options, &flags);
  if (archiveIndex >= argc) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  const char* archiveName = argv[archiveIndex];
  const int more = argc - archiveIndex - 1;

  // Whether the archive exists decides the run; a FIFO or other special
  // file there is not opened (it could block) but refused when extracting.
  struct stat st;
  const bool archive = stat(archiveName, &st) == 0;
  if (archive && more >= 1) {
    std::printf("File %s already exists\n", archiveName);
    return 1;
  }
  // The program's own buffers (names, messages) come from the heap; running
  // out of it is reported like every other lack of memory.
  try {
    if (archive) return extract(archiveName, options, flags.force, startMs);
    std::vector<std::string> names(argv + archiveIndex + 1, argv + argc);
    return compress(options, archiveName, std::move(names), more == 0, startMs);
  } catch (const std::bad_alloc&) {
    return fail(Status(Status::Code::kOutOfMemory, "Out of memory\n"));
  }
}

}  // namespace kelvra
