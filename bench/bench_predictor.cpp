// Test tool: codes one file through the Predictor alone (no word transform,
// no container) and prints the coded size, bits per byte, seconds and peak
// memory and an FNV-1a hash of the coded bytes. With --verify it decodes the
// result and compares.
//
//   bench_predictor FILE [LEVEL] [--verify]
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "predictor/predictor.h"

using namespace kelvra;

namespace {

// Measures on the steady clock, so a change of the system time during a run does not disturb the
// result.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [LEVEL] [--verify]\n", argv[0]);
    return 1;
  }
  int level = 5;
  bool verify = false;
  // The level and --verify may come in either order. A level that is not a number becomes 0
  // through atoi, and of several levels the last one counts.
  for (int i = 2; i < argc; i++) {
    if (std::strcmp(argv[i], "--verify") == 0) {
      verify = true;
    } else {
      level = std::atoi(argv[i]);
    }
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> data;
  // c is an int so that the byte 0xFF, returned as 255, stays distinct from EOF.
  for (int c; (c = std::getc(file)) != EOF;) data.push_back(static_cast<unsigned char>(c));
  std::fclose(file);
  const int length = static_cast<int>(data.size());

  std::vector<uint8_t> coded;
  // The clock starts before the state and the Predictor exist, so their setup is part of the
  // encoding time.
  auto t0 = std::chrono::steady_clock::now();
  {
    // This scope ends the encoder's state and Predictor before a decoder is built, so the two sets
    // never add up in the peak memory. coded lives outside it and keeps the result.
    CodingState state;
    state.memLevel = level;
    Predictor p(state);
    VectorSink sink(&coded);
    SinkWriter out(&sink);
    p.startEncoder(&out);
    p.beginMember(length, 1);
    p.beginMemberData();
    for (unsigned char b : data) p.encodeByte(b);
    p.endMember();
    // The coder is flushed into the writer first and the writer into the sink second; coded.size()
    // is read only after both.
    p.flushCoder();
    out.flush();
  }
  double encodeSeconds = seconds(t0);
  long size = static_cast<long>(coded.size());
  // FNV-1a 64 of the coded bytes, to compare builds byte for byte.
  uint64_t hash = 14695981039346656037ull;
  // FNV-1a xors before it multiplies, and the product wraps modulo 2^64 as unsigned arithmetic
  // does.
  for (uint8_t c : coded) hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;

  double decodeSeconds = 0;
  bool same = true;
  if (verify) {
    auto t1 = std::chrono::steady_clock::now();
    // The decoder starts from a new state and repeats the encoder's level, length and begin calls,
    // since its predictions must match the encoder's at each byte.
    CodingState state;
    state.memLevel = level;
    Predictor p(state);
    MemorySource source(coded.data(), coded.size());
    SourceReader in(&source, 0, source.size());
    p.startDecoder(&in);
    p.beginMember(length, 1);
    p.beginMemberData();
    // Stops at the first differing byte, so after a mismatch the decoding time covers just part of
    // the file.
    for (int i = 0; i < length && same; i++) same = p.decodeByte() == data[static_cast<size_t>(i)];
    decodeSeconds = seconds(t1);
  }

  struct rusage usage;
  // On Linux ru_maxrss is in KiB and is the high-water mark of the whole process, including the
  // input held in data and, with --verify, the decoding.
  getrusage(RUSAGE_SELF, &usage);
  // For example, 1000 bytes coded to 250 give 8 * 250 / 1000 = 2.0000 bpc. An empty file prints 0
  // instead of dividing by zero.
  std::printf("%s level %d: %d -> %ld bytes, %.4f bpc, %.2f s (%.1f KB/s), peak %.1f MiB", argv[1],
              level, length, size, length ? 8.0 * static_cast<double>(size) / length : 0.0,
              encodeSeconds, encodeSeconds > 0 ? length / 1024.0 / encodeSeconds : 0.0,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (verify) {
    std::printf(", decode %.2f s (%.1f KB/s) %s", decodeSeconds,
                decodeSeconds > 0 ? length / 1024.0 / decodeSeconds : 0.0,
                same ? "ok" : "MISMATCH");
  }
  std::printf(", fnv %016llx", static_cast<unsigned long long>(hash));
  std::printf("\n");
  // Without --verify same stays true, so 2 means a failed comparison and nothing else.
  return same ? 0 : 2;
}
