// Reading block containers: every member back at 1 to 8 workers (whole
// members, a member split over blocks, empty members, containers joined
// end to end), split members listed once, a table of damaged containers in
// which the members of the sound blocks come back exactly and the run ends
// with status 2, and the streaming reader fed in pieces.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/engine/memory_limit.h"
#include "cli/status_report.h"
#include "container_fixture.h"
#include "test_random.h"

namespace kelvra {
namespace {

using container_fixture::Block;
using container_fixture::Item;

std::string text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",  "harbour", "master",    "said", "ships",
                                       "were", "late",    "because",   "of",   "fog",
                                       "and",  "a",       "northerly", "wind"};
  // A xorshift generator never leaves the state zero; the + 1 keeps seed 0 away from it. The same
  // n and seed give the same text on each call, which lets tests call this again for the expected
  // data.
  Xorshift32 rng{seed * 2654435761u + 1};
  std::string t;
  while (t.size() < n) {
    // 14 is the number of words above and must change with the list.
    t += kWords[rng.next() % 14];
    t += rng.next() % 12 == 0 ? ".\n" : " ";
  }
  // The last word usually runs past n, so the text is cut to the exact length that the block
  // layout counts on.
  t.resize(n);
  return t;
}

// The counterpart of text() for data without repeated words, repeatable from its seed in the same
// way.
std::string noise(size_t n, uint32_t seed) {
  Xorshift32 rng{seed * 2654435761u + 1};
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng.next());
  return b;
}

// Chosen with the sizes in items(): 3,000 + 1,500 does not fit in one block, so b.bin starts a new
// one, and 9,000 is cut into parts of 4,000, 4,000 and 1,000.
constexpr size_t kBlockSize = 4000;

// Blocks: [a.txt, empty] [b.bin] [big.txt 0..4000) [4000..8000) [8000..9000) [c.txt, empty2].
const std::vector<Item>& items() {
  static const std::vector<Item> v = {{"a.txt", text(3000, 1)},  {"empty", ""},
                                      {"b.bin", noise(1500, 2)}, {"big.txt", text(9000, 3)},
                                      {"c.txt", text(700, 4)},   {"empty2", ""}};
  return v;
}

const std::vector<Block>& blocks() {
  // Built once and shared, so the offsets from frameAt() and the bytes of container() come from
  // the same archives.
  static const std::vector<Block> b = container_fixture::blocksOf(items(), kBlockSize);
  return b;
}

const std::string& container() {
  static const std::string c = container_fixture::container(blocks());
  return c;
}

// Where block i's frame starts in container().
size_t frameAt(size_t i) {
  // Sums the frame and archive of each block before i. With i equal to the number of blocks the
  // result is the start of the end frame; a larger i would read past the list.
  size_t at = 0;
  for (size_t k = 0; k < i; k++) at += FRAME_BYTES + blocks()[k].archive.size();
  return at;
}

// A fresh folder, removed with what is in it when the test ends.
struct Folder {
  std::string path;
  Folder() {
    // mkdtemp() writes the final name over the six X characters, so it needs a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/kelvra-container-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Reads each entry of the folder in binary, under its own name. A leftover temporary file
  // therefore shows up as an extra entry when the map is compared with expected().
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::ifstream in(path + "/" + n, std::ios::binary);
      out[n] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    closedir(d);
    return out;
  }
};

std::map<std::string, std::string> expected(const std::vector<Item>& all,
                                            const std::set<std::string>& lost) {
  std::map<std::string, std::string> out;
  for (const Item& m : all) {
    if (lost.count(m.name) == 0) out[m.name] = m.data;
  }
  return out;
}

struct Extracted {
  Status status;
  std::map<std::string, std::string> files;
};

// Each call extracts into a folder of its own, so runs cannot see each other's files. A failure to
// open is returned in status, with no files.
Extracted extractAll(const std::string& bytes, int workers) {
  Folder folder;
  ArchiveReader reader(container_fixture::dictionary(), ReaderOptions{0, workers});
  std::unique_ptr<Source> source = memorySource(bytes.data(), bytes.size());
  Extracted out;
  out.status = reader.open(*source, "c.kel");
  if (out.status.ok()) {
    ExtractSettings settings;
    settings.folder = folder.path;
    out.status = reader.extractAll(settings);
  }
  // Read before the folder goes out of scope and is deleted, and also after a failed run, since
  // the damage tests look at what was still restored.
  out.files = folder.files();
  return out;
}

