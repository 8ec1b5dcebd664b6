// The memory limit counts the run's large buffers besides the tables: the
// model threads' copies of the history when packing, and the x86 filter's
// buffers of the largest filtered member in both directions. A run over the
// limit stops before it takes anything.
#include "archive/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace kelvra
