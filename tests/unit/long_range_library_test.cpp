// The long-range layer through the library's writers and readers: versions
// packed from buffers and from a stream, at several thread counts, read back
// by the seekable and the stream reader; the same archive for every thread
// count; a damaged block the later references need is damage, the members
// before it given whole; a stream reader whose limit cannot hold the window
// stops before it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/format/container_scan.h"
#include "archive/engine/memory_limit.h"
#include "archive/format/format.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"
#include "test_random.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::shippedDictionary;

// Three versions of 70 KB of noise, each with a few bytes changed: every
// version but the first is a far repeat at level 0 (history 64 KiB).
constexpr size_t kVersionBytes = 70000;

std::vector<std::string> versions() {
  Xorshift32 r{17};
  std::string v(kVersionBytes, '\0');
  for (char& c : v) c = static_cast<char>(r.next() >> 24);
  std::vector<std::string> out;
  for (int k = 0; k < 3; k++) {
    for (int e = 0; e < 3; e++) v[r.next() % v.size()] = static_cast<char>('A' + k);
    out.push_back(v);
  }
  return out;
}

std::string joinedVersions() {
  std::string all;
  for (const std::string& v : versions()) all += v;
  return all;
}

// A block per version; the stream writer, which cannot look ahead, takes
// the input as one block (`oneBlock`), which is then one flagged block.
Options layerOptions(int threads, bool oneBlock = false) {
  Options o;
  o.level = 0;
  o.threads = threads;
  o.blockSize = oneBlock ? 1 << 20 : kVersionBytes;
  o.longRangeWindow = MIN_LONG_RANGE_WINDOW;
  return o;
}

std::string packFiles(const Options& o) {
  ArchiveWriter writer(o, shippedDictionary());
  const std::vector<std::string> v = versions();
  for (size_t k = 0; k < v.size(); k++)
    EXPECT_TRUE(writer.addBuffer("v" + std::to_string(k), v[k].data(), v[k].size()).ok());
  MemorySink sink;
  Status s = writer.write(sink);
  EXPECT_TRUE(s.ok()) << s.message();
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

std::string packStream(const Options& given) {
  Options o = given;
  o.blockSize = given.blockSize != 0 ? 1 << 20 : 0;
  MemorySink sink;
  StreamWriter writer(o, shippedDictionary(), sink, "all");
  const std::string all = joinedVersions();
  for (size_t at = 0; at < all.size(); at += 7000)
    EXPECT_TRUE(writer.write(all.data() + at, std::min<size_t>(7000, all.size() - at)).ok());
  Status s = writer.finish();
  EXPECT_TRUE(s.ok()) << s.message();
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

// Every member's bytes one after another, by the seekable reader.
Status readAll(const std::string& archive, int workers, std::string* out) {
  ArchiveReader reader(shippedDictionary(), ReaderOptions{0, workers});
  auto source = memorySource(archive.data(), archive.size());
  Status s = reader.open(*source);
  MemorySink sink;
  for (size_t i = 0; s.ok() && i < reader.members().size(); i++) s = reader.extractNext(&sink);
  out->assign(sink.bytes.begin(), sink.bytes.end());
  return s;
}

Status readStream(const std::string& archive, uint64_t limit, int workers, std::string* out) {
  MemorySink sink;
  StreamReader reader(shippedDictionary(), sink, "(input)", nullptr, ReaderOptions{limit, workers});
  Status s;
  for (size_t at = 0; at < archive.size() && s.ok(); at += 5000)
    s = reader.write(archive.data() + at, std::min<size_t>(5000, archive.size() - at));
  if (s.ok()) s = reader.finish();
  out->assign(sink.bytes.begin(), sink.bytes.end());
  return s;
}

uint32_t firstFlags(const std::string& archive) {
  BlockFrame f;
  if (!f.decodeFrom(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()).ok())
    return UINT32_MAX;
  return f.flags;
}

TEST(LongRangeLibrary, VersionsRoundTripThroughEveryWriterAndReader) {
  const std::string all = joinedVersions();
  struct Case {
    const char* what;
    std::string (*pack)(const Options&);
  } cases[] = {{"archive writer", packFiles}, {"stream writer", packStream}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string one = c.pack(layerOptions(1));
    EXPECT_EQ(c.pack(layerOptions(3)), one) << "another archive for another thread count";
    Options off = layerOptions(1);
    off.longRangeWindow = 0;
    const std::string plain = c.pack(off);
    EXPECT_LT(one.size() * 2, plain.size()) << "the references gain little";
    EXPECT_NE(firstFlags(plain), REFERENCES_FRAME_FLAG);
    for (int workers : {1, 3}) {
      std::string back;
      Status s = readAll(one, workers, &back);
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(back == all);
      s = readStream(one, 0, workers, &back);
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(back == all);
    }
  }
  // The writer of files, which sees every block first, flags the first.
  EXPECT_EQ(firstFlags(packFiles(layerOptions(1))), REFERENCES_FRAME_FLAG);
}

TEST(LongRangeLibrary, ALostBlockIsDamageForTheReferencesIntoIt) {
  std::string archive = packFiles(layerOptions(1));
  MemorySource source(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  ContainerIndex index;
  ASSERT_TRUE(index.decodeFrom(source, static_cast<int64_t>(archive.size())).ok());
  ASSERT_EQ(index.blocks.size(), 3u);
  // The first block's archive damaged: its frame's CRC no longer agrees.
  archive[static_cast<size_t>(index.blocks[0].archiveOffset + 200)] ^= 0x10;
  std::string back;
  Status s = readAll(archive, 2, &back);
  EXPECT_EQ(s.code(), Status::Code::kCorruption);
  EXPECT_TRUE(back.empty()) << "bytes passed on from a damaged container's prefix";
  s = readStream(archive, 0, 2, &back);
  EXPECT_EQ(s.code(), Status::Code::kCorruption);
  EXPECT_TRUE(back.empty());
}

TEST(LongRangeLibrary, AStreamReaderCountsTheWindowAgainstItsLimit) {
  // The file writer's window is the input's length at most (210,000 bytes
  // here); a limit that holds the blocks but not it refuses the first
  // block, before a byte is written.
  Options off = layerOptions(1);
  off.longRangeWindow = 0;
  const std::string plain = packFiles(off);
  const std::string archive = packFiles(layerOptions(1));
  const uint64_t tight = blockCost(0, false, -1, 1, 4 * kVersionBytes).total();
  std::string back;
  Status s = readStream(plain, tight, 1, &back);
  ASSERT_TRUE(s.ok()) << "the blocks alone do not fit: " << s.message();
  s = readStream(archive, tight, 1, &back);
  EXPECT_EQ(s.code(), Status::Code::kOutOfMemory) << s.message();
  EXPECT_TRUE(back.empty());
  s = readStream(archive, tight + 3 * kVersionBytes, 1, &back);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(back == joinedVersions());
}

}  // namespace
}  // namespace kelvra
