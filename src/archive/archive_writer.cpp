#include "archive/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "archive/container.h"
#include "cli/dictionary_locator.h"
#include "archive/file_probe.h"
#include "archive/line_reader.h"
#include "archive/member_settings.h"
#include "cli/summary_line.h"
#include "cli/unfinished_output.h"
#include "archive/x86_filter.h"
#include "models/fax_image_model.h"
#include "base/build_setting.h"
#include "base/coding_state.h"
#include "predictor/fatal.h"
#include "predictor/predictor.h"
#include "transform/byte_io.h"
#include "transform/compress_driver.h"
#include "transform/dictionary.h"
#include "transform/driver_state.h"
#include "transform/side_coder.h"

namespace kelvra {

namespace {

constexpr int kProbeSampleLength = 10240;
constexpr int kProbeSampleCount = 5;
constexpr int64_t kMaxMemberLength = INT32_MAX;  // lengths are signed 32-bit
constexpr int64_t kSnapshotLength = 610856;
constexpr int64_t kFaxImageLength = 513216;

// One input to be coded, with the flags the probe chose for it.
struct MemberRow {
  MemberEntry entry;
  int flags = 0;
};

std::vector<std::string> namesFromInput() {
  std::printf("Enter names of files to compress, followed by blank line or EOF.\n");
  std::fflush(stdout);
  std::vector<std::string> names;
  std::string line;
  for (;;) {
    readLine(stdin, &line);
    if (line.empty()) break;
    names.push_back(line);
  }
  return names;
}

bool hasControlBytes(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 32 && c != 9) return true;
  }
  return false;
}

// Flags descending, equal flags in the order given; a member of the
// snapshot length goes first when it is inserted.
void insertRow(std::vector<MemberRow>& rows, MemberRow row) {
  size_t i = rows.size();
  if (row.entry.length == kSnapshotLength) {
    i = 0;
  } else {
    while (i > 0 && rows[i - 1].flags < row.flags) i--;
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
}

// Opens, measures and probes every name; drops those that cannot be coded.
std::vector<MemberRow> examineInputs(const std::vector<std::string>& names) {
  std::vector<MemberRow> rows;
  for (const std::string& name : names) {
    if (hasControlBytes(name)) {
      std::printf("Name with control characters, skipping: %s\n", name.c_str());
      continue;
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
      std::printf("File not found, skipping: %s\n", name.c_str());
      continue;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::printf("Not a regular file, skipping: %s\n", name.c_str());
      std::fclose(f);
      continue;
    }
    fseeko(f, 0, SEEK_END);
    int64_t length = ftello(f);
    if (length < 0 || length > kMaxMemberLength) {
      std::printf("File too large (2 GB or more), skipping: %s\n", name.c_str());
      std::fclose(f);
      continue;
    }
    MemberRow row;
    row.entry.name = name;
    row.entry.length = length;
    row.flags = probeFileType(f, kProbeSampleLength, kProbeSampleCount);
    std::fclose(f);
    insertRow(rows, std::move(row));
  }
  return rows;
}

// Creates the archive without following or replacing anything at its name.
std::FILE* createArchive(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

[[noreturn]] void archiveWriteFailed(const char* name) {
  int e = errno;
  failRun(std::string("\nCannot write archive ") + name + ": " +
          (e != 0 ? std::strerror(e) : "write error") + "; archive removed\n");
}

// Ends the run when the archive could not be written.
void checkArchive(std::FILE* archive, const char* name) {
  if (std::ferror(archive)) archiveWriteFailed(name);
}

[[noreturn]] void memberChanged(const std::string& name, const char* what) {
  failRun("\nError: " + name + " " + what + " since it was examined; archive removed\n");
}

}  // namespace

int runCompression(const char* archiveName, std::vector<std::string> names, bool readNames) {
  if (readNames) names = namesFromInput();
  locateDictionary(1);
  resetDriverState();
  startSideCoder();

  std::vector<MemberRow> rows = examineInputs(names);
  if (rows.empty()) {
    std::printf("No files to compress, no archive created.\n");
    return 1;
  }

  std::FILE* archive = createArchive(archiveName);
  if (archive == nullptr) {
    std::printf("Cannot create archive: %s\n", archiveName);
    return 1;
  }
  setUnfinishedOutput(archiveName);

  std::vector<MemberEntry> entries;
  for (const MemberRow& row : rows) entries.push_back(row.entry);
  if (!writeHeader(archive, entries)) archiveWriteFailed(archiveName);

  CodingState& s = codingState;
  auto predictor = std::make_unique<Predictor>();
  predictor->startCoder(0, archive);
  int64_t archiveMark = ftello(archive);
  int64_t sideMark = sideStreamBytes();
  int64_t total = 0;

  for (const MemberRow& row : rows) {
    const std::string& name = row.entry.name;
    const int64_t length = row.entry.length;
    total += length;
    std::printf("%-23s %10ld -> ", name.c_str(), static_cast<long>(length));
    std::fflush(stdout);

    std::FILE* in = std::fopen(name.c_str(), "rb");
    setMemberFields(length);
    if (in == nullptr) memberChanged(name, "can no longer be opened");
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || st.st_size < length) memberChanged(name, "has become shorter");

    std::vector<uint8_t> image;
    InputSource source = InputSource::fromFile(in, length);
    int64_t n = length;
    const bool filtered = usesX86Filter(length);
    if (filtered) {
      std::vector<uint8_t> data(static_cast<size_t>(length));
      if (std::fread(data.data(), 1, data.size(), in) != data.size()) {
        memberChanged(name, "has become shorter");
      }
      std::vector<uint8_t> head;
      x86Encode(data, &head);
      size_t leading = (head[0] != 0 && head[0] % 2 == 0) ? 3 : 1;
      for (size_t i = 0; i < leading; i++) predictor->encodeByte(head[i]);
      image.assign(head.begin() + static_cast<std::ptrdiff_t>(leading), head.end());
      image.insert(image.end(), data.begin(), data.end());
      n = static_cast<int64_t>(image.size());
      source = InputSource::fromMemory(image.data(), n);
    }

    if (n >= 1) {
      if (s.fileLength == kFaxImageLength) {
        s.specialModel = new (std::nothrow) FaxImageModel(s.memLevel);
        if (s.specialModel == nullptr) outOfMemory();
      }
      compressMember(*predictor, source, static_cast<int>(n), row.flags);
      if (source.consumed < n || std::ferror(in)) memberChanged(name, "has become shorter");
      s.notFirstFile = 1;
      if (kIsKelvraCC && rows.size() >= 2 && length == kSnapshotLength) {
        predictor->takeSnapshot();
      }
    }
    std::fclose(in);
    checkArchive(archive, archiveName);

    int64_t side = sideStreamBytes();
    int64_t d = side - sideMark;
    sideMark = side;
    int64_t position = ftello(archive);
    if (d >= 1) {
      std::printf("%ld+%d\n", static_cast<long>(position - archiveMark), static_cast<int>(d));
    } else {
      std::printf("%ld\n", static_cast<long>(position - archiveMark));
    }
    archiveMark = position;
  }

  predictor->flushCoder();
  predictor.reset();
  if (!finishSideStream(archive)) archiveWriteFailed(archiveName);
  checkArchive(archive, archiveName);
  int64_t archiveSize = ftello(archive);
  if (std::fflush(archive) != 0 || std::fclose(archive) != 0) archiveWriteFailed(archiveName);
  setUnfinishedOutput("");
  releaseDictionary();
  printSummaryLine(archiveSize, total);
  return 0;
}

}  // namespace kelvra
