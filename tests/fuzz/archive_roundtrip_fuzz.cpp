// Fuzz target: any bytes packed into an archive in memory come back
// exactly, member by member, under every option an archive can carry.
//
// The first three bytes choose the options, the rest is the data:
//   byte 0: bit 0 level 1 (else 0), bit 1 the x86 filter, bits 2-3 the
//           number of members less one (the data is cut into that many
//           pieces of about equal size), bit 4 gives -w, bit 5 gives -i and
//           -j, bits 6-7 also pack with two, three or four threads (the
//           archive must be the same);
//   byte 1: -w (mod 33);  byte 2: -i (mod 11) and -j (byte / 11, mod 21).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

// Data beyond this is not used: a round trip then stays in milliseconds.
constexpr size_t kMaxData = size_t{1} << 13;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t control[3] = {0, 0, 0};
  const size_t head = size < 3 ? size : 3;
  for (size_t i = 0; i < head; i++) control[i] = data[i];
  data += head;
  size -= head;
  if (size > kMaxData) size = kMaxData;

  kelvra::Options options;
  options.level = control[0] & 1;
  options.x86 = (control[0] & 2) != 0;
  if (control[0] & 16) options.refineBalance = control[1] % 33;
  if (control[0] & 32) {
    options.rateI = control[2] % 11;
    options.rateJ = control[2] / 11 % 21;
  }
  const size_t members = 1 + ((control[0] >> 2) & 3);

  std::shared_ptr<const kelvra::Dictionary> dictionary = kelvra_fuzz::shippedDictionary();
  kelvra::ArchiveWriter writer(options, dictionary);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t m = 0; m < members; m++) {
    const size_t begin = size * m / members;
    const size_t end = size * (m + 1) / members;
    pieces.emplace_back(data + begin, data + end);
    kelvra::Status s = writer.addBuffer("member" + std::to_string(m), data + begin, end - begin);
    if (!s.ok()) kelvra_fuzz::fault("addBuffer", s);
  }
  kelvra::MemorySink archive;
  kelvra::Status s = writer.write(archive);
  if (!s.ok()) kelvra_fuzz::fault("write", s);
  if (writer.archiveBytes() != static_cast<int64_t>(archive.bytes.size())) {
    kelvra_fuzz::fault("archiveBytes() is not the size written");
  }
  if (control[0] & 192) {
    kelvra::Options threaded = options;
    threaded.threads = 1 + (control[0] >> 6);
    kelvra::ArchiveWriter threadedWriter(threaded, dictionary);
    for (size_t m = 0; m < members; m++) {
      threadedWriter.addBuffer("member" + std::to_string(m), pieces[m].data(), pieces[m].size());
    }
    kelvra::MemorySink again;
    if (!(s = threadedWriter.write(again)).ok()) kelvra_fuzz::fault("write with threads", s);
    if (again.bytes != archive.bytes) kelvra_fuzz::fault("threads wrote another archive");
  }

  kelvra::ArchiveReader reader(dictionary);
  std::unique_ptr<kelvra::Source> source =
      kelvra::memorySource(archive.bytes.data(), archive.bytes.size());
  if (!(s = reader.open(*source)).ok()) kelvra_fuzz::fault("open", s);
  const kelvra::Options& read = reader.options();
  if (read.level != options.level || read.x86 != options.x86 ||
      read.refineBalance != options.refineBalance || read.rateI != options.rateI ||
      read.rateJ != options.rateJ) {
    kelvra_fuzz::fault("the options read back differ");
  }
  // The archive lists the members in its own order (by kind of data): each
  // must be one of those added, under its name, and each exactly once.
  const std::vector<kelvra::Member>& listed = reader.members();
  if (listed.size() != members) kelvra_fuzz::fault("another number of members listed");
  std::vector<bool> seen(members, false);
  for (const kelvra::Member& member : listed) {
    size_t m = 0;
    while (m < members && member.name != "member" + std::to_string(m)) m++;
    if (m == members || seen[m]) kelvra_fuzz::fault("a member listed under a wrong name");
    seen[m] = true;
    if (member.length != static_cast<int64_t>(pieces[m].size())) {
      kelvra_fuzz::fault("a member listed at a wrong length");
    }
    kelvra::MemorySink out;
    if (!(s = reader.extractNext(&out)).ok()) kelvra_fuzz::fault("extractNext", s);
    if (out.bytes != pieces[m]) kelvra_fuzz::fault("a member came back changed");
  }
  if (reader.extractNext(nullptr).ok()) kelvra_fuzz::fault("a member past the last one");
  if (reader.outputBytes() != static_cast<int64_t>(size)) {
    kelvra_fuzz::fault("outputBytes() is not the data's length");
  }
  return 0;
}