TEST(ContainerReader, EveryMemberBackAtAnyNumberOfWorkers) {
  // Guards the layout on which the block numbers in the damage tests depend.
  ASSERT_EQ(blocks().size(), 6u);
  // Two containers joined end to end are one.
  const std::vector<Item> second = {{"d.txt", text(5000, 5)}, {"e.txt", text(100, 6)}};
  const std::string joined =
      container() + container_fixture::container(container_fixture::blocksOf(second, kBlockSize));
  std::vector<Item> all = items();
  all.insert(all.end(), second.begin(), second.end());

  for (int workers : {1, 2, 4, 8}) {
    SCOPED_TRACE(workers);
    Extracted e = extractAll(joined, workers);
    ASSERT_TRUE(e.status.ok()) << e.status.message();
    EXPECT_EQ(e.files, expected(all, {}));

    // A second reader takes the members one at a time into memory, a path apart from writing
    // files.
    ArchiveReader reader(container_fixture::dictionary(), ReaderOptions{0, workers});
    std::unique_ptr<Source> source = memorySource(joined.data(), joined.size());
    ASSERT_TRUE(reader.open(*source).ok());
    EXPECT_TRUE(reader.isContainer());
    // There are nine blocks: six from container(), two parts of d.txt and one block with e.txt.
    // None of the worker counts tried here exceeds that, so each is kept as asked.
    EXPECT_EQ(reader.workers(), std::min(workers, 9));
    ASSERT_EQ(reader.members().size(), all.size());
    for (size_t i = 0; i < all.size(); i++) {
      MemorySink out;
      Status s = reader.extractNext(&out);
      ASSERT_TRUE(s.ok()) << i << s.message();
      EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), all[i].data) << all[i].name;
    }
    // The 5,100 stands for d.txt and e.txt together; the empty members add nothing.
    EXPECT_EQ(reader.outputBytes(), 9000 + 3000 + 1500 + 700 + 5100);

    ArchiveReader tester(container_fixture::dictionary(), ReaderOptions{0, workers});
    // The source is opened again from its start, although the reader before it has gone through
    // all the members.
    ASSERT_TRUE(tester.open(*source).ok());
    Status t = tester.test();
    EXPECT_TRUE(t.ok()) << t.message();
  }
}

TEST(ContainerReader, ListsSplitMembersOnceWithoutDecoding) {
  Folder folder;
  const std::string path = folder.path + "/c.kel";
  // The unnamed stream is closed at the end of this statement, so the file is complete before it
  // is opened for listing.
  std::ofstream(path, std::ios::binary) << container();
  ArchiveReader reader(nullptr);  // no word list: listing decodes nothing
  ASSERT_TRUE(reader.openFileForListing(path).ok());
  EXPECT_TRUE(reader.isContainer());
  EXPECT_TRUE(reader.damage().empty());
  // Six entries for the eight that the blocks hold: the three parts of big.txt must be joined into
  // one.
  ASSERT_EQ(reader.members().size(), items().size());
  for (size_t i = 0; i < items().size(); i++) {
    const Member& m = reader.members()[i];
    EXPECT_EQ(m.name, items()[i].name);
    // For big.txt this is 4,000 + 4,000 + 1,000, the sum over its parts.
    EXPECT_EQ(m.length, static_cast<int64_t>(items()[i].data.size()));
    EXPECT_TRUE(m.hasCrc);
    // For a split member this is the checksum of the whole, which its last part carries, not that
    // of one part.
    EXPECT_EQ(m.crc, Crc32::of(container_fixture::bytesOf(items()[i].data), items()[i].data.size()))
        << m.name;
  }
  EXPECT_EQ(reader.options().level, 1);
  // A reader opened for listing has to refuse extraction with a status.
  EXPECT_FALSE(reader.extractNext(nullptr).ok());
}

