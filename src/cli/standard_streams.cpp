/*
 * Turns a descriptor into a source that can be read at any offset, either in place or by copying
 * what it yields. BufferedInput::read serves a regular file straight from its descriptor; any
 * other input goes block by block through one lambda, which checks the head and the size before it
 * stores anything. Bytes the caller has already read, for instance with readHead, come first in
 * both cases. *out is set only on success, so an early return drops whatever was gathered.
 */
#include "cli/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/signal_cleanup.h"

namespace kelvra {

namespace {

Status tooLarge(const std::string& what) {
  return Status::invalidArgument("Input too large (2 GB or more): " + what + "; nothing written");
}

// The error number comes in as a parameter, so building the message cannot alter it.
Status readFailed(const std::string& what, int error) {
  return Status::ioError("Cannot read " + what, std::strerror(error));
}

}  // namespace

Status BufferedInput::read(int fd, const std::string& what, int64_t maxBytes, size_t memoryBound,
                           std::unique_ptr<BufferedInput>* out, const std::string& head,
                           const std::vector<uint8_t>& taken, int64_t keptBound) {
  std::unique_ptr<BufferedInput> in(new BufferedInput());
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    // lseek gives -1 on failure, which fails this test even with nothing taken, and the input is
    // then copied like a pipe.
    if (at >= static_cast<off_t>(taken.size())) {
      // Reading the taken bytes moved the offset, so the start steps back over them: offset 6 with
      // 6 bytes taken starts at 0. The max below keeps an offset past the end from giving a
      // negative size.
      const int64_t start = static_cast<int64_t>(at) - static_cast<int64_t>(taken.size());
      const int64_t size = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - start);
      if (size > maxBytes) return tooLarge(what);
      in->file_ = descriptorSource(fd, start, size);
      in->bytes_ = in->file_.get();
      *out = std::move(in);
      return Status::OK();
    }
  }
  in->held_ = std::make_unique<HeldBytes>();
  HeldBytes& held = *in->held_;
  in->bytes_ = &held;
  held.setMemoryBound(memoryBound);
  held.setKeptBound(keptBound);
  std::string first;  // the first bytes, as many as the head has
  const auto keepFailed = [&what] {
    return Status::ioError("Cannot keep " + what + " in a temporary file: " + std::strerror(errno));
  };
  // Takes in the next n bytes.
  auto absorb = [&](const uint8_t* p, size_t n) -> Status {
    const int64_t before = held.size();
    const int64_t after = before + static_cast<int64_t>(n);
    const int64_t headBytes = static_cast<int64_t>(head.size());
    if (before < headBytes) {
      first.append(reinterpret_cast<const char*>(p),
                   std::min(n, static_cast<size_t>(headBytes - before)));
    }
    // True for the one block that completes the head: with a 4-byte head and blocks of 3 and 5
    // bytes it is the second (before 3, after 8). An empty head never sets it.
    const bool headNow = before < headBytes && after >= headBytes;
    if (headNow && first != head) return Status::notArchive("");
    if (after > maxBytes) return tooLarge(what);
    if (headNow) {
      // The bytes that bring the head in stay in memory whatever the
      // bounds (memoryBound is far larger than any head).
      held.setMemoryBound(std::max<size_t>(memoryBound, static_cast<size_t>(after)));
      held.setKeptBound(INT64_MAX);
    } else if (!held.spilled() && static_cast<uint64_t>(after) > memoryBound &&
               after <= keptBound) {
      // The temporary file is made now: between making and unlinking it,
      // its name exists, and no signal ends the run there.
      CleanupSignalsHeld signalsHeld;
      return held.append(p, n) ? Status::OK() : keepFailed();
    }
    const bool kept = held.append(p, n);
    held.setMemoryBound(memoryBound);
    held.setKeptBound(keptBound);
    return kept ? Status::OK() : keepFailed();
  };
  if (!taken.empty()) {
    Status s = absorb(taken.data(), taken.size());
    if (!s.ok()) return s;
  }
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    // The :: is needed, since a plain read here would name this class's own function.
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readFailed(what, errno);
    if (got == 0) break;
    Status s = absorb(chunk.data(), static_cast<size_t>(got));
    if (!s.ok()) return s;
  }
  // Shorter than the head: checked here (a longer input was, at its head).
  if (held.size() < static_cast<int64_t>(head.size())) {
    return Status::notArchive("");
  }
  *out = std::move(in);
  return Status::OK();
}

bool readHead(int fd, size_t n, std::vector<uint8_t>* out) {
  out->resize(n);
  size_t have = 0;
  // One read may give fewer bytes than asked, as pipes do, so this goes on until n bytes or the
  // end.
  while (have < n) {
    const ssize_t got = ::read(fd, out->data() + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out->resize(have);
  return true;
}

}  // namespace kelvra
