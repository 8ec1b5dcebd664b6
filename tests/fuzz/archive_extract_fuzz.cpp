// Fuzz target: opening and extracting arbitrary bytes as an archive must
// end in a Status, never a crash, a hang or a read or write out of bounds.
// A block container is read twice: by ArchiveReader and by StreamReader fed
// in pieces, which must agree.
//
// The level the header asks for sizes every table, so levels above 2 are
// brought down to 0..2 in a copy of the input before it is opened; each
// input then runs in milliseconds. Members are extracted in order into
// memory until the listed lengths would pass kOutputCap: decoding costs
// time per byte listed, and a damaged list may claim far more than any
// archive of this size could hold. In a container the levels are lowered in
// every block, and the checksums of the blocks that were sound are made
// again, so that the fuzzer reaches their decoding. So is the check record
// of an archive whose header line matched it before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "base/crc32.h"
#include "fuzz_support.h"

namespace {

constexpr int64_t kOutputCap = int64_t{1} << 14;

// Whether the archive of n bytes at a ends with a sound check record whose
// header line is the one there.
bool recordMatches(const uint8_t* a, size_t n, kelvra::CheckRecord* record) {
  if (n < static_cast<size_t>(kelvra::SIDE_LENGTH_BYTES + kelvra::CHECK_RECORD_BYTES)) return false;
  const uint8_t* at = a + n - kelvra::SIDE_LENGTH_BYTES - kelvra::CHECK_RECORD_BYTES;
  return record->decodeFrom(at, kelvra::CHECK_RECORD_BYTES).ok() && record->lineBytes <= n &&
         kelvra::Crc32::of(a, record->lineBytes) == record->lineCrc;
}

// Makes the record agree with the header line again (its length unchanged).
void resealRecord(uint8_t* a, size_t n, kelvra::CheckRecord record) {
  record.lineCrc = kelvra::Crc32::of(a, record.lineBytes);
  std::string bytes;
  record.encodeTo(&bytes);
  std::copy(bytes.begin(), bytes.end(),
            a + n - kelvra::SIDE_LENGTH_BYTES - kelvra::CHECK_RECORD_BYTES);
}

// Brings every " -N" level of the header line (the bytes up to the first
// one below 32 other than TAB) down to 0..2. A line without one would mean
// the default level: it gets " -2" at its end.
void lowerLevels(std::vector<uint8_t>* archive) {
  std::vector<uint8_t>& a = *archive;
  kelvra::CheckRecord record;
  const bool sealed = recordMatches(a.data(), a.size(), &record);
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
  } else if (sealed) {
    resealRecord(a.data(), a.size(), record);
  }
}

// Lowers the levels in each block of a container in place (a level digit
// is replaced, nothing inserted), keeping sound the blocks that were.
void lowerBlockLevels(std::vector<uint8_t>* container) {
  std::vector<uint8_t>& c = *container;
  kelvra::MemorySource source(c.data(), c.size());
  kelvra::ContainerIndex index;
  if (!index.decodeFrom(source, static_cast<int64_t>(c.size())).ok()) return;
  for (const kelvra::ContainerIndex::Block& b : index.blocks) {
    uint8_t* archive = c.data() + b.archiveOffset;
    const size_t n = static_cast<size_t>(b.frame.archiveBytes);
    const bool sound = kelvra::Crc32::of(archive, n) == b.frame.archiveCrc;
    kelvra::CheckRecord record;
    const bool sealed = recordMatches(archive, n, &record);
    for (size_t i = 0; i + 1 < n && (archive[i] >= 32 || archive[i] == '\t'); i++) {
      if (archive[i] == '-' && archive[i + 1] > '2' && archive[i + 1] <= '9') {
        archive[i + 1] = static_cast<uint8_t>('0' + (archive[i + 1] - '0') % 3);
      }
    }
    if (sealed) resealRecord(archive, n, record);
    if (!sound) continue;
    kelvra::BlockFrame frame = b.frame;
    frame.archiveCrc = kelvra::Crc32::of(archive, n);
    std::string bytes;
    frame.encodeTo(&bytes);
    std::copy(bytes.begin(), bytes.end(), c.begin() + b.frameOffset);
  }
}

class CappedSink : public kelvra::Sink {
 public:
  bool write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// The container through StreamReader in pieces of 7 bytes: what it writes
// must be what ArchiveReader extracted, and it may succeed only when that did.
void streamContainer(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& extracted,
                     bool extractedAll) {
  CappedSink sink;
  kelvra::StreamReader stream(kelvra_fuzz::shippedDictionary(), sink, "(input)", nullptr,
                              kelvra::ReaderOptions{0, 2});
  kelvra::Status s;
  for (size_t at = 0; at < archive.size() && s.ok(); at += 7) {
    s = stream.write(archive.data() + at, std::min<size_t>(7, archive.size() - at));
  }
  if (s.ok()) s = stream.finish();
  if (s.ok() && !extractedAll)
    kelvra_fuzz::fault("the stream reader took a container the reader refused");
  if (s.ok() && sink.bytes != extracted) kelvra_fuzz::fault("the stream reader wrote other bytes");
  if (!s.ok() && extractedAll) kelvra_fuzz::fault("the stream reader refused a sound container", s);
  if (sink.bytes.size() > extracted.size() ||
      !std::equal(sink.bytes.begin(), sink.bytes.end(), extracted.begin())) {
    kelvra_fuzz::fault("the stream reader wrote bytes the reader did not extract");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  const bool container = kelvra::frameKindAt(data, size) != kelvra::FrameKind::kNone;
  if (container) {
    lowerBlockLevels(&archive);
  } else {
    lowerLevels(&archive);
  }

  kelvra::ArchiveReader reader(kelvra_fuzz::shippedDictionary(), kelvra::ReaderOptions{0, 2});
  std::unique_ptr<kelvra::Source> source = kelvra::memorySource(archive.data(), archive.size());
  kelvra::Status status = reader.open(*source);
  if (!status.ok()) {
    if (container && status.code() != kelvra::Status::Code::kCorruption) {
      kelvra_fuzz::fault("a container refused as anything but damaged", status);
    }
    return 0;
  }
  if (reader.options().level > 2 && !container)
    kelvra_fuzz::fault("a level above 2 reached the coder");

  int64_t listed = 0;
  std::vector<uint8_t> extracted;
  bool all = true;
  for (const kelvra::Member& member : reader.members()) {
    if (member.length > kOutputCap - listed) {
      all = false;
      break;
    }
    listed += member.length;
    kelvra::MemorySink out;
    status = reader.extractNext(&out);
    extracted.insert(extracted.end(), out.bytes.begin(), out.bytes.end());
    if (!status.ok()) {
      // A failure stays: the reader must not go on from a broken stream.
      if (reader.extractNext(nullptr).ok())
        kelvra_fuzz::fault("extraction went on after a failure");
      all = false;
      break;
    }
    if (static_cast<int64_t>(out.bytes.size()) != member.length) {
      kelvra_fuzz::fault("a member came out at another length than listed");
    }
  }
  if (container && all) {
    if (!reader.damage().empty() && status.ok())
      kelvra_fuzz::fault("damage found but not reported");
    streamContainer(archive, extracted, status.ok());
  }
  return 0;
}