// Feeds bytes to a StreamReader in pieces of `piece` (0: all at once).
struct Streamed {
  Status status;
  std::string out;
};

// Stops at the first write that fails and then leaves out finish(), so the status is that of the
// first failure. What reached the sink by then is returned in either case.
Streamed stream(const std::string& bytes, size_t piece, int workers = 2, uint64_t memoryLimit = 0) {
  MemorySink sink;
  StreamReader reader(container_fixture::dictionary(), sink, "(stdin)", nullptr,
                      ReaderOptions{memoryLimit, workers});
  Streamed r;
  // With piece 0 and no bytes the step is 0, but the loop then does not run at all.
  const size_t step = piece == 0 ? bytes.size() : piece;
  for (size_t at = 0; at < bytes.size() && r.status.ok(); at += step) {
    // The last piece may be shorter than the step.
    r.status = reader.write(bytes.data() + at, std::min(step, bytes.size() - at));
  }
  if (r.status.ok()) r.status = reader.finish();
  r.out.assign(sink.bytes.begin(), sink.bytes.end());
  return r;
}

// A stream carries no names to its sink, so the expected output is the members' data run together
// in order.
std::string concatenated(const std::vector<Item>& all) {
  std::string s;
  for (const Item& m : all) s += m.data;
  return s;
}

// True when every line of the message says "is damaged" once: the place,
// then the reason, never the archive named again inside it.
bool onePrefixPerLine(const std::string& message) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(message.find('\n', start), message.size());
    const std::string line = message.substr(start, end - start);
    const size_t first = line.find("is damaged");
    if (first == std::string::npos || line.find("is damaged", first + 1) != std::string::npos)
      return false;
    if (end == message.size()) return true;
    start = end + 1;
  }
}

// One damaged container, read by the seekable reader and by the stream
// reader.
struct DamageCase {
  const char* what;
  std::function<std::string(const std::string&)> damage;
  std::set<std::string> lost;  // members the seekable reader does not restore
  // The bytes of every member's data in order that the readers of one
  // stream give (the stream reader, extractNext): the sound prefix, a
  // split member only whole.
  size_t streamed;
  std::string place;  // in the message of both
};

std::string flip(const std::string& s, size_t at) {
  std::string d = s;
  // Exclusive-or with a non-zero value changes the byte whatever it was; storing a fixed value
  // might find it already there.
  d[at] = static_cast<char>(d[at] ^ 0x10);
  return d;
}

// The container with block i taken out (its bytes), or put in again after it.
std::string blockBytes(size_t i) {
  // Frame and archive together, up to the next frame. For the last block that is the end frame, so
  // i may be at most blocks().size() - 1.
  return container().substr(frameAt(i), frameAt(i + 1) - frameAt(i));
}

