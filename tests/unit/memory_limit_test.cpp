// The memory limit counts what a run holds besides its tables: the model
// threads' copies of the history when packing, the x86 filter's buffers of
// the largest filtered member in both directions, and in a container the
// blocks in flight (a writer's input and coded archive, a reader's archive
// and decoded members). Every writer and reader plans its workers with the
// same figure, and a run whose one block does not fit stops before it
// takes anything.
#include "archive/engine/memory_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"
#include "predictor/predictor.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

using testing_support::shippedDictionary;

constexpr int64_t kMember = 1 << 16;

// Packs one member of kMember bytes at level 0 under the limit: the status.
Status packUnder(uint64_t limit, int threads, bool x86, std::vector<uint8_t>* archive = nullptr) {
  Options options;
  options.level = 0;
  options.threads = threads;
  options.x86 = x86;
  options.memoryLimit = limit;
  ArchiveWriter writer(options, shippedDictionary());
  std::vector<uint8_t> data(static_cast<size_t>(kMember), 0x90);
  EXPECT_TRUE(writer.addBuffer("m", data.data(), data.size()).ok());
  MemorySink sink;
  Status s = writer.write(sink);
  if (archive != nullptr) *archive = sink.bytes;
  return s;
}

TEST(MemoryLimit, ModelThreadsCopiesCount) {
  const uint64_t tables = Predictor::tableBytes(0);
  const uint64_t copies = Predictor::threadStateBytes(0, 4);
  EXPECT_GT(copies, 0u);
  EXPECT_EQ(Predictor::threadStateBytes(0, 1), 0u);
  // Room for the tables but not for the copies of four threads.
  const uint64_t limit = tables + copies / 2;
  EXPECT_EQ(packUnder(limit, 4, false).code(), Status::Code::kOutOfMemory);
  EXPECT_TRUE(packUnder(limit, 1, false).ok());
}

TEST(MemoryLimit, X86BuffersCountBothWays) {
  const uint64_t tables = Predictor::tableBytes(0);
  const uint64_t limit = tables + x86BufferBytes(kMember) - 1;
  EXPECT_EQ(packUnder(limit, 1, true).code(), Status::Code::kOutOfMemory);
  EXPECT_TRUE(packUnder(limit, 1, false).ok());

  std::vector<uint8_t> archive;
  ASSERT_TRUE(packUnder(0, 1, true, &archive).ok());
  for (const uint64_t readLimit : {limit, tables + x86BufferBytes(kMember)}) {
    ArchiveReader reader(shippedDictionary(), ReaderOptions{readLimit, 0});
    auto source = memorySource(archive.data(), archive.size());
    Status s = reader.open(*source);
    if (readLimit == limit) {
      EXPECT_EQ(s.code(), Status::Code::kOutOfMemory) << s.message();
    } else {
      ASSERT_TRUE(s.ok()) << s.message();
      MemorySink out;
      EXPECT_TRUE(reader.extractNext(&out).ok());
      EXPECT_EQ(out.bytes.size(), static_cast<size_t>(kMember));
    }
  }
}

