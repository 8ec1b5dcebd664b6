// What the long-range layer takes out of one input: runs the matcher over
// the file (in pieces of one block, a horizon at each), writes the residual
// the blocks would code and the reference sections, fills the references
// back in from a window and compares with the input. Built and driven by
// bench/long_range.py, which packs the residual with the programs.
//   long_range_probe FILE RESIDUAL_OUT [key=value...]
//     window=BYTES min=BYTES near=BYTES anchor=BITS block=BYTES
//     matcher=hash|chunks   (chunks: content-defined chunks, for comparison)
//     blocks=1              a line per block: what its references copy
// Prints one line of key=value figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/engine/long_range_matcher.h"
#include "archive/engine/reference_coder.h"

namespace {

using kelvra::LongMatch;

uint64_t number(const std::string& v) {
  char* end = nullptr;
  uint64_t n = std::strtoull(v.c_str(), &end, 10);
  if (*end == 'K') n <<= 10;
  if (*end == 'M') n <<= 20;
  if (*end == 'G') n <<= 30;
  return n;
}

// Content-defined chunks: a cut where a gear hash's top `bits` bits are
// zero (chunks of 2^bits bytes on average, at least a quarter of that);
// a chunk seen before within the window is a match of its whole length,
// and matches of one distance in a row are joined.
std::vector<LongMatch> chunkMatches(const std::vector<uint8_t>& in, int bits, uint64_t window,
                                    uint64_t nearLimit, uint64_t minLength) {
  uint64_t gear[256];
  uint64_t x = 0;
  for (auto& g : gear) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    g = z ^ (z >> 31);
  }
  const uint64_t mask = ~uint64_t{0} << (64 - bits);
  const uint64_t minChunk = uint64_t{1} << (bits - 2);
  std::unordered_map<std::string, uint64_t> seen;
  std::vector<LongMatch> out;
  uint64_t start = 0;
  uint64_t h = 0;
  for (uint64_t i = 0; i < in.size(); i++) {
    h = (h << 1) + gear[in[i]];
    const bool cut = ((h & mask) == 0 && i + 1 - start >= minChunk) || i + 1 == in.size();
    if (!cut) continue;
    std::string key(reinterpret_cast<const char*>(in.data() + start), i + 1 - start);
    auto it = seen.find(key);
    if (it != seen.end()) {
      const uint64_t distance = start - it->second;
      if (distance <= window && distance > nearLimit) {
        if (!out.empty() && out.back().distance == distance &&
            out.back().position + out.back().length == start) {
          out.back().length += key.size();
        } else {
          out.push_back(LongMatch{start, key.size(), distance});
        }
      }
      it->second = start;
    } else {
      seen.emplace(std::move(key), start);
    }
    start = i + 1;
  }
  std::vector<LongMatch> kept;
  for (const LongMatch& m : out) {
    if (m.length >= minLength) kept.push_back(m);
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: long_range_probe FILE RESIDUAL_OUT [key=value...]\n");
    return 1;
  }
  kelvra::LongRangeSettings settings;
  uint64_t block = uint64_t{20} << 20;
  std::string matcher = "hash";
  std::string sectionsPath;
  bool perBlock = false;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    const size_t eq = a.find('=');
    const std::string k = a.substr(0, eq), v = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (k == "window") settings.window = number(v);
    else if (k == "min") settings.minLength = number(v);
    else if (k == "near") settings.nearLimit = number(v);
    else if (k == "anchor") settings.anchorBits = static_cast<int>(number(v));
    else if (k == "block") block = number(v);
    else if (k == "matcher") matcher = v;
    else if (k == "sections") sectionsPath = v;
    else if (k == "blocks") perBlock = v == "1";
    else {
      std::fprintf(stderr, "unknown setting %s\n", a.c_str());
      return 1;
    }
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  const auto t0 = std::chrono::steady_clock::now();
  std::vector<LongMatch> matches;
  if (matcher == "chunks") {
    matches = chunkMatches(input, settings.anchorBits, settings.window, settings.nearLimit,
                           settings.minLength);
  } else {
    kelvra::LongRangeMatcher m(settings);
    for (size_t at = 0; at < input.size(); at += block) {
      m.markHorizon();
      m.feed(input.data() + at, std::min<size_t>(block, input.size() - at), &matches);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // One member per block, as a tar of one member cut into parts.
  std::ofstream residualOut(argv[2], std::ios::binary);
  std::ofstream sectionsOut;
  if (!sectionsPath.empty()) sectionsOut.open(sectionsPath, std::ios::binary);
  uint64_t sectionBytes = 0, references = 0, covered = 0, residualBytes = 0;
  kelvra::OutputWindow window(settings.window);
  bool exact = true;
  for (size_t at = 0; at < input.size(); at += block) {
    const size_t n = std::min<size_t>(block, input.size() - at);
    kelvra::BlockReferences refs;
    kelvra::encodeBlockReferences(input.data() + at, n, {n}, at, settings.window, matches, &refs);
    std::string section;
    refs.section.encodeTo(&section);
    sectionBytes += section.size();
    if (sectionsOut.is_open()) sectionsOut.write(section.data(), static_cast<std::streamsize>(section.size()));
    references += refs.section.references.size();
    if (perBlock) {
      uint64_t copied = 0;
      for (const auto& r : refs.section.references) copied += r.length;
      std::printf("block at %zu: %zu references copying %llu bytes in %zu section bytes%s\n", at,
                  refs.section.references.size(), static_cast<unsigned long long>(copied),
                  section.size(), kelvra::referencesPay(refs, section.size()) ? ", written with them" : "");
    }
    for (const auto& r : refs.section.references) covered += r.length;
    residualBytes += refs.residual.size();
    residualOut.write(reinterpret_cast<const char*>(refs.residual.data()),
                      static_cast<std::streamsize>(refs.residual.size()));
    // Back again, through the reader's side of the format.
    kelvra::ReferenceSection read;
    size_t used = 0;
    kelvra::Status s = read.decodeFrom(reinterpret_cast<const uint8_t*>(section.data()),
                                       section.size(), &used);
    if (s.ok()) s = read.judge(refs.residualLengths, n);
    std::vector<uint8_t> real(n);
    if (s.ok()) {
      kelvra::BlockFiller filler(read, {{refs.residual.data(), refs.residual.size()}}, &window);
      s = filler.fill(real.data(), n);
      if (s.ok()) s = filler.finish();
    }
    if (!s.ok() || std::memcmp(real.data(), input.data() + at, n) != 0) {
      std::fprintf(stderr, "block at %zu: %s\n", at, s.ok() ? "wrong bytes" : s.message().c_str());
      exact = false;
    }
  }
  std::printf("input=%zu residual=%llu covered=%llu references=%llu section_bytes=%llu "
              "match_seconds=%.2f memory=%llu exact=%d\n",
              input.size(), static_cast<unsigned long long>(residualBytes),
              static_cast<unsigned long long>(covered), static_cast<unsigned long long>(references),
              static_cast<unsigned long long>(sectionBytes), seconds,
              static_cast<unsigned long long>(settings.memoryBytes(block)), exact ? 1 : 0);
  return exact ? 0 : 2;
}