// The seekable reader's extraction loses only the damaged blocks' members;
// the stream reader, and the seekable reader's extractNext, give every
// member's data in order up to the damage and nothing after it, a split
// member only once it is whole and checked. All end with status 2 and name
// the same place.
TEST(ContainerReader, DamageLosesOnlyTheDamagedBlocksMembers) {
  const size_t end = frameAt(blocks().size());
  const auto at = [](size_t block) {
    return "block " + std::to_string(block + 1) + " at byte " + std::to_string(frameAt(block));
  };
  // The data bytes of the blocks before block i.
  const auto upTo = [](size_t i) {
    size_t n = 0;
    for (size_t k = 0; k < i; k++) n += static_cast<size_t>(blocks()[k].dataBytes);
    return n;
  };
  const std::vector<DamageCase> cases = {
      {"a block frame",
       [](const std::string& c) { return flip(c, frameAt(1) + 20); },
       {"b.bin"},
       upTo(1),
       at(1)},
      {"the first frame's magic",
       [](const std::string& c) { return flip(c, 2); },
       {"a.txt", "empty"},
       0,
       at(0) + ": block frame with a damaged magic"},
      {"coded data of the first block",
       [](const std::string& c) { return flip(c, frameAt(1) - 10); },
       {"a.txt", "empty"},
       0,
       at(0)},
      {"the header of the last block",
       [](const std::string& c) { return flip(c, frameAt(5) + FRAME_BYTES + 3); },
       {"c.txt", "empty2"},
       upTo(5),
       at(5)},
      {"the middle part of a split member",
       [](const std::string& c) { return flip(c, frameAt(3) + FRAME_BYTES + 200); },
       {"big.txt"},
       upTo(2),
       at(3)},
      {"the end frame",
       [end](const std::string& c) { return flip(c, end + 30); },
       {},
       upTo(6),
       "at byte " + std::to_string(end)},
      {"cut at a block boundary",
       [](const std::string& c) { return c.substr(0, frameAt(5)); },
       {"c.txt", "empty2"},
       upTo(5),
       "no end frame"},
      {"cut before the end frame",
       [end](const std::string& c) { return c.substr(0, end); },
       {},
       upTo(6),
       "no end frame"},
      {"cut in a frame",
       [](const std::string& c) { return c.substr(0, frameAt(2) + 9); },
       {"big.txt", "c.txt", "empty2"},
       upTo(2),
       "cut short"},
      {"cut in the last part of a split member",
       [](const std::string& c) { return c.substr(0, frameAt(4) + FRAME_BYTES + 5); },
       {"big.txt", "c.txt", "empty2"},
       upTo(2),
       at(4) + ": block cut short"},
      {"a block removed",
       [](const std::string& c) { return c.substr(0, frameAt(1)) + c.substr(frameAt(2)); },
       {"b.bin"},
       upTo(1),
       "out of sequence"},
      {"a part of a split member removed",
       [](const std::string& c) { return c.substr(0, frameAt(3)) + c.substr(frameAt(4)); },
       {"big.txt"},
       upTo(2),
       "out of sequence"},
      {"two blocks swapped",
       [](const std::string& c) { return blockBytes(1) + blockBytes(0) + c.substr(frameAt(2)); },
       {},
       0,
       "out of sequence"},
      {"two parts of a split member swapped",
       [](const std::string& c) {
         return c.substr(0, frameAt(2)) + blockBytes(3) + blockBytes(2) + c.substr(frameAt(4));
       },
       {"big.txt"},
       upTo(2),
       "out of sequence"},
      {"a block repeated",
       [](const std::string& c) {
         return c.substr(0, frameAt(2)) + blockBytes(1) + c.substr(frameAt(2));
       },
       {},
       upTo(2),
       "out of sequence"},
      {"a part from another packing of the member",
       [](const std::string&) {
         std::vector<Block> mixed = blocks();
         mixed[3] = container_fixture::blocksOf({{"big.txt", text(9000, 33)}}, kBlockSize)[1];
         return container_fixture::container(mixed);
       },
       {"big.txt"},
       upTo(2),
       "member big.txt does not match the checksum of the whole member"},
      {"bytes after the end",
       [](const std::string& c) { return c + "junk"; },
       {},
       upTo(6),
       "bytes after the end frame that are no frame"},
      {"a frame's worth of bytes after the end",
       [](const std::string& c) { return c + std::string(FRAME_BYTES + 3, 'x'); },
       {},
       upTo(6),
       "bytes after the end frame that are no frame"},
  };
  const std::string all = concatenated(items());
  for (const DamageCase& k : cases) {
    const std::string damaged = k.damage(container());
    for (int workers : {1, 3}) {
      SCOPED_TRACE(std::string(k.what) + ", workers " + std::to_string(workers));
      Extracted e = extractAll(damaged, workers);
      EXPECT_EQ(e.status.code(), Status::Code::kCorruption) << e.status.message();
      EXPECT_EQ(exitStatusOf(e.status.code()), 2);
      EXPECT_NE(e.status.message().find(k.place), std::string::npos) << e.status.message();
      EXPECT_TRUE(onePrefixPerLine(e.status.message())) << e.status.message();
      // Every member of a sound block exactly, nothing else (no temporaries).
      EXPECT_EQ(e.files, expected(items(), k.lost));
    }
    {
      SCOPED_TRACE(std::string(k.what) + ", member after member");
      ArchiveReader reader(container_fixture::dictionary(), ReaderOptions{0, 2});
      std::unique_ptr<Source> source = memorySource(damaged.data(), damaged.size());
      Status s = reader.open(*source, "c.kel");
      MemorySink out;
      for (size_t i = 0; s.ok() && i < reader.members().size(); i++) s = reader.extractNext(&out);
      EXPECT_EQ(exitStatusOf(s.code()), 2) << s.message();
      EXPECT_NE(s.message().find(k.place), std::string::npos) << s.message();
      EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), all.substr(0, k.streamed));
    }
    for (size_t piece : {size_t{7}, size_t{0}}) {
      SCOPED_TRACE(std::string(k.what) + ", streamed in pieces of " + std::to_string(piece));
      Streamed s = stream(damaged, piece);
      EXPECT_EQ(exitStatusOf(s.status.code()), 2) << s.status.message();
      EXPECT_NE(s.status.message().find(k.place), std::string::npos) << s.status.message();
      EXPECT_TRUE(onePrefixPerLine(s.status.message())) << s.status.message();
      EXPECT_EQ(s.out, all.substr(0, k.streamed));
    }
  }
}

