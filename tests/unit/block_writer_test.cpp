// The block container as the writers make it: the same container for every
// number of workers, one block written exactly as a plain archive, every
// block an archive a plain reader extracts (their members, parts joined by
// their " -p" offsets, give back the input), streams of every size around
// a block, containers joined by cat, cancellation and changed inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/engine/memory_limit.h"
#include "archive/format/block_plan.h"
#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"
#include "test_random.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<const Dictionary> dictionary() {
  static std::shared_ptr<const Dictionary> d = [] {
    std::shared_ptr<const Dictionary> loaded;
    Status s = Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &loaded);
    EXPECT_TRUE(s.ok()) << s.message();
    return loaded;
  }();
  return d;
}

Bytes text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",  "harbour", "master",  "said",    "that",  "ships",
                                       "were", "late",    "Tuesday", "because", "of",    "fog",
                                       "and",  "a",       "strong",  "wind",    "cargo", "waited"};
  Xorshift32 rng{seed * 2654435761u + 1};
  std::string t;
  while (t.size() < n) {
    t += kWords[rng.next() % (sizeof(kWords) / sizeof(kWords[0]))];
    t += rng.next() % 16 == 0 ? ".\n" : " ";
  }
  t.resize(n);
  return Bytes(t.begin(), t.end());
}

Bytes noise(size_t n, uint32_t seed) {
  Xorshift32 rng{seed * 2654435761u + 1};
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next() % 7 == 0 ? rng.next() : x);
  return b;
}

struct Named {
  std::string name;
  Bytes bytes;
};

// Small blocks keep the test quick; nothing in the writer depends on their size.
constexpr uint64_t kBlock = 16 << 10;

// Members in the order they are added (text before the binary one, so this
// is also the member order): a part-split member, members that share a
// block, one that closes a block, an empty one.
std::vector<Named> sampleMembers() {
  return {{"a.txt", text(10000, 1)},
          {"big.txt", text(3 * kBlock + 1234, 2)},
          {"c.txt", text(7000, 3)},
          {"d.txt", text(12000, 4)},
          {"empty", {}},
          {"bin", noise(5000, 5)}};
}

Options blockOptions(uint64_t blockSize, int threads) {
  Options o;
  o.level = 1;
  o.blockSize = blockSize;
  o.threads = threads;
  return o;
}

// Records what a writer reports.
struct Recorder : Listener {
  std::vector<Member> begun;
  int coded = 0;
  int64_t lastDone = -1;
  int64_t lastTotal = 0;
  bool backwards = false;
  int limited = 0;
  void memberBegin(const Member& m) override { begun.push_back(m); }
  void memberCoded(int64_t, int64_t) override { coded++; }
  void runProgress(int64_t done, int64_t total) override {
    backwards = backwards || done < lastDone;
    lastDone = done;
    lastTotal = total;
  }
  void workersLimited(int, int workers, uint64_t, uint64_t) override { limited = workers; }
};

// What a writer tells after its write.
struct Written {
  uint64_t blocks = 0;
  int workers = 0;
  int64_t input = 0;
};

Bytes pack(const Options& options, const std::vector<Named>& members, Listener* listener = nullptr,
           Written* written = nullptr) {
  ArchiveWriter writer(options, dictionary());
  for (const Named& m : members) {
    Status s = writer.addBuffer(m.name, m.bytes.data(), m.bytes.size());
    EXPECT_TRUE(s.ok()) << s.message();
  }
  MemorySink sink;
  Status s = writer.write(sink, listener);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(writer.archiveBytes(), static_cast<int64_t>(sink.bytes.size()));
  if (written != nullptr)
    *written = Written{writer.blockCount(), writer.workers(), writer.inputBytes()};
  return sink.bytes;
}