TEST(MemoryLimit, WorkersAndBlocksInFlightWithinTheLimit) {
  const uint64_t M = 1 << 20;
  struct Case {
    const char* what;
    int asked;
    uint64_t blocks;
    uint64_t coder, held, limit, reserved;
    bool fits;
    int workers;
    size_t inFlight;
    bool lowered;
  } cases[] = {
      {"room for all, two blocks each", 4, 100, 10 * M, 5 * M, 1000 * M, 0, true, 4, 8, false},
      {"no more workers than blocks", 4, 3, 10 * M, 5 * M, 1000 * M, 0, true, 3, 6, false},
      {"workers lowered, the rest holds two more blocks", 8, 100, 10 * M, 5 * M, 55 * M, 0, true, 3,
       5, true},
      {"workers lowered, no room ahead", 8, 100, 10 * M, 5 * M, 45 * M, 0, true, 3, 3, true},
      {"exactly one block", 4, 100, 10 * M, 5 * M, 15 * M, 0, true, 1, 1, true},
      {"one block alone does not fit", 4, 100, 10 * M, 5 * M, 15 * M - 1, 0, false, 0, 0, false},
      {"what the run holds besides counts first", 2, 100, 10 * M, 5 * M, 30 * M, 5 * M, true, 1, 2,
       true},
      {"nothing held: two blocks a worker", 2, 100, 10 * M, 0, 20 * M, 0, true, 2, 4, false},
      {"blocks not known", 2, UINT64_MAX, 10 * M, 5 * M, 1000 * M, 0, true, 2, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockCost cost;
    cost.level = 3;
    cost.coder = c.coder;
    cost.held = c.held;
    WorkerPlan plan;
    Status s = planWorkers(c.asked, c.blocks, cost, c.limit, c.reserved, &plan);
    if (!c.fits) {
      EXPECT_EQ(s.code(), Status::Code::kOutOfMemory);
      EXPECT_EQ(s.message(), "Level 3 needs 15 MiB of memory, more than the limit of 15 MiB");
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(plan.workers, c.workers);
    EXPECT_EQ(plan.inFlight, c.inFlight);
    EXPECT_EQ(plan.lowered, c.lowered);
    EXPECT_EQ(plan.eachBytes, c.coder + c.held);
  }
}

TEST(MemoryLimit, BudgetAdmitsBlocksWhileTheyFit) {
  const uint64_t M = 1 << 20;
  BlockCost small;
  small.coder = 10 * M;
  small.held = 5 * M;
  BlockCost large = small;
  large.held = 40 * M;
  BlockBudget budget(50 * M, 2);
  EXPECT_TRUE(budget.admits(large));  // none in hand: one block alone is not refused here
  budget.take(small);
  EXPECT_TRUE(budget.admits(small));   // two coders, two blocks: 30 MiB
  EXPECT_FALSE(budget.admits(large));  // 20 + 5 + 40
  budget.take(small);
  // A third block waits for a worker: its bytes only.
  EXPECT_TRUE(budget.admits(small));
  budget.decoded(small);
  budget.drop(small);
  EXPECT_FALSE(budget.admits(large));  // 20 + 5 + 40 again
  budget.decoded(small);
  budget.drop(small);
  EXPECT_TRUE(budget.admits(large));
}

// ---- every writer and reader held to the same figure ---------------------

constexpr uint64_t kBlock = 16 << 10;

std::string text(size_t n) {
  static const char* words[] = {"the ", "ferry ", "left ", "island ", "at ", "dawn ", "and\n"};
  std::string s;
  for (size_t i = 0; s.size() < n; i = (i * 5 + 3) % 7) s += words[i];
  s.resize(n);
  return s;
}

const std::string& input() {
  static const std::string s = text(4 * kBlock);
  return s;
}

Options packing(uint64_t limit, int threads) {
  Options o;
  o.level = 0;
  o.blockSize = kBlock;
  o.threads = threads;
  o.memoryLimit = limit;
  return o;
}

struct Outcome {
  Status status;
  int workers = 0;
  std::string bytes;  // the archive, or the members' data
};

Outcome packWithArchiveWriter(uint64_t limit) {
  ArchiveWriter writer(packing(limit, 4), shippedDictionary());
  EXPECT_TRUE(writer.addBuffer("t", input().data(), input().size()).ok());
  MemorySink sink;
  Outcome o;
  o.status = writer.write(sink);
  o.workers = writer.workers();
  o.bytes.assign(sink.bytes.begin(), sink.bytes.end());
  return o;
}

Outcome packWithStreamWriter(uint64_t limit) {
  MemorySink sink;
  StreamWriter writer(packing(limit, 4), shippedDictionary(), sink, "t");
  Outcome o;
  for (size_t at = 0; at < input().size() && o.status.ok(); at += 4096)
    o.status = writer.write(input().data() + at, std::min<size_t>(4096, input().size() - at));
  if (o.status.ok()) o.status = writer.finish();
  o.workers = writer.workers();
  o.bytes.assign(sink.bytes.begin(), sink.bytes.end());
  return o;
}

Outcome readWithArchiveReader(const std::string& container, uint64_t limit) {
  ArchiveReader reader(shippedDictionary(), ReaderOptions{limit, 4});
  auto source = memorySource(container.data(), container.size());
  Outcome o;
  o.status = reader.open(*source);
  if (!o.status.ok()) return o;
  o.workers = reader.workers();
  MemorySink out;
  o.status = reader.extractNext(&out);
  o.bytes.assign(out.bytes.begin(), out.bytes.end());
  return o;
}

Outcome readWithStreamReader(const std::string& container, uint64_t limit) {
  MemorySink out;
  StreamReader reader(shippedDictionary(), out, "(input)", nullptr, ReaderOptions{limit, 4});
  Outcome o;
  for (size_t at = 0; at < container.size() && o.status.ok(); at += 1000)
    o.status = reader.write(container.data() + at, std::min<size_t>(1000, container.size() - at));
  if (o.status.ok()) o.status = reader.finish();
  o.workers = reader.workers();
  o.bytes.assign(out.bytes.begin(), out.bytes.end());
  return o;
}

// What one block of the container costs a reader: the coder of its level,
// its archive and its data, for the largest block.
uint64_t readerBlockBytes(const std::string& container) {
  MemorySource source(reinterpret_cast<const uint8_t*>(container.data()), container.size());
  ContainerIndex index;
  EXPECT_TRUE(index.decodeFrom(source, static_cast<int64_t>(container.size())).ok());
  uint64_t held = 0;
  for (const ContainerIndex::Block& b : index.blocks)
    held = std::max(held, b.frame.archiveBytes + b.frame.dataBytes);
  return blockCost(0, false, -1, 1, held).total();
}

TEST(MemoryLimit, EveryWriterAndReaderPlansWithTheSameFigure) {
  const Outcome unlimited = packWithArchiveWriter(0);
  ASSERT_TRUE(unlimited.status.ok()) << unlimited.status.message();
  const std::string& container = unlimited.bytes;
  // A writer's block: the coder, its coded archive; the stream writer also
  // holds the block's input, and the one it fills meanwhile.
  const uint64_t coded = blockCost(0, false, -1, 1, codedBlockBound(kBlock, 1, 1)).total();
  const uint64_t streamed = coded + kBlock;
  const uint64_t read = readerBlockBytes(container);
  struct Case {
    const char* what;
    Outcome (*pack)(uint64_t);
    Outcome (*unpack)(const std::string&, uint64_t);
    uint64_t limit;
    int workers;  // 0: refused
  } cases[] = {
      {"archive writer, one block short", packWithArchiveWriter, nullptr, coded - 1, 0},
      {"archive writer, one block", packWithArchiveWriter, nullptr, coded, 1},
      {"archive writer, three blocks", packWithArchiveWriter, nullptr, 3 * coded, 3},
      {"stream writer, one block short", packWithStreamWriter, nullptr, streamed + kBlock - 1, 0},
      {"stream writer, one block", packWithStreamWriter, nullptr, streamed + kBlock, 1},
      {"stream writer, three blocks", packWithStreamWriter, nullptr, 3 * streamed + kBlock, 3},
      {"archive reader, one block short", nullptr, readWithArchiveReader, read - 1, 0},
      {"archive reader, one block", nullptr, readWithArchiveReader, read, 1},
      {"archive reader, three blocks", nullptr, readWithArchiveReader, 3 * read, 3},
      {"stream reader, one block short", nullptr, readWithStreamReader, read - 1, 0},
      {"stream reader, one block", nullptr, readWithStreamReader, read, 1},
      {"stream reader, three blocks", nullptr, readWithStreamReader, 3 * read, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.pack != nullptr ? c.pack(c.limit) : c.unpack(container, c.limit);
    if (c.workers == 0) {
      EXPECT_EQ(o.status.code(), Status::Code::kOutOfMemory) << o.status.message();
      EXPECT_NE(o.status.message().find("more than the limit of"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(o.status.ok()) << o.status.message();
    EXPECT_EQ(o.workers, c.workers);
    // The bytes are the same for any number of workers.
    EXPECT_EQ(o.bytes, c.pack != nullptr ? container : input());
  }
}

// A frame that claims a block larger than the limit holds is refused as
// soon as the block's first bytes name its level, before the rest of it is
// gathered; the same frame under no limit is gathered to its end.
TEST(MemoryLimit, StreamReaderRefusesAClaimedBlockBeforeGatheringIt) {
  std::string frame;
  BlockFrame claim;
  claim.index = 0;
  claim.archiveBytes = MAX_BLOCK_BYTES;
  claim.dataBytes = MAX_BLOCK_BYTES;
  claim.encodeTo(&frame);
  const std::string head = frame + std::string(kArchiveMagicLength + 4, '\0');
  for (const uint64_t limit : {uint64_t{300} << 20, uint64_t{0}}) {
    SCOPED_TRACE(limit);
    MemorySink out;
    StreamReader reader(shippedDictionary(), out, "(input)", nullptr, ReaderOptions{limit, 2});
    Status s = reader.write(head.data(), head.size());
    if (limit != 0) {
      EXPECT_EQ(s.code(), Status::Code::kOutOfMemory);
      EXPECT_EQ(s.message(), "Level 0 needs 2068 MiB of memory, more than the limit of 300 MiB");
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(reader.finish().code(), Status::Code::kCorruption);  // cut short in its block
    }
  }
}

// A plain archive from a stream is held to its end: with a limit, no more
// than the limit in memory and the temporary file together.
TEST(MemoryLimit, StreamReaderHoldsAPlainArchiveWithinTheLimit) {
  const uint64_t limit = Predictor::tableBytes(0) + (uint64_t{2} << 20);
  MemorySink out;
  StreamReader reader(shippedDictionary(), out, "(input)", nullptr, ReaderOptions{limit, 1});
  Status s = reader.write(kArchiveMagic, kArchiveMagicLength);
  const std::string zeros(1 << 20, '\0');
  uint64_t fed = kArchiveMagicLength;
  for (; fed <= 2 * limit && s.ok(); fed += zeros.size())
    s = reader.write(zeros.data(), zeros.size());
  EXPECT_LE(fed, limit + 2 * zeros.size());
  EXPECT_EQ(s.code(), Status::Code::kIOError);
  EXPECT_EQ(s.message(), "Cannot keep (input) in a temporary file: File too large");

  std::vector<uint8_t> archive;
  ASSERT_TRUE(packUnder(0, 1, false, &archive).ok());
  MemorySink data;
  StreamReader sound(shippedDictionary(), data, "(input)", nullptr, ReaderOptions{limit, 1});
  ASSERT_TRUE(sound.write(archive.data(), archive.size()).ok());
  ASSERT_TRUE(sound.finish().ok());
  EXPECT_EQ(data.bytes.size(), static_cast<size_t>(kMember));
}

}  // namespace
}  // namespace kelvra