TEST(ContainerReader, TestAndExtractNextReportDamage) {
  // Hits the archive of the second part of big.txt and leaves its frame whole, so it is the
  // checksum stored in the frame that tells.
  const std::string damaged = flip(container(), frameAt(3) + FRAME_BYTES + 200);
  std::unique_ptr<Source> source = memorySource(damaged.data(), damaged.size());
  ArchiveReader tester(container_fixture::dictionary());
  // Opening succeeds in spite of the damage; it is reported when the members are decoded.
  ASSERT_TRUE(tester.open(*source, "c.kel").ok());
  Status t = tester.test();
  EXPECT_EQ(exitStatusOf(t.code()), 2);
  EXPECT_NE(
      t.message().find("Archive c.kel is damaged: block 4 at byte " + std::to_string(frameAt(3)) +
                       ": its bytes do not match the checksum in its frame"),
      std::string::npos)
      << t.message();

  ArchiveReader reader(container_fixture::dictionary());
  ASSERT_TRUE(reader.open(*source, "c.kel").ok());
  // a.txt, empty and b.bin lie in blocks before the damage and are still delivered.
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(reader.extractNext(nullptr).ok());
  MemorySink out;
  EXPECT_EQ(exitStatusOf(reader.extractNext(&out).code()), 2);     // big.txt
  EXPECT_EQ(exitStatusOf(reader.extractNext(nullptr).code()), 2);  // and it stays
}

TEST(StreamReader, ContainersAndPlainArchivesInAnyPieces) {
  const std::string plain =
      container_fixture::plainArchive({{"p.txt", text(2000, 7)}, {"q", "xyz"}});
  const std::string twice = container() + container();
  // One byte at a time puts a break at every place, inside each frame as well; 7 breaks at
  // shifting places; 0 gives the whole in a single call.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{0}}) {
    SCOPED_TRACE(piece);
    Streamed c = stream(container(), piece);
    ASSERT_TRUE(c.status.ok()) << c.status.message();
    EXPECT_EQ(c.out, concatenated(items()));
    Streamed j = stream(twice, piece, 3);
    ASSERT_TRUE(j.status.ok()) << j.status.message();
    // The end frame of the first container must not end the stream: a second container follows and
    // is decoded too.
    EXPECT_EQ(j.out, concatenated(items()) + concatenated(items()));
    Streamed p = stream(plain, piece);
    ASSERT_TRUE(p.status.ok()) << p.status.message();
    EXPECT_EQ(p.out, text(2000, 7) + "xyz");
  }
}