// One plain archive's members, extracted by today's reader.
std::vector<Named> extractPlain(const uint8_t* p, size_t n) {
  ArchiveReader reader(dictionary());
  std::unique_ptr<Source> source = memorySource(p, n);
  Status s = reader.open(*source);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<Named> out;
  if (!s.ok()) return out;
  for (const Member& m : reader.members()) {
    MemorySink sink;
    s = reader.extractNext(&sink);
    EXPECT_TRUE(s.ok()) << s.message();
    out.push_back({m.name, sink.bytes});
  }
  return out;
}

HeaderLine headerOf(const uint8_t* p, size_t n) {
  MemorySource source(p, n);
  SourceReader in(&source, 0, static_cast<int64_t>(n));
  std::string line;
  readHeaderLine(in, &line);
  HeaderLine h;
  h.decodeFrom(line);
  return h;
}

// Every block of the container extracted as a plain archive; members cut
// into parts joined in " -p" order, each part starting where the member so
// far ends, the last one carrying the whole member's CRC. Checks the frames
// too: each block's input count, and no block above blockSize.
std::vector<Named> unpackContainer(const Bytes& container, uint64_t blockSize,
                                   size_t* blocks = nullptr) {
  MemorySource source(container.data(), container.size());
  ContainerIndex index;
  EXPECT_TRUE(index.decodeFrom(source, static_cast<int64_t>(container.size())).ok());
  EXPECT_TRUE(index.problems.empty()) << index.problems.front().what;
  if (blocks != nullptr) *blocks = index.blocks.size();
  std::vector<Named> out;
  bool inPart = false;
  for (const ContainerIndex::Block& b : index.blocks) {
    const uint8_t* archive = container.data() + b.archiveOffset;
    const size_t size = static_cast<size_t>(b.frame.archiveBytes);
    std::vector<Named> members = extractPlain(archive, size);
    int64_t data = 0;
    for (const Named& m : members) data += static_cast<int64_t>(m.bytes.size());
    EXPECT_EQ(static_cast<uint64_t>(data), b.frame.dataBytes);
    if (blockSize > 0) {
      EXPECT_LE(static_cast<uint64_t>(data), blockSize);
    }
    const HeaderLine h = headerOf(archive, size);
    EXPECT_FALSE(h.partMalformed);
    if (!h.hasPart) {
      EXPECT_FALSE(inPart) << "a member's parts end without a last part";
      for (Named& m : members) out.push_back(std::move(m));
      continue;
    }
    EXPECT_EQ(members.size(), 1u);
    if (members.size() != 1) continue;
    if (h.part.offset == 0) {
      EXPECT_FALSE(inPart);
      out.push_back({members[0].name, {}});
    }
    Named& whole = out.back();
    EXPECT_EQ(whole.name, members[0].name);
    EXPECT_EQ(h.part.offset, whole.bytes.size());
    whole.bytes.insert(whole.bytes.end(), members[0].bytes.begin(), members[0].bytes.end());
    inPart = !h.part.last;
    if (h.part.last) {
      EXPECT_EQ(h.part.wholeCrc, Crc32::of(whole.bytes.data(), whole.bytes.size()));
    }
  }
  EXPECT_FALSE(inPart);
  return out;
}

// The same members, in any order (the member order puts text first).
void expectMembers(const std::vector<Named>& want, const std::vector<Named>& got) {
  std::map<std::string, Bytes> a, b;
  for (const Named& m : want) a[m.name] = m.bytes;
  for (const Named& m : got) b[m.name] = m.bytes;
  EXPECT_EQ(want.size(), got.size());
  EXPECT_TRUE(a == b);
}

