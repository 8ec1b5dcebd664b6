// ExtractSettings, setting by setting: what lands on disk (names, bytes,
// permission bits, modification times), the status and the members not
// restored, the same for a plain archive and for a container of blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

using container_fixture::dictionary;

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/kelvra-extract-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
};

void writeFile(const std::string& path, const std::string& data, mode_t mode, time_t mtime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
  const utimbuf times{mtime, mtime};
  utime(path.c_str(), &times);
}

std::string text(size_t n, int seed) {
  const char* words[] = {"harbour ", "the ", "lamp ", "of ", "quiet ", "and ", "rope\n"};
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += words[(i * 5 + static_cast<size_t>(seed)) % 7];
  return s.substr(0, n);
}

struct Entry {
  std::string data;
  unsigned mode;
  time_t mtime;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// Every regular file below root.
Tree treeOf(const std::string& root) {
  Tree out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    stat(e.path().c_str(), &st);
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), root).string()] = Entry{
        std::string(std::istreambuf_iterator<char>(in), {}), st.st_mode & 07777u, st.st_mtime};
  }
  return out;
}

constexpr time_t kTimeA = 1000000000;
constexpr time_t kTimeB = 1100000000;

// The members: a.txt longer than a container block (two parts), sub/b.txt
// in a folder no member makes, c.bin.
const Tree& members() {
  static const Tree t = {
      {"a.txt", {text(3000, 1), 0640, kTimeA}},
      {"sub/b.txt", {text(1800, 2), 0755, kTimeB}},
      {"c.bin", {std::string(1500, '\x93'), 0600, kTimeA}},
  };
  return t;
}

// The archive of members() from files; with blockSize, a container.
std::string archiveOf(uint64_t blockSize) {
  TempFolder source;
  Options o;
  o.level = 0;
  o.threads = 1;
  o.blockSize = blockSize;
  ArchiveWriter writer(o, dictionary());
  for (const auto& [name, e] : members()) {
    writeFile(source.path + "/" + name, e.data, e.mode, e.mtime);
    EXPECT_TRUE(writer.addFile(source.path + "/" + name, name).ok()) << name;
  }
  MemorySink sink;
  Status s = writer.write(sink);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(writer.blockCount() > 0, blockSize != DEFAULT_BLOCK_BYTES);
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

struct Outcome {
  Status::Code code;
  int64_t notRestored;
  Tree tree;  // below the extraction folder
};

struct Case {
  const char* what;
  void (*settle)(ExtractSettings&);  // the settings besides the folder
  const char* folder;                // below the run's folder
  bool stale;                        // an a.txt of other bytes is there before
  Status::Code code;
  int64_t notRestored;
  Tree (*expected)();
};

Outcome extract(const std::string& archive, const Case& c) {
  TempFolder run;
  const std::string folder = run.path + "/" + c.folder;
  if (c.stale) writeFile(folder + "/a.txt", "stale", 0644, kTimeB);
  ArchiveReader reader(dictionary(), ReaderOptions{0, 2});
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  Status s = reader.open(*source, "x.kel");
  EXPECT_TRUE(s.ok()) << s.message();
  ExtractSettings settings;
  settings.folder = folder;
  c.settle(settings);
  // `selected` is set by name here: c.bin alone.
  if (!settings.selected.empty()) {
    settings.selected.clear();
    for (const Member& m : reader.members()) settings.selected.push_back(m.name == "c.bin");
  }
  s = reader.extractAll(settings);
  return Outcome{s.code(), reader.membersNotRestored(), treeOf(folder)};
}

Tree all() { return members(); }
Tree withoutSub() {
  Tree t = members();
  t.erase("sub/b.txt");
  return t;
}
Tree masked() {
  Tree t = members();
  for (auto& [name, e] : t) e.mode &= 0700;
  return t;
}
Tree onlyC() { return {{"c.bin", members().at("c.bin")}}; }
Tree staleA() { return {{"a.txt", {"stale", 0644, kTimeB}}}; }

TEST(ExtractSettings, EachSettingForPlainArchivesAndContainers) {
  const Case cases[] = {
      {"defaults", [](ExtractSettings&) {}, "", false, Status::Code::kOk, 0, all},
      {"folder made with its parents", [](ExtractSettings&) {}, "out/deep", false,
       Status::Code::kOk, 0, all},
      {"no folders made: the member in one is skipped",
       [](ExtractSettings& s) { s.makeFolders = false; }, "", false, Status::Code::kOk, 1,
       withoutSub},
      {"permission bits under the mask", [](ExtractSettings& s) { s.modeMask = 0700; }, "", false,
       Status::Code::kOk, 0, masked},
      {"selected members only", [](ExtractSettings& s) { s.selected = {true}; }, "", false,
       Status::Code::kOk, 0, onlyC},
      {"an existing file stops the run", [](ExtractSettings&) {}, "", true, Status::Code::kExists,
       0, nullptr},
      {"an existing file replaced", [](ExtractSettings& s) { s.replace = true; }, "", true,
       Status::Code::kOk, 0, all},
  };
  const std::string plain = archiveOf(DEFAULT_BLOCK_BYTES);
  const std::string container = archiveOf(2048);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome p = extract(plain, c);
    const Outcome k = extract(container, c);
    for (const Outcome* o : {&p, &k}) {
      SCOPED_TRACE(o == &p ? "plain archive" : "container");
      EXPECT_EQ(o->code, c.code);
      EXPECT_EQ(o->notRestored, c.notRestored);
      if (c.expected != nullptr) {
        EXPECT_EQ(o->tree, c.expected());
      } else {
        // Stopped at the existing file, which keeps its bytes.
        ASSERT_EQ(o->tree.count("a.txt"), 1u);
        EXPECT_EQ(o->tree.at("a.txt"), staleA().at("a.txt"));
      }
    }
  }
}

