#include "transform/x86_filter.h"

#include <algorithm>

namespace kelvra {

namespace {

// Bytes at the start and at the end of a buffer that are never converted.
constexpr int64_t kLeadingBytes = 32;
constexpr int64_t kTrailingBytes = 4;

constexpr int kE8 = 0;
constexpr int kE9 = 1;

// Target flags (16-bit statistics, then 32-bit statistics) and the flags of
// candidates the scan left unconsumed.
constexpr uint8_t kTarget16[2] = {1, 2};
constexpr uint8_t kShared16 = 4;
constexpr uint8_t kTarget32[2] = {8, 16};
constexpr uint8_t kShared32 = 32;
constexpr uint8_t kUnconsumed16 = 0x40;
constexpr uint8_t kUnconsumed32 = 0x80;
constexpr uint8_t kCandidateFlags = kUnconsumed16 | kUnconsumed32;

constexpr int64_t kMaxTableEntries = 65535;
constexpr int64_t kMaxGap = (1 << 24) - 1;

inline bool isCandidate(uint8_t c) { return c == 0xE8 || c == 0xE9; }
inline int typeOf(uint8_t c) { return c == 0xE9 ? kE9 : kE8; }

inline uint32_t read16(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
}
inline uint32_t read32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
inline void write16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
inline void write32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The walk every pass makes over the region: from p up to end, each 0xE8 or
// 0xE9 is handed with its opcode type and the Width-bit operand after it to
// `take`, which says whether the candidate consumes that operand. A consumed
// operand is stepped over; otherwise the walk goes on at the next byte, so
// operands may overlap later candidates. Returns where the walk stopped
// (up to Width / 8 bytes past end), where the next segment starts.
template <int Width, class Take>
inline int64_t walk(const uint8_t* region, int64_t p, int64_t end, Take&& take) {
  static_assert(Width == 16 || Width == 32);
  for (;;) {
    // The skip over plain bytes is a loop of its own: most time goes there.
    while (p < end && !isCandidate(region[p])) p++;
    if (p >= end) break;
    const uint8_t c = region[p];
    const uint32_t operand = Width == 16 ? read16(region + p + 1) : read32(region + p + 1);
    p += take(p, typeOf(c), operand) ? 1 + Width / 8 : 1;
  }
  return p;
}

// 16-bit code in a region shorter than 64 KiB: from 0 up to this end a
// displacement can wrap to a target past the region, so the passes treat
// this window on its own.
inline int64_t wrapWindowEnd(int64_t n) { return n < 65536 ? std::min<int64_t>(65536 - n, n) : 0; }

// A place where the decoder would convert an operand the encoder left
// alone: the position of the unconsumed candidate and the opcode of the
// later candidate whose conversion changes its operand.
struct Exception {
  int64_t position;
  uint8_t opcode;
};

// The statistics pass: counts, per mode and opcode, targets hit once, targets
// shared by several candidates and displacements that leave the region, and
// records the exceptions each mode would need.
class FilterStatistics {
 public:
  FilterStatistics(const uint8_t* region, int64_t n)
      : region_(region), n_(n), mark_(static_cast<size_t>(std::max<int64_t>(n, 65536)), 0) {}

  void run() {
    scan16();
    scan32();
  }

  int shared16[2] = {0, 0}, single16[2] = {0, 0}, out16[2] = {0, 0};
  int shared32[2] = {0, 0}, single32[2] = {0, 0}, out32[2] = {0, 0};
  std::vector<Exception> list16, list32;

 private:
  // One target hit; `target` are the two first-hit flags of the mode,
  // `shared` its shared flag.
  void hit(int64_t t, int type, const uint8_t* target, uint8_t shared, int* single,
           int* sharedCount) {
    uint8_t& m = mark_[static_cast<size_t>(t)];
    uint8_t keep = m & kCandidateFlags;
    if ((m & (target[kE8] | target[kE9])) == 0) {
      single[type]++;
      m = keep | target[type];
    } else if (m & shared) {
      sharedCount[type]++;
    } else {
      int first = (m & target[kE8]) ? kE8 : kE9;
      m = keep | target[kE8] | target[kE9] | shared;
      single[first]--;
      sharedCount[first]++;
      sharedCount[type]++;
    }
  }
  void hit16(int64_t t, int type) { hit(t, type, kTarget16, kShared16, single16, shared16); }
  void hit32(int64_t t, int type) { hit(t, type, kTarget32, kShared32, single32, shared32); }