TEST(BlockPlan, DealsMembersIntoBlocks) {
  struct Case {
    std::vector<int64_t> lengths;
    // Per block: (member, offset, length) of each of its members.
    std::vector<std::vector<std::vector<int64_t>>> blocks;
  };
  const Case cases[] = {
      {{10, 20, 30}, {{{0, 0, 10}, {1, 0, 20}, {2, 0, 30}}}},
      {{60, 50}, {{{0, 0, 60}}, {{1, 0, 50}}}},  // the second does not fit: it closes the block
      {{100, 0, 1}, {{{0, 0, 100}, {1, 0, 0}}, {{2, 0, 1}}}},
      {{5, 250, 7}, {{{0, 0, 5}}, {{1, 0, 100}}, {{1, 100, 100}}, {{1, 200, 50}}, {{2, 0, 7}}}},
      {{200}, {{{0, 0, 100}}, {{0, 100, 100}}}},
  };
  for (const Case& c : cases) {
    const std::vector<PlannedBlock> plan = planBlocks(c.lengths, 100);
    ASSERT_EQ(plan.size(), c.blocks.size());
    for (size_t b = 0; b < plan.size(); b++) {
      ASSERT_EQ(plan[b].members.size(), c.blocks[b].size()) << b;
      int64_t data = 0;
      for (size_t i = 0; i < plan[b].members.size(); i++) {
        const PlannedMember& m = plan[b].members[i];
        EXPECT_EQ(static_cast<int64_t>(m.member), c.blocks[b][i][0]);
        EXPECT_EQ(m.offset, c.blocks[b][i][1]);
        EXPECT_EQ(m.length, c.blocks[b][i][2]);
        EXPECT_EQ(m.isPart, c.lengths[m.member] > 100);
        if (m.isPart) {
          EXPECT_EQ(m.last, m.offset + m.length == c.lengths[m.member]);
        }
        data += m.length;
      }
      EXPECT_EQ(plan[b].dataBytes, data);
    }
  }
}

// The same container for every number of workers; it unpacks, block by
// block, into the input.
TEST(BlockWriter, SameContainerForEveryWorkerCount) {
  const std::vector<Named> members = sampleMembers();
  struct Case {
    uint64_t blockSize;
    std::vector<int> threads;
  };
  const Case cases[] = {{kBlock, {1, 2, 4, 8}}, {25000, {1, 3}}};
  for (const Case& c : cases) {
    Bytes first;
    for (int threads : c.threads) {
      Recorder recorder;
      Written written;
      Bytes container = pack(blockOptions(c.blockSize, threads), members, &recorder, &written);
      EXPECT_EQ(frameKindAt(container.data(), container.size()), FrameKind::kBlock);
      EXPECT_GT(written.blocks, 1u);
      EXPECT_LE(written.workers, threads);
      // Each member reported once, with its whole length.
      std::vector<Named> reported;
      for (const Member& m : recorder.begun)
        reported.push_back({m.name, Bytes(static_cast<size_t>(m.length))});
      std::vector<Named> lengths;
      for (const Named& m : members) lengths.push_back({m.name, Bytes(m.bytes.size())});
      expectMembers(lengths, reported);
      EXPECT_EQ(recorder.coded, static_cast<int>(members.size()));
      EXPECT_FALSE(recorder.backwards);
      EXPECT_EQ(recorder.lastDone, written.input);
      EXPECT_EQ(recorder.lastTotal, written.input);
      if (first.empty()) {
        first = container;
        size_t blocks = 0;
        expectMembers(members, unpackContainer(container, c.blockSize, &blocks));
        EXPECT_EQ(blocks, written.blocks);
      } else {
        EXPECT_TRUE(container == first) << c.blockSize << " bytes, " << threads << " threads";
      }
    }
  }
}

