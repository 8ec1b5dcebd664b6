// Standard input held for random access: in memory, spilled to a temporary
// file past the memory bound, or read in place from a regular file; and the
// descriptor sink's record of the failure that ends a run.
#include "cli/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kelvra {
namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return b;
}

// Buffers bytes written into a pipe by another thread.
Status readThroughPipe(const std::vector<uint8_t>& bytes, int64_t maxBytes, size_t bound,
                       std::unique_ptr<BufferedInput>* in, const std::string& head = "") {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t w = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (w <= 0) break;  // the reader stopped early
      at += static_cast<size_t>(w);
    }
    close(fds[1]);
  });
  Status s = BufferedInput::read(fds[0], "standard input", maxBytes, bound, in, head);
  close(fds[0]);
  feeder.join();
  return s;
}

void expectHolds(BufferedInput& in, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(in.size(), static_cast<int64_t>(bytes.size()));
  std::vector<uint8_t> all(bytes.size());
  EXPECT_EQ(in.readAt(0, all.data(), in.size()), in.size());
  EXPECT_EQ(all, bytes);
  // The end, as the reader takes it first, and a read past it.
  if (bytes.size() >= 4) {
    uint8_t tail[8];
    EXPECT_EQ(in.readAt(in.size() - 4, tail, 8), 4);
    EXPECT_EQ(std::vector<uint8_t>(tail, tail + 4),
              std::vector<uint8_t>(bytes.end() - 4, bytes.end()));
  }
  uint8_t none;
  EXPECT_EQ(in.readAt(in.size(), &none, 1), 0);
}

TEST(StandardStreams, PipeKeptInMemoryOrSpilled) {
  struct Case {
    const char* what;
    size_t length;
    size_t bound;
    bool spilled;
  } const cases[] = {
      {"empty", 0, 1 << 10, false},
      {"below the bound", 5000, 1 << 16, false},
      {"past the bound", 300000, 1 << 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = pattern(c.length);
    std::unique_ptr<BufferedInput> in;
    Status s = readThroughPipe(bytes, INT32_MAX, c.bound, &in);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(in->spilled(), c.spilled);
    expectHolds(*in, bytes);
  }
}

TEST(StandardStreams, TooMuchIsRefused) {
  std::unique_ptr<BufferedInput> in;
  Status s = readThroughPipe(pattern(100000), 99999, 1 << 12, &in);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "Input too large (2 GB or more): standard input; nothing written");
}

TEST(StandardStreams, RegularFileReadInPlaceFromItsOffset) {
  char name[] = "/tmp/kelvra_stdin_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  const std::vector<uint8_t> bytes = pattern(70000);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
  std::unique_ptr<BufferedInput> in;
  ASSERT_TRUE(BufferedInput::read(fd, "standard input", INT32_MAX, 16, &in).ok());
  EXPECT_FALSE(in->spilled());
  expectHolds(*in, std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
  close(fd);
}

// A head is checked at the first bytes: anything else stops the reading
// there (an endless stream is not kept), the right head reads on.
TEST(StandardStreams, HeadIsCheckedFirst) {
  signal(SIGPIPE, SIG_IGN);  // the feeder's reader goes away
  std::vector<uint8_t> other(1 << 20, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    // More than the pipe holds: the reader must stop early, or this blocks.
    (void)!write(fds[1], other.data(), other.size());
    close(fds[1]);
  });
  std::unique_ptr<BufferedInput> in;
  Status s = BufferedInput::read(fds[0], "standard input", INT64_MAX, 16, &in, "Kelvra");
  EXPECT_EQ(s.code(), Status::Code::kNotArchive);
  close(fds[0]);
  feeder.join();
  signal(SIGPIPE, SIG_DFL);

  std::vector<uint8_t> right = pattern(100000);
  std::memcpy(right.data(), "Kelvra", 6);
  std::unique_ptr<BufferedInput> held;
  // Past the memory bound too: the head's chunk is kept, the rest spilled.
  ASSERT_TRUE(readThroughPipe(right, INT64_MAX, 1000, &held, "Kelvra").ok());
  EXPECT_TRUE(held->spilled());
  expectHolds(*held, right);
  std::vector<uint8_t> shortInput = {'K', 'e', 'l'};
  int more[2];
  ASSERT_EQ(pipe(more), 0);
  ASSERT_EQ(write(more[1], shortInput.data(), shortInput.size()), 3);
  close(more[1]);
  EXPECT_EQ(BufferedInput::read(more[0], "standard input", INT64_MAX, 16, &in, "Kelvra").code(),
            Status::Code::kNotArchive);
  close(more[0]);
}

