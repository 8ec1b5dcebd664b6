#include "archive/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/container.h"
#include "cli/dictionary_locator.h"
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
#include "transform/decompress_driver.h"
#include "transform/dictionary.h"
#include "transform/driver_state.h"
#include "transform/side_coder.h"

namespace kelvra {

namespace {

constexpr int64_t kMaxMemberLength = INT32_MAX;
constexpr int64_t kSnapshotLength = 610856;
constexpr int64_t kFaxImageLength = 513216;
// No coded byte can stand for more output than this: a bit costs at least
// log2(4096/4095) bits and one decoded byte expands to at most a dictionary
// word. Member lengths beyond it cannot have come from the coded data.
constexpr int64_t kMaxExpansionPerCodedByte = int64_t{1} << 21;

[[noreturn]] void damaged(const char* archiveName, const std::string& what) {
  failRun(std::string("\nArchive ") + archiveName + " is damaged: " + what + "\n");
}

[[noreturn]] void notOurFormat(const char* archiveName) {
  std::printf("Archive file %s not in %s format\n", archiveName, kArchiveMagic);
  std::fflush(stdout);
  std::exit(1);
}

int64_t fileSize(std::FILE* f) {
  fseeko(f, 0, SEEK_END);
  int64_t size = ftello(f);
  fseeko(f, 0, SEEK_SET);
  return size;
}

// The side-stream length stored in the last four bytes.
uint32_t storedSideLength(std::FILE* f, int64_t size) {
  fseeko(f, size - 4, SEEK_SET);
  uint32_t n = 0;
  for (int i = 0; i < 4; i++) {
    int c = std::getc(f);
    n |= static_cast<uint32_t>(c < 0 ? 0 : c) << (8 * i);
  }
  fseeko(f, 0, SEEK_SET);
  return n;
}

// Where a member's bytes go: a new file, or nowhere (decoded all the same).
struct MemberOutput {
  std::FILE* file = nullptr;
  std::string path;
};

// Creates path as a new file; never follows a link or replaces anything.
// Returns false with errno set when it cannot.
bool createMemberFile(const std::string& path, MemberOutput* out) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  out->file = fdopen(fd, "wb");
  if (out->file == nullptr) {
    int e = errno;
    close(fd);
    std::remove(path.c_str());
    errno = e;
    return false;
  }
  out->path = path;
  return true;
}

[[noreturn]] void memberWriteFailed(const std::string& path) {
  int e = errno;
  failRun("\nCannot write " + path + ": " + (e != 0 ? std::strerror(e) : "write error") +
          "; the incomplete file is removed\n");
}

}  // namespace