// An input that fits one block is today's archive; asked for a container,
// it is that archive behind one frame.
TEST(BlockWriter, OneBlockIsThePlainArchive) {
  const std::vector<Named> members = {{"a.txt", text(9000, 7)}, {"b", noise(6000, 8)}};
  const Bytes plain = pack(blockOptions(0, 1), members);
  EXPECT_TRUE(pack(blockOptions(kBlock, 2), members) == plain);
  EXPECT_TRUE(pack(blockOptions(15000, 1), members) == plain);  // exactly one block

  Options always = blockOptions(kBlock, 2);
  always.alwaysContainer = true;
  const Bytes one = pack(always, members);
  MemorySource source(one.data(), one.size());
  ContainerIndex index;
  ASSERT_TRUE(index.decodeFrom(source, static_cast<int64_t>(one.size())).ok());
  ASSERT_TRUE(index.problems.empty());
  ASSERT_EQ(index.blocks.size(), 1u);
  EXPECT_TRUE(Bytes(one.begin() + index.blocks[0].archiveOffset,
                    one.begin() + index.blocks[0].archiveOffset +
                        static_cast<int64_t>(plain.size())) == plain);
  EXPECT_EQ(index.blocks[0].frame.archiveBytes, plain.size());

  // Two containers joined are one of two segments holding both.
  Bytes joined = one;
  const Bytes other = pack(blockOptions(5000, 2), {{"c.txt", text(12000, 9)}});
  joined.insert(joined.end(), other.begin(), other.end());
  MemorySource both(joined.data(), joined.size());
  ContainerIndex index2;
  ASSERT_TRUE(index2.decodeFrom(both, static_cast<int64_t>(joined.size())).ok());
  EXPECT_TRUE(index2.problems.empty());
  EXPECT_EQ(index2.segments, 2u);
  EXPECT_EQ(index2.blocks.size(), 1u + 3u);
  std::vector<Named> all = members;
  all.push_back({"c.txt", text(12000, 9)});
  expectMembers(all, unpackContainer(joined, 0));
}

TEST(BlockWriter, WorkersLoweredToTheMemoryLimit) {
  Options o = blockOptions(5000, 4);
  // Two blocks' tables and coded archives fit, not three.
  o.memoryLimit = 2 * (memoryForLevel(o.level) + codedBlockBound(5000, 1, 5));
  Recorder recorder;
  Written written;
  const std::vector<Named> members = {{"a.txt", text(18000, 10)}};
  const Bytes container = pack(o, members, &recorder, &written);
  EXPECT_EQ(recorder.limited, 2);
  EXPECT_EQ(written.workers, 2);
  EXPECT_TRUE(container == pack(blockOptions(5000, 1), members));
}

// Code-like bytes: many relative calls and jumps.
Bytes codeLike(size_t n, uint32_t seed) {
  Xorshift32 rng{seed * 2654435761u + 1};
  Bytes b;
  while (b.size() < n) {
    const uint32_t r = rng.next();
    b.push_back(r % 4 == 0 ? 0xE8 : static_cast<uint8_t>(0x40 + r % 32));
    if (r % 4 == 0) {
      for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>((rng.next() % 512) >> (8 * (i & 1))));
    }
  }
  b.resize(n);
  return b;
}