// The bytes a caller read first (to tell a plain archive from a container)
// come first, from a pipe (kept or spilled) and from a regular file (read in
// place from where they began); a wrong head among them is refused too.
TEST(StandardStreams, BytesTakenFirstComeFirst) {
  std::vector<uint8_t> bytes = pattern(200000);
  std::memcpy(bytes.data(), "Kelvra44", 8);
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 8);
  const std::vector<uint8_t> rest(bytes.begin() + 8, bytes.end());
  for (size_t bound : {size_t{1} << 20, size_t{1} << 12}) {
    SCOPED_TRACE(bound);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread feeder([&] {
      size_t at = 0;
      while (at < rest.size()) {
        const ssize_t w = write(fds[1], rest.data() + at, rest.size() - at);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
      }
      close(fds[1]);
    });
    std::unique_ptr<BufferedInput> in;
    Status s = BufferedInput::read(fds[0], "standard input", INT64_MAX, bound, &in, "Kelvra", head);
    close(fds[0]);
    feeder.join();
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(in->spilled(), bound < bytes.size());
    expectHolds(*in, bytes);
  }
  char name[] = "/tmp/kelvra_stdin_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
  std::unique_ptr<BufferedInput> in;
  ASSERT_TRUE(BufferedInput::read(fd, "standard input", INT64_MAX, 16, &in, "Kelvra", head).ok());
  expectHolds(*in, bytes);
  close(fd);
  int empty[2];
  ASSERT_EQ(pipe(empty), 0);
  close(empty[1]);
  const std::vector<uint8_t> wrong = {'K', 'e', 'l', 'p', 'i', 'e', '4', '4'};
  EXPECT_EQ(
      BufferedInput::read(empty[0], "standard input", INT64_MAX, 16, &in, "Kelvra", wrong).code(),
      Status::Code::kNotArchive);
  close(empty[0]);
}

// Under a memory limit, what is kept in memory leaves the rest to the run.
TEST(StandardStreams, MemoryLimitBoundsWhatIsHeld) {
  const uint64_t MiB = 1 << 20;
  ASSERT_EQ(HeldBytes::kMemoryBound, 64 * MiB);
  EXPECT_EQ(HeldBytes::memoryBoundUnder(0, 20 * MiB), 64 * MiB);
  EXPECT_EQ(HeldBytes::memoryBoundUnder(30 * MiB, 20 * MiB), 10 * MiB);
  EXPECT_EQ(HeldBytes::memoryBoundUnder(500 * MiB, 20 * MiB), 64 * MiB);
  EXPECT_EQ(HeldBytes::memoryBoundUnder(20 * MiB, 20 * MiB), 0u);
  EXPECT_EQ(HeldBytes::keptBoundUnder(0), INT64_MAX);
  EXPECT_EQ(HeldBytes::keptBoundUnder(30 * MiB), static_cast<int64_t>(30 * MiB));
  EXPECT_EQ(HeldBytes::keptBoundUnder(UINT64_MAX), INT64_MAX);
  EXPECT_EQ(HeldBytes::limitLeft(0, 5 * MiB), 0u);
  EXPECT_EQ(HeldBytes::limitLeft(30 * MiB, 5 * MiB), 25 * MiB);
  EXPECT_EQ(HeldBytes::limitLeft(5 * MiB, 5 * MiB), 1u);
}

TEST(StandardStreams, SinkKeepsTheFirstFailure) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  DescriptorSink sink(fds[1]);
  EXPECT_FALSE(sink.write("abc", 3));
  EXPECT_EQ(sink.error(), EPIPE);
  EXPECT_FALSE(sink.write("abc", 3));
  EXPECT_EQ(sink.written(), 0);
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace kelvra