// A plain archive is held until the stream ends: in memory as far as the
// memory limit leaves room beside the tables, past that in a temporary file
// in $TMPDIR.
TEST(StreamReader, PlainArchivePastTheMemoryLeftGoesToATemporaryFile) {
  const std::string data = text(3000, 11);
  const std::string plain = container_fixture::plainArchive({{"p.txt", data}}, 0);
  // The limit covers the decoder's tables for level 0, the level of the archive above, and leaves
  // 64 bytes for holding it, which the archive outgrows.
  const uint64_t tight = memoryForLevel(0) + 64;  // room for 64 bytes of it
  const char* before = std::getenv("TMPDIR");
  // Copied now, because setenv() may make the pointer from getenv() invalid. Afterwards `before`
  // only tells whether the variable was set at all.
  const std::string kept = before != nullptr ? before : "";
  // Of this process: both variants' tests may run at once.
  const std::string folder =
      ::testing::TempDir() + "kelvra_held_archive_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  struct Case {
    const char* tmpdir;
    uint64_t limit;
    bool decoded;
  } cases[] = {
      {folder.c_str(), tight, true},
      {"/nonexistent/kelvra", tight, false},  // the file is needed, and cannot be made
      {"/nonexistent/kelvra", 0, true},       // no limit: held in memory
  };
  for (const Case& k : cases) {
    for (size_t piece : {size_t{5}, size_t{0}}) {
      SCOPED_TRACE(std::string(k.tmpdir) + " " + std::to_string(k.limit) + " " +
                   std::to_string(piece));
      // Set before stream() makes the reader, so the folder is in place by the time the archive
      // outgrows the memory.
      setenv("TMPDIR", k.tmpdir, 1);
      Streamed r = stream(plain, piece, 2, k.limit);
      if (k.decoded) {
        ASSERT_TRUE(r.status.ok()) << r.status.message();
        EXPECT_EQ(r.out, data);
      } else {
        EXPECT_EQ(r.status.code(), Status::Code::kIOError);
        EXPECT_EQ(r.status.message(),
                  "Cannot keep (stdin) in a temporary file: No such file or directory");
        // The output stays empty: nothing is decoded from an archive that could not be held whole.
        EXPECT_EQ(r.out, "");
      }
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise inherit the
  // folder of the last case. A variable that was not set is removed, not left empty.
  if (before != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Nothing left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // Comes after the check above, which would find nothing to look at once the folder is gone.
  std::filesystem::remove_all(folder);
}

// The parts of a split member held until its whole CRC agrees count
// against the memory limit: where a block does not fit beside them, they
// go to the temporary file (here one that cannot be made, which shows it);
// where it does, or without a limit, they stay in memory. The stream
// reader and extractNext alike.
TEST(StreamReader, SplitMemberHeldCountsAgainstTheMemoryLimit) {
  uint64_t need = 0;  // the most a block alone takes
  for (const Block& b : blocks()) {
    need = std::max(need, blockCost(1, false, -1, 1, b.archive.size() + b.dataBytes).total());
  }
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  setenv("TMPDIR", "/nonexistent/kelvra", 1);
  const std::string all = concatenated(items());
  const struct {
    uint64_t limit;
    bool inMemory;
  } cases[] = {{need + 64, false}, {need + (uint64_t{1} << 20), true}, {0, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE("limit " + std::to_string(k.limit));
    Streamed r = stream(container(), 0, 1, k.limit);
    std::unique_ptr<Source> source = memorySource(container().data(), container().size());
    ArchiveReader reader(container_fixture::dictionary(), ReaderOptions{k.limit, 1});
    Status s = reader.open(*source, "(stdin)");
    MemorySink out;
    for (size_t i = 0; s.ok() && i < reader.members().size(); i++) s = reader.extractNext(&out);
    for (const Status& got : {r.status, s}) {
      if (k.inMemory) {
        EXPECT_TRUE(got.ok()) << got.message();
      } else {
        EXPECT_EQ(got.message(),
                  "Cannot keep (stdin) in a temporary file: No such file or directory");
      }
    }
    if (k.inMemory) {
      EXPECT_EQ(r.out, all);
      EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), all);
    }
  }
  if (before != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A block's bytes reach the sink once it is decoded, without more input:
// a write of nothing hands out what is done. Fed all but its end frame,
// the container's members all come out, the split one too.
TEST(StreamReader, HandsOutDecodedBlocksWithoutMoreInput) {
  const std::string c = container();
  const size_t end = frameAt(blocks().size());
  MemorySink sink;
  StreamReader reader(container_fixture::dictionary(), sink, "c.kel", nullptr, ReaderOptions{0, 2});
  ASSERT_TRUE(reader.write(c.data(), end).ok());
  const std::string all = concatenated(items());
  for (int i = 0; i < 1200 && sink.bytes.size() < all.size(); i++) {
    usleep(50000);
    ASSERT_TRUE(reader.write(nullptr, 0).ok());
  }
  EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), all);
  ASSERT_TRUE(reader.write(c.data() + end, c.size() - end).ok());
  EXPECT_TRUE(reader.finish().ok());
  EXPECT_EQ(sink.bytes.size(), all.size());
}

TEST(StreamReader, RefusesBytesOfAnotherKindAtOnce) {
  MemorySink sink;
  StreamReader reader(container_fixture::dictionary(), sink, "(stdin)");
  const std::string head = "PK\x03\x04 not an archive at all";
  // The first write has to refuse; finish() is not called here.
  Status s = reader.write(head.data(), head.size());
  EXPECT_EQ(s.code(), Status::Code::kNotArchive);
  EXPECT_EQ(s.message(), std::string("Archive file (stdin) not in ") + archiveMagic() + " format");
  MemorySink none;
  StreamReader empty(container_fixture::dictionary(), none);
  // With no bytes at all there is no write that could fail, so finish() has to say that this is no
  // archive.
  EXPECT_EQ(empty.finish().code(), Status::Code::kNotArchive);
}

}  // namespace
}  // namespace kelvra

