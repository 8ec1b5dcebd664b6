// Fuzz target: the long-range references. Any bytes taken as a reference
// section (and the rest as its block's residual) must be refused or filled
// without reading or writing out of bounds, and what is filled must agree
// with the section's checksums; any bytes taken as an input must come back
// exactly through the matcher, the section's bytes and the filler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/engine/long_range_matcher.h"
#include "archive/engine/reference_coder.h"
#include "archive/format/reference_format.h"
#include "base/crc32.h"

namespace {

using namespace kelvra;

// Filling is bounded by what the section claims; keep the claims small.
constexpr uint64_t kMostRealBytes = uint64_t{1} << 22;
constexpr uint64_t kMostPriorBytes = uint64_t{1} << 16;

void readAsSection(const uint8_t* data, size_t size) {
  ReferenceSection section;
  size_t used = 0;
  if (!section.decodeFrom(data, size, &used).ok()) return;
  if (section.realBytes() > kMostRealBytes) return;
  // The rest is the residual, dealt to the members in order, as far as it
  // goes: lengths that judge() may or may not take.
  const uint8_t* residual = data + used;
  uint64_t left = size - used;
  std::vector<uint64_t> lengths;
  std::vector<ResidualSpan> spans;
  for (const RealMember& m : section.members) {
    const uint64_t n = std::min(left, m.length);
    spans.push_back(ResidualSpan{residual, static_cast<size_t>(n)});
    lengths.push_back(n);
    residual += n;
    left -= n;
  }
  if (!section.judge(lengths, section.realBytes()).ok()) return;
  // Output before the block: some bytes held, the rest lost.
  OutputWindow window(std::min(section.window, kMostPriorBytes));
  const uint64_t held = std::min(section.blockStart, kMostPriorBytes);
  window.lose(section.blockStart - held);
  std::vector<uint8_t> prior(static_cast<size_t>(held), 0x5A);
  window.append(prior.data(), prior.size());
  BlockFiller filler(section, spans, &window);
  std::vector<uint8_t> out(4096);
  while (filler.remaining() > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), filler.remaining()));
    if (!filler.fill(out.data(), n).ok()) return;
  }
  filler.finish();
}

void roundTrip(const uint8_t* data, size_t size) {
  LongRangeSettings settings;
  settings.window = 4096;
  settings.minLength = 8;
  settings.nearLimit = 32;
  settings.anchorBits = 2;
  LongRangeMatcher matcher(settings);
  OutputWindow window(settings.window);
  const size_t block = 700;
  for (size_t at = 0; at < size; at += block) {
    const size_t n = std::min(block, size - at);
    std::vector<LongMatch> matches;
    if (at % (3 * block) == 0) matcher.markHorizon();
    matcher.feed(data + at, n, &matches);
    const std::vector<uint64_t> lengths = {n / 3, 0, n - n / 3};
    BlockReferences refs;
    encodeBlockReferences(data + at, n, lengths, at, settings.window, matches, &refs);
    std::string bytes;
    refs.section.encodeTo(&bytes);
    ReferenceSection section;
    size_t used = 0;
    if (!section.decodeFrom(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &used).ok() ||
        used != bytes.size() || !section.judge(refs.residualLengths, n).ok()) {
      std::abort();
    }
    std::vector<ResidualSpan> spans;
    size_t from = 0;
    for (uint64_t length : refs.residualLengths) {
      spans.push_back(ResidualSpan{refs.residual.data() + from, static_cast<size_t>(length)});
      from += static_cast<size_t>(length);
    }
    BlockFiller filler(section, spans, &window);
    std::vector<uint8_t> real(n);
    // In two pieces, the cut where a copy may be under way.
    const size_t cut = n / 2;
    if (!filler.fill(real.data(), cut).ok() || !filler.fill(real.data() + cut, n - cut).ok() ||
        !filler.finish().ok() || !std::equal(real.begin(), real.end(), data + at)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAsSection(data, size);
  // And once more with the section's checksum made right, so that the
  // numbers behind it are reached without guessing a CRC.
  if (size >= static_cast<size_t>(REFERENCE_SECTION_HEAD_BYTES) + 4) {
    std::vector<uint8_t> fixed(data, data + size);
    uint64_t bytes = 0;
    for (size_t i = 0; i < 4; i++) bytes |= uint64_t{fixed[REFERENCE_SECTION_MAGIC_BYTES + 4 + i]} << (8 * i);
    if (bytes >= 4 && bytes <= size) {
      const uint32_t crc = Crc32::of(fixed.data(), bytes - 4);
      for (size_t i = 0; i < 4; i++) fixed[bytes - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
      readAsSection(fixed.data(), fixed.size());
    }
  }
  roundTrip(data, size);
  return 0;
}