  // p consumed with new operand v: an unconsumed candidate right before it
  // whose operand reads p's opcode and v's low byte may need an exception.
  void after16(int64_t p, uint32_t v) {
    if (p < 1 || (mark_[static_cast<size_t>(p - 1)] & kUnconsumed16) == 0) return;
    int64_t q = p - 1;
    uint32_t n16 = static_cast<uint32_t>(n_) & 0xFFFF;
    uint32_t w = region_[p] | ((v & 0xFF) << 8);
    if (((static_cast<uint32_t>(q) + w) & 0xFFFF) < n16 || w < n16) {
      list16.push_back({q, region_[p]});
    }
  }

  // The same for 32-bit code, for every unconsumed candidate among the three
  // positions before p, in order.
  void after32(int64_t p, uint32_t v) {
    for (int64_t q = p - 3; q < p; q++) {
      if (q < 0 || (mark_[static_cast<size_t>(q)] & kUnconsumed32) == 0) continue;
      uint32_t w = 0;
      for (int j = 0; j < 4; j++) {
        int64_t at = q + 1 + j;
        uint32_t b = at > p ? (v >> (8 * (at - p - 1))) & 0xFF : region_[at];
        w |= b << (8 * j);
      }
      uint32_t n32 = static_cast<uint32_t>(n_);
      if (static_cast<uint32_t>(q) + w < n32 || w < n32) list32.push_back({q, region_[p]});
    }
  }

  void scan16() {
    const int64_t n = n_;
    // The wrap window: a target inside the region is hit, a displacement
    // past the region end counts as leaving it, and one that reaches
    // neither leaves the candidate unconsumed.
    int64_t from = walk<16>(region_, 0, wrapWindowEnd(n), [&](int64_t p, int type, uint32_t d) {
      uint32_t t = (static_cast<uint32_t>(p) + d) & 0xFFFF;
      uint32_t v;
      if (t < n) {
        hit16(t, type);
        v = t;
      } else if (d >= n) {
        mark_[static_cast<size_t>(p)] |= kUnconsumed16;
        return false;
      } else {
        out16[type]++;
        v = (d - static_cast<uint32_t>(n)) & 0xFFFF;
      }
      after16(p, v);
      return true;
    });
    if (n < 32768) return;
    // The first 32 KiB: the target wraps within 64 KiB.
    from = walk<16>(region_, from, 32768, [&](int64_t p, int type, uint32_t d) {
      uint32_t t = (static_cast<uint32_t>(p) + d) & 0xFFFF;
      hit16(t, type);
      after16(p, t);
      return true;
    });
    // The rest: a signed displacement, its target brought back by 64 KiB
    // when it lands past both the region and 64 KiB.
    walk<16>(region_, from, n, [&](int64_t p, int type, uint32_t d) {
      int64_t t = p + static_cast<int16_t>(d);
      if (t >= n && t >= 65536) t -= 65536;
      hit16(t, type);
      after16(p, static_cast<uint32_t>(t) & 0xFFFF);
      return true;
    });
  }

  void scan32() {
    const uint32_t n = static_cast<uint32_t>(n_);
    walk<32>(region_, 0, n_, [&](int64_t p, int type, uint32_t d) {
      uint32_t t = static_cast<uint32_t>(p) + d;
      uint32_t v;
      if (t < n) {
        hit32(t, type);
        v = t;
      } else if (d >= n) {
        mark_[static_cast<size_t>(p)] |= kUnconsumed32;
        return false;
      } else {
        out32[type]++;
        v = d - n;
      }
      after32(p, v);
      return true;
    });
  }