namespace kelvra {
namespace {

// Containers as the writers make them read back whole, at every number of
// workers, from memory and from a stream.
TEST(ContainerReader, ReadsWhatTheWritersWrite) {
  Options options;
  options.level = 1;
  options.blockSize = kBlockSize;
  options.threads = 2;
  ArchiveWriter writer(options, container_fixture::dictionary());
  for (const Item& m : items()) writer.addBuffer(m.name, m.data.data(), m.data.size());
  MemorySink sink;
  ASSERT_TRUE(writer.write(sink).ok());
  // Only a lower bound, so the test does not fix how the writer shares members among its blocks.
  ASSERT_GT(writer.blockCount(), 3u);
  const std::string written(sink.bytes.begin(), sink.bytes.end());
  std::map<std::string, std::string> all = expected(items(), {});
  for (int workers : {1, 2, 4, 8}) {
    SCOPED_TRACE(workers);
    Extracted e = extractAll(written, workers);
    ASSERT_TRUE(e.status.ok()) << e.status.message();
    EXPECT_EQ(e.files, all);
  }

  for (size_t piece : {size_t{1}, size_t{0}}) {
    Streamed s = stream(written, piece, 3);
    ASSERT_TRUE(s.status.ok()) << s.status.message();
    std::string together;
    // The stream follows the member order of the written container, which need not be the order in
    // which the members were added. The expected text is therefore put together from the archive's
    // own list.
    for (const Member& m : [&] {
           ArchiveReader r(nullptr);
           std::unique_ptr<Source> src = memorySource(written.data(), written.size());
           EXPECT_TRUE(r.open(*src).ok());
           // Returned by value: the lambda yields a copy of the list, which outlives the reader
           // and the source made inside it.
           return r.members();
         }()) {
      together += all[m.name];
    }
    EXPECT_EQ(s.out, together);
  }
}

// A stream packed by StreamWriter comes back through StreamReader, a
// container of many parts and a plain archive alike, in any pieces.
TEST(StreamReader, ReadsWhatTheStreamWriterWrites) {
  Options options;
  options.level = 1;
  options.blockSize = kBlockSize;
  options.threads = 2;
  // One length below the block size and one above, to get a plain archive and a container from the
  // same writer.
  for (size_t length : {size_t{3000}, size_t{13000}}) {
    // The noise at the end makes the last 1,000 bytes unlike the text before them, within the same
    // stream.
    const std::string data = text(length - 1000, 9) + noise(1000, 10);
    MemorySink packed;
    StreamWriter writer(options, container_fixture::dictionary(), packed, "-");
    // 777 does not divide 4,000, so writes run across block borders: the sixth covers bytes 3,885
    // to 4,661.
    for (size_t at = 0; at < data.size(); at += 777) {
      ASSERT_TRUE(writer.write(data.data() + at, std::min<size_t>(777, data.size() - at)).ok());
    }
    ASSERT_TRUE(writer.finish().ok());
    const std::string archive(packed.bytes.begin(), packed.bytes.end());
    // Both sides are true or false together: a frame at the start exactly when the data exceeds
    // one block.
    EXPECT_EQ(frameKindAt(container_fixture::bytesOf(archive), archive.size()) != FrameKind::kNone,
              length > kBlockSize);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{0}}) {
      SCOPED_TRACE(std::to_string(length) + " " + std::to_string(piece));
      Streamed s = stream(archive, piece, 3);
      ASSERT_TRUE(s.status.ok()) << s.status.message();
      EXPECT_EQ(s.out, data);
    }
  }
}