// Without restoreAttributes the files keep the time of their making and the
// permission bits of a new file.
TEST(ExtractSettings, AttributesLeftAlone) {
  for (uint64_t blockSize : {DEFAULT_BLOCK_BYTES, uint64_t{2048}}) {
    SCOPED_TRACE(blockSize);
    const Case c{"attributes",
                 [](ExtractSettings& s) { s.restoreAttributes = false; },
                 "",
                 false,
                 Status::Code::kOk,
                 0,
                 nullptr};
    const Outcome o = extract(archiveOf(blockSize), c);
    ASSERT_EQ(o.code, Status::Code::kOk);
    ASSERT_EQ(o.tree.size(), members().size());
    for (const auto& [name, e] : o.tree) {
      SCOPED_TRACE(name);
      EXPECT_EQ(e.data, members().at(name).data);
      EXPECT_GT(e.mtime, kTimeB);
      EXPECT_EQ(e.mode & 0111u, 0u);  // not the 0755 of sub/b.txt
    }
  }
}

// extractAll(replace) is extractAll(ExtractSettings{replace}), in the
// current folder: folders made, attributes restored, a file replaced.
TEST(ExtractSettings, ReplaceAloneIsTheDefaults) {
  const std::string archive = archiveOf(DEFAULT_BLOCK_BYTES);
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    TempFolder run;
    if (replace) writeFile(run.path + "/a.txt", "stale", 0644, kTimeB);
    const fs::path before = fs::current_path();
    fs::current_path(run.path);
    ArchiveReader reader(dictionary());
    std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
    Status s = reader.open(*source, "x.kel");
    if (s.ok()) s = reader.extractAll(replace);
    fs::current_path(before);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(treeOf(run.path), all());
  }
}

// The mask every caller takes: all bits with allPermissions; otherwise
// never the set-ID and sticky bits, and the umask's bits off for others
// than root (the umask itself left as it was).
TEST(ExtractSettings, ModeMaskFollowsTheUmask) {
  EXPECT_EQ(extractionModeMask(true), 07777u);
  const mode_t before = umask(022);
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    umask(mask);
    EXPECT_EQ(extractionModeMask(), geteuid() == 0 ? 0777u : (0777u & ~mask)) << mask;
    EXPECT_EQ(umask(mask), mask);
  }
  umask(before);
}

}  // namespace
}  // namespace kelvra