  const uint8_t* region_;
  int64_t n_;
  std::vector<uint8_t> mark_;
};

inline int positive(int x) { return x < 0 ? 0 : x; }

// The conversion pass; the scan consumes candidates of both opcodes alike,
// whether or not their type is converted.
void convert(uint8_t* region, int64_t n, bool mode32, const bool converted[2]) {
  if (mode32) {
    const uint32_t n32 = static_cast<uint32_t>(n);
    walk<32>(region, 0, n, [&](int64_t p, int type, uint32_t d) {
      uint32_t t = static_cast<uint32_t>(p) + d;
      uint32_t v;
      if (t < n32) {
        v = t;
      } else if (d >= n32) {
        return false;
      } else {
        v = d - n32;
      }
      if (converted[type]) write32(region + p + 1, v);
      return true;
    });
    return;
  }
  const int64_t from = walk<16>(region, 0, wrapWindowEnd(n), [&](int64_t p, int type, uint32_t d) {
    uint32_t t = (static_cast<uint32_t>(p) + d) & 0xFFFF;
    uint32_t v;
    if (t < n) {
      v = t;
    } else if (d >= n) {
      return false;
    } else {
      v = (d - static_cast<uint32_t>(n)) & 0xFFFF;
    }
    if (converted[type]) write16(region + p + 1, v);
    return true;
  });
  walk<16>(region, from, n, [&](int64_t p, int type, uint32_t d) {
    if (converted[type]) write16(region + p + 1, (static_cast<uint32_t>(p) + d) & 0xFFFF);
    return true;
  });
}

}  // namespace

void x86Encode(std::vector<uint8_t>& data, std::vector<uint8_t>* head) {
  x86Encode(data.data(), data.size(), head);
}

void x86Encode(uint8_t* data, size_t size, std::vector<uint8_t>* head) {
  head->assign(1, 0);
  const int64_t r = static_cast<int64_t>(size);
  if (r <= kLeadingBytes + kTrailingBytes) return;
  const int64_t n = r - kLeadingBytes - kTrailingBytes;
  uint8_t* region = data + kLeadingBytes;

  FilterStatistics s(region, n);
  s.run();

  int a = positive(s.shared16[kE8] + s.shared16[kE9] - s.out16[kE8] - s.out16[kE9]);
  int b = positive(s.shared32[kE8] + s.shared32[kE9] - s.out32[kE8] - s.out32[kE9]);
  if (a + b == 0) return;
  bool mode32 = !(a > (3 * b) / 2);
  bool converted[2];
  int m;
  if (!mode32) {
    int x8 = positive(s.shared16[kE8] - s.out16[kE8]);
    int x9 = positive(s.shared16[kE9] - s.out16[kE9]);
    converted[kE8] = (5 * x8) / 8 > s.single16[kE8];
    converted[kE9] = (5 * x9) / 8 > s.single16[kE9];
    m = 15 + 2 * converted[kE8] + 4 * converted[kE9];
  } else {
    int x8 = positive(s.shared32[kE8] - s.out32[kE8]);
    int x9 = positive(s.shared32[kE9] - s.out32[kE9]);
    converted[kE8] = x8 - x8 / 8 > s.single32[kE8];
    converted[kE9] = x9 / 2 > s.single32[kE9];
    m = 21 + 2 * converted[kE8] + 4 * converted[kE9];
  }
  if (!converted[kE8] && !converted[kE9]) return;

  // Exceptions for the converted opcodes, as gaps. A table the format cannot
  // hold (more than 65535 entries, or a gap beyond 24 bits) would make the
  // image irreversible; the buffer is then left unconverted.
  std::vector<int64_t> gaps;
  int64_t last = 0;
  for (const Exception& e : mode32 ? s.list32 : s.list16) {
    if (!converted[typeOf(e.opcode)]) continue;
    int64_t gap = e.position - last;
    if (gap > kMaxGap || static_cast<int64_t>(gaps.size()) == kMaxTableEntries) return;
    gaps.push_back(gap);
    last = e.position;
  }

  convert(region, n, mode32, converted);
  if (gaps.empty()) {
    (*head)[0] = static_cast<uint8_t>(m);
    return;
  }
  head->clear();
  head->push_back(static_cast<uint8_t>(m + 1));
  head->push_back(static_cast<uint8_t>(gaps.size()));
  head->push_back(static_cast<uint8_t>(gaps.size() >> 8));
  for (int64_t g : gaps) {
    for (int i = 0; i < 3; i++) head->push_back(static_cast<uint8_t>(g >> (8 * i)));
  }
}

bool x86Decode(const uint8_t* image, size_t size, std::vector<uint8_t>* out) {
  std::vector<uint8_t> copy(image, image + size);
  size_t start = 0;
  if (!x86DecodeInPlace(copy.data(), copy.size(), &start)) return false;
  out->assign(copy.begin() + static_cast<std::ptrdiff_t>(start), copy.end());
  return true;
}

bool x86DecodeInPlace(uint8_t* image, size_t size, size_t* start) {
  if (size < 1) return false;
  const int mode = image[0];
  size_t headLength = 1;
  size_t count = 0;
  if (x86TableFollows(mode)) {
    if (size < static_cast<size_t>(x86LeadingBytes(mode))) return false;
    count = static_cast<size_t>(image[1]) | (static_cast<size_t>(image[2]) << 8);
    headLength = static_cast<size_t>(x86LeadingBytes(mode) + x86TableBytes(image[1], image[2]));
    if (size < headLength) return false;
  }
  // The table lies before the bytes restored, which never reach it.
  const uint8_t* table = image + 3;
  *start = headLength;
  if (mode <= 16) return true;

  const int k = mode < 23 ? mode - 15 : mode - 21;
  const bool mode32 = mode >= 23;
  const bool converted[2] = {(k & 2) != 0, (k & 4) != 0};
  const bool hasTable = (k & 1) != 0 && count > 0;

  auto gapAt = [&](size_t i) -> int64_t {
    const uint8_t* g = table + 3 * i;
    return g[0] | (g[1] << 8) | (g[2] << 16);
  };
  size_t nextIndex = 0;
  int64_t nextException = -1;
  if (hasTable) nextException = gapAt(nextIndex++);
  // True (and the next exception taken) when p is listed as an exception.
  auto isException = [&](int64_t p) {
    if (p != nextException) return false;
    nextException = p + (nextIndex < count ? gapAt(nextIndex) : 0);
    nextIndex++;
    return true;
  };

  const int64_t r = static_cast<int64_t>(size - headLength);
  if (r <= kLeadingBytes + kTrailingBytes) return true;
  const int64_t n = r - kLeadingBytes - kTrailingBytes;
  uint8_t* region = image + headLength + kLeadingBytes;

  // In every segment a candidate the encoder consumed is restored unless it
  // is listed as an exception, in which case it was left unconsumed.
  if (mode32) {
    const uint32_t n32 = static_cast<uint32_t>(n);
    walk<32>(region, 0, n, [&](int64_t p, int type, uint32_t v) {
      uint32_t restored;
      if (v < n32) {
        restored = v - static_cast<uint32_t>(p);
      } else if (static_cast<uint64_t>(v) + static_cast<uint64_t>(p) < (uint64_t{1} << 32)) {
        return false;
      } else {
        restored = v + n32;
      }
      if (isException(p)) return false;
      if (converted[type]) write32(region + p + 1, restored);
      return true;
    });
    return true;
  }

  const int64_t from = walk<16>(region, 0, wrapWindowEnd(n), [&](int64_t p, int type, uint32_t v) {
    uint32_t up = static_cast<uint32_t>(p);
    uint32_t restored;
    if (v < n) {
      restored = (v - up) & 0xFFFF;
    } else if (((v + up) & 0xFFFF) >= up) {
      return false;
    } else {
      restored = (v + static_cast<uint32_t>(n)) & 0xFFFF;
    }
    if (isException(p)) return false;
    if (converted[type]) write16(region + p + 1, restored);
    return true;
  });
  walk<16>(region, from, n, [&](int64_t p, int type, uint32_t v) {
    uint32_t restored = (v - static_cast<uint32_t>(p)) & 0xFFFF;
    if (isException(p)) return false;
    if (converted[type]) write16(region + p + 1, restored);
    return true;
  });
  return true;
}

}  // namespace kelvra
