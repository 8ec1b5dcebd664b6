// Fuzz target: opening and extracting arbitrary bytes as an archive must
// end in a Status, never a crash, a hang or a read or write out of bounds.
//
// The level the header asks for sizes every table, so levels above 2 are
// brought down to 0..2 in a copy of the input before it is opened; each
// input then runs in milliseconds. Members are extracted in order into
// memory until the listed lengths would pass kOutputCap: decoding costs
// time per byte listed, and a damaged list may claim far more than any
// archive of this size could hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int64_t kOutputCap = int64_t{1} << 14;

// Brings every " -N" level of the header line (the bytes up to the first
// one below 32 other than TAB) down to 0..2. A line without one would mean
// the default level: it gets " -2" at its end.
void lowerLevels(std::vector<uint8_t>* archive) {
  std::vector<uint8_t>& a = *archive;
  bool found = false;
  size_t i = 0;
  for (; i < a.size() && (a[i] >= 32 || a[i] == '\t'); i++) {
    if (a[i] != '-' || i + 1 >= a.size() || a[i + 1] < '0' || a[i + 1] > '9') continue;
    found = true;
    if (a[i + 1] > '2') a[i + 1] = static_cast<uint8_t>('0' + (a[i + 1] - '0') % 3);
  }
  if (!found) {
    const uint8_t level[] = {' ', '-', '2'};
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(i), level, level + sizeof(level));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  lowerLevels(&archive);

  kelvra::ArchiveReader reader(kelvra_fuzz::shippedDictionary());
  std::unique_ptr<kelvra::Source> source = kelvra::memorySource(archive.data(), archive.size());
  kelvra::Status status = reader.open(*source);
  if (!status.ok()) return 0;
  if (reader.options().level > 2) kelvra_fuzz::fault("a level above 2 reached the coder");

  int64_t listed = 0;
  for (const kelvra::Member& member : reader.members()) {
    if (member.length > kOutputCap - listed) break;
    listed += member.length;
    kelvra::MemorySink out;
    status = reader.extractNext(&out);
    if (!status.ok()) {
      // A failure stays: the reader must not go on from a broken stream.
      if (reader.extractNext(nullptr).ok()) kelvra_fuzz::fault("extraction went on after a failure");
      break;
    }
    if (static_cast<int64_t>(out.bytes.size()) != member.length) {
      kelvra_fuzz::fault("a member came out at another length than listed");
    }
  }
  return 0;
}