// A run asked to stop ends with Cancelled and leaves no file behind: a
// container, and a plain archive between members and inside one (where
// the decoder polls the flag the listener's answer sets).
TEST(ArchiveReader, CancelledRunLeavesNothing) {
  struct Stop : Listener {
    int begun = 0;
    int steps = 0;
    int atMember = 0;
    int atStep = 0;
    void memberBegin(const Member&) override { begun++; }
    void progress(int64_t, int64_t) override { steps++; }
    bool cancelled() override { return begun >= atMember && steps >= atStep; }
  };
  const std::string plain = container_fixture::plainArchive(items());
  const struct {
    const char* what;
    const std::string& archive;
    int atMember;
    int atStep;
    size_t mostFiles;  // a container's workers are asked between blocks
  } cases[] = {
      {"container, at its second member", container(), 2, 0, items().size() - 1},
      {"plain, at its second member", plain, 2, 0, 1},
      {"plain, inside its first member", plain, 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stop stop;
    stop.atMember = c.atMember;
    stop.atStep = c.atStep;
    Folder folder;
    ArchiveReader reader(container_fixture::dictionary(), ReaderOptions{0, 2});
    std::unique_ptr<Source> source = memorySource(c.archive.data(), c.archive.size());
    ASSERT_TRUE(reader.open(*source, "c.kel", &stop).ok());
    ExtractSettings settings;
    settings.folder = folder.path;
    Status s = reader.extractAll(settings);
    EXPECT_EQ(s.code(), Status::Code::kCancelled);
    std::map<std::string, std::string> files = folder.files();
    for (const auto& f : files) EXPECT_EQ(f.second, expected(items(), {})[f.first]) << f.first;
    EXPECT_LE(files.size(), c.mostFiles);
    // The reader stays stopped.
    EXPECT_FALSE(reader.test().ok());
  }
}

// A plain archive's extraction stops inside the member under way when its
// Listener asks, as a container's stops at a block: Cancelled, and no file
// of the member left.
TEST(ContainerReader, PlainArchiveStopsWithinAMember) {
  struct Stop : Listener {
    int steps = 0;
    int64_t furthest = 0;
    void progress(int64_t done, int64_t) override {
      steps++;
      furthest = std::max(furthest, done);
    }
    bool cancelled() override { return steps >= 3; }
  } stop;
  const std::string plain = container_fixture::plainArchive({{"big.txt", text(9000, 3)}});
  Folder folder;
  ArchiveReader reader(container_fixture::dictionary());
  std::unique_ptr<Source> source = memorySource(plain.data(), plain.size());
  ASSERT_TRUE(reader.open(*source, "p.kel", &stop).ok());
  ASSERT_FALSE(reader.isContainer());
  ExtractSettings settings;
  settings.folder = folder.path;
  EXPECT_EQ(reader.extractAll(settings).code(), Status::Code::kCancelled);
  EXPECT_LT(stop.furthest, 9000);
  EXPECT_TRUE(folder.files().empty());
}

}  // namespace
}  // namespace kelvra