bool hasParentComponent(const char* name) {
  const char* p = name;
  while (*p != '\0') {
    const char* end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

int runExtraction(std::FILE* archive, const char* archiveName) {
  CodingState& s = codingState;
  struct stat st;
  if (fstat(fileno(archive), &st) != 0 || !S_ISREG(st.st_mode)) notOurFormat(archiveName);

  locateDictionary(0);
  resetDriverState();

  // Check the magic before anything reads the file's end, so that a file of
  // another kind is reported as such.
  const int64_t size = fileSize(archive);
  std::string line;
  readLine(archive, &line);
  if (!hasMagic(line) || size < 4) notOurFormat(archiveName);
  fseeko(archive, 0, SEEK_SET);

  uint32_t sideLength = storedSideLength(archive, size);
  if (sideLength == 0 || sideLength >= size) sideLength = 0;
  if (sideLength > size - 4) damaged(archiveName, "the side-stream length points before the file");
  const int64_t streamEnd = size - 4 - sideLength;
  openSideStream(archive);
  fseeko(archive, 0, SEEK_SET);

  readLine(archive, &line);
  if (!hasMagic(line)) notOurFormat(archiveName);
  applyHeaderOptions(line);
  std::printf("Extracting archive %s -%d%s %s ...\n", kProgramName, s.memLevel,
              s.x86Mode ? "e" : "", archiveName);

  std::vector<MemberEntry> members = readMemberLines(archive);
  const int64_t mainStart = ftello(archive);
  if (mainStart > streamEnd) damaged(archiveName, "the member list runs into the end of the file");
  int64_t listed = 0;
  for (const MemberEntry& m : members) {
    if (m.length < 0 || m.length > kMaxMemberLength) {
      damaged(archiveName, "member " + m.name + " has the impossible length " +
                               std::to_string(m.length));
    }
    listed += m.length;
  }
  if (listed > (streamEnd - mainStart + 16) * kMaxExpansionPerCodedByte) {
    damaged(archiveName, "the member lengths are far more than the coded data can hold");
  }

  auto predictor = std::make_unique<Predictor>();
  predictor->startCoder(1, archive, streamEnd);
  int64_t total = 0;
  bool strippedNotice = false;

  for (const MemberEntry& m : members) {
    const int64_t length = m.length;
    std::string name = m.name;
    if (!name.empty() && name[0] == '/') {
      if (!strippedNotice) {
        std::printf("Removing leading '/' from member names\n");
        strippedNotice = true;
      }
      name.erase(0, name.find_first_not_of('/') == std::string::npos
                        ? name.size()
                        : name.find_first_not_of('/'));
    }
    std::printf("%10ld %s: ", static_cast<long>(length), name.c_str());
    std::fflush(stdout);
    total += length;

    MemberOutput out;
    if (hasParentComponent(name.c_str())) {
      std::printf("name has a '..' component, skipping...\n");
    } else if (!createMemberFile(name, &out)) {
      if (errno == EEXIST) {
        std::printf("Error: File %s already exists\n", name.c_str());
        std::fflush(stdout);
        std::exit(1);
      }
      std::printf("cannot create, skipping...\n");
    } else {
      setUnfinishedOutput(out.path);
    }

    setMemberFields(length);
    std::vector<uint8_t> image;
    const bool filtered = usesX86Filter(length);
    if (length >= 1) {
      int64_t n = length;
      if (filtered) {
        int mode = predictor->decodeByte();
        image.push_back(static_cast<uint8_t>(mode));
        if (mode != 0 && mode % 2 == 0) {
          int a = predictor->decodeByte();
          int b = predictor->decodeByte();
          image.push_back(static_cast<uint8_t>(a));
          image.push_back(static_cast<uint8_t>(b));
          n = length + 3 * a + 768 * b;
          if (n > kMaxMemberLength) damaged(archiveName, "member " + name + " is too long");
        }
      }
      if (s.fileLength == kFaxImageLength) {
        s.specialModel = new (std::nothrow) FaxImageModel(s.memLevel);
        if (s.specialModel == nullptr) outOfMemory();
      }
      OutputSink sink = filtered ? OutputSink::toMemory(&image)
                                 : (out.file ? OutputSink::toFile(out.file) : OutputSink::discard());
      decompressMember(*predictor, sink, static_cast<int>(n));
      s.notFirstFile = 1;
      if (kIsKelvraCC && members.size() >= 2 && length == kSnapshotLength) {
        predictor->takeSnapshot();
      }
    }
    if (filtered) {
      std::vector<uint8_t> restored;
      if (!x86Decode(image.data(), image.size(), &restored) ||
          static_cast<int64_t>(restored.size()) != length) {
        damaged(archiveName, "member " + name + " has a damaged x86 table");
      }
      if (out.file != nullptr &&
          std::fwrite(restored.data(), 1, restored.size(), out.file) != restored.size()) {
        memberWriteFailed(out.path);
      }
    }
    if (out.file != nullptr) {
      if (std::ferror(out.file)) memberWriteFailed(out.path);
      if (std::fclose(out.file) != 0) memberWriteFailed(out.path);
      setUnfinishedOutput("");
      std::printf("extracted\n");
    }
  }

  const int64_t archiveBytes = ftello(archive);
  predictor.reset();
  std::fclose(archive);
  releaseDictionary();
  printSummaryLine(archiveBytes, total);
  return 0;
}

}  // namespace kelvra