std::string freshFolder(const char* tag) {
  std::string folder =
      ::testing::TempDir() + "kelvra_block_" + tag + "_" + std::to_string(getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Parts read by the workers from the file's own ranges, and parts through
// the x86 filter, each part filtered as a member of its own; every block of
// files carries their modes and times.
TEST(BlockWriter, FilePartsAndFilteredPartsRoundTrip) {
  const std::string folder = freshFolder("files");
  const std::vector<Named> members = {{folder + "/a.txt", text(2 * kBlock + 500, 14)},
                                      {folder + "/b.txt", text(3000, 15)}};
  ArchiveWriter writer(blockOptions(kBlock, 2), dictionary());
  for (const Named& m : members) {
    writeBytes(m.name, m.bytes);
    ASSERT_TRUE(writer.addFile(m.name).ok());
  }
  MemorySink sink;
  ASSERT_TRUE(writer.write(sink).ok());
  expectMembers(members, unpackContainer(sink.bytes, kBlock));
  MemorySource source(sink.bytes.data(), sink.bytes.size());
  ContainerIndex index;
  ASSERT_TRUE(index.decodeFrom(source, static_cast<int64_t>(sink.bytes.size())).ok());
  EXPECT_EQ(index.blocks.size(), 4u);
  for (const ContainerIndex::Block& b : index.blocks) {
    EXPECT_TRUE(
        headerOf(sink.bytes.data() + b.archiveOffset, static_cast<size_t>(b.frame.archiveBytes))
            .hasAttributes);
  }

  Options x86 = blockOptions(kBlock, 2);
  x86.x86 = true;
  const std::vector<Named> code = {{"code", codeLike(2 * kBlock + 300, 16)}};
  expectMembers(code, unpackContainer(pack(x86, code), kBlock));
  std::filesystem::remove_all(folder);
}

// A member of 2 GiB or more needs blocks: as one archive it is refused.
TEST(BlockWriter, MemberOf2GiBOnlyInBlocks) {
  struct Huge : Source {
    int64_t size() const override { return int64_t{1} << 31; }
    int64_t readAt(int64_t, void*, int64_t) override { return -1; }
  } huge;
  ArchiveWriter plain(blockOptions(0, 1), dictionary());
  Status s = plain.addSource("big", huge);
  EXPECT_EQ(s.message(), "File too large (2 GB or more), skipping: big");
  ArchiveWriter blocks(blockOptions(kBlock, 1), dictionary());
  // Taken, and examined: the read error is the one refusal left.
  EXPECT_EQ(blocks.addSource("big", huge).message(), "Cannot read file, skipping: big");
}

// Every option outside its range is refused by both writers before a byte
// is written, instead of being brought into range.
TEST(BlockWriter, OptionsOutsideTheirRangesAreRefused) {
  struct Case {
    const char* name;
    void (*set)(Options&);
  } cases[] = {
      {"block size", [](Options& o) { o.blockSize = MAX_BLOCK_BYTES + 1; }},
      {"level above", [](Options& o) { o.level = MAX_LEVEL + 1; }},
      {"level below", [](Options& o) { o.level = -1; }},
      {"w above", [](Options& o) { o.refineBalance = MAX_REFINE_BALANCE + 1; }},
      {"w below", [](Options& o) { o.refineBalance = -2; }},
      {"i above", [](Options& o) { o.rateI = MAX_RATE_I + 1; }},
      {"j above", [](Options& o) { o.rateJ = MAX_RATE_J + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = blockOptions(kBlock, 1);
    c.set(o);
    ArchiveWriter writer(o, dictionary());
    ASSERT_TRUE(writer.addBuffer("a", "abc", 3).ok());
    MemorySink sink;
    EXPECT_EQ(writer.write(sink).code(), Status::Code::kInvalidArgument);
    EXPECT_TRUE(sink.bytes.empty());
    MemorySink streamed;
    StreamWriter stream(o, dictionary(), streamed, "-", nullptr);
    const Status wrote = stream.write("abc", 3);
    const Status finished = wrote.ok() ? stream.finish() : wrote;
    EXPECT_EQ(finished.code(), Status::Code::kInvalidArgument);
    EXPECT_TRUE(streamed.bytes.empty());
  }
  // The ends of every range are taken.
  Options o = blockOptions(kBlock, 1);
  o.level = 0;
  o.refineBalance = MAX_REFINE_BALANCE;
  o.rateI = MAX_RATE_I;
  o.rateJ = MAX_RATE_J;
  ArchiveWriter writer(o, dictionary());
  ASSERT_TRUE(writer.addBuffer("a", "abc", 3).ok());
  MemorySink sink;
  EXPECT_TRUE(writer.write(sink).ok());
}

// Pushed in uneven pieces, a stream gives what ArchiveWriter gives for the
// same bytes as one member: today's archive up to a block, then a container
// of parts.
TEST(StreamWriter, EverySizeAroundABlock) {
  const Bytes all = text(3 * kBlock + 777, 11);
  const size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 777};
  for (size_t size : sizes) {
    const Bytes input(all.begin(), all.begin() + static_cast<int64_t>(size));
    const Options o = blockOptions(kBlock, 3);
    MemorySink sink;
    Recorder recorder;
    StreamWriter stream(o, dictionary(), sink, "-", &recorder);
    size_t at = 0;
    for (size_t piece = 1; at < size; piece = piece * 3 + 1) {
      const size_t n = std::min(piece, size - at);
      ASSERT_TRUE(stream.write(input.data() + at, n).ok());
      at += n;
    }
    Status s = stream.finish();
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(stream.archiveBytes(), static_cast<int64_t>(sink.bytes.size()));
    EXPECT_EQ(stream.inputBytes(), static_cast<int64_t>(size));
    const std::vector<Named> member = {{"-", input}};
    EXPECT_TRUE(sink.bytes == pack(o, member)) << size;
    ASSERT_EQ(recorder.begun.size(), 1u) << size;
    EXPECT_EQ(recorder.begun[0].length, static_cast<int64_t>(size));
    if (size > kBlock) {
      expectMembers(member, unpackContainer(sink.bytes, kBlock));
    } else {
      expectMembers(member, extractPlain(sink.bytes.data(), sink.bytes.size()));
    }
  }
}

// A listener that cancels after a number of questions.
struct Canceller : Listener {
  int after;
  int asked = 0;
  explicit Canceller(int n) : after(n) {}
  bool cancelled() override { return ++asked > after; }
};

bool folderEmpty(const std::string& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(BlockWriter, CancelledRunLeavesNoFile) {
  const std::string folder = freshFolder("cancel");
  const std::vector<Named> members = {{"a.txt", text(3 * kBlock, 12)}};
  struct Case {
    uint64_t blockSize;
    int threads;
    int after;
  };
  // One block and a container; cancelled at once and while coding.
  const Case cases[] = {{0, 1, 0}, {0, 1, 3}, {kBlock, 2, 0}, {kBlock, 2, 3}};
  for (const Case& c : cases) {
    ArchiveWriter writer(blockOptions(c.blockSize, c.threads), dictionary());
    ASSERT_TRUE(
        writer.addBuffer(members[0].name, members[0].bytes.data(), members[0].bytes.size()).ok());
    Canceller canceller(c.after);
    Status s = writer.writeFile(folder + "/out.kel", &canceller);
    EXPECT_EQ(s.code(), Status::Code::kCancelled) << c.blockSize << " " << c.after;
    EXPECT_EQ(s.message(), "Cancelled");
    EXPECT_TRUE(folderEmpty(folder));
  }
  MemorySink sink;
  Canceller canceller(1);
  StreamWriter stream(blockOptions(kBlock, 2), dictionary(), sink, "-", &canceller);
  Status s = stream.write(members[0].bytes.data(), members[0].bytes.size());
  if (s.ok()) s = stream.finish();
  EXPECT_EQ(s.code(), Status::Code::kCancelled);
  std::filesystem::remove_all(folder);
}

// A member changed after it was examined, in one of its later parts, or cut
// shorter: refused, and no archive left.
TEST(BlockWriter, ChangedInputIsRefused) {
  const std::string folder = freshFolder("changed");
  const Bytes bytes = text(3 * kBlock + 100, 13);
  const std::string input = folder + "/input.txt";
  struct Case {
    const char* what;
    bool cut;
    const char* message;
  };
  const Case cases[] = {{"a byte of the last part", false, "has changed"},
                        {"cut short", true, "has become shorter"}};
  for (const Case& c : cases) {
    writeBytes(input, bytes);
    ArchiveWriter writer(blockOptions(kBlock, 2), dictionary());
    ASSERT_TRUE(writer.addFile(input).ok());
    Bytes changed = bytes;
    if (c.cut) {
      changed.resize(bytes.size() - 50);
    } else {
      changed[3 * kBlock + 10] ^= 1;
    }
    writeBytes(input, changed);
    Status s = writer.writeFile(folder + "/out.kel");
    EXPECT_EQ(s.code(), Status::Code::kInputChanged) << c.what;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_FALSE(std::filesystem::exists(folder + "/out.kel"));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvra
