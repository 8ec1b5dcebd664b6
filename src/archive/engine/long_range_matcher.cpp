// LongRangeMatcher (long_range_matcher.h).
#include "archive/engine/long_range_matcher.h"

#include <algorithm>
#include <array>

#include "base/coding_state.h"

namespace kelvra {

namespace {

constexpr int kBucket = 4;

// A repeat that runs on into the next piece is kept from this length on;
// shorter rests go to the coder.
constexpr uint64_t kShortestContinuation = 16;

// The gear hash's byte values: fixed random words (splitmix64 from 0).
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> g{};
  uint64_t x = 0;
  for (auto& v : g) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// Table entries for a window: about one per anchor, a power of two of
// whole buckets.
uint64_t tableEntries(const LongRangeSettings& s) {
  // With a window of 128 MiB and anchorBits 6 there are 2^21 expected anchors, so 2^21 entries.
  // The lower bound keeps one whole bucket even for a window of 0.
  const uint64_t anchors = std::max<uint64_t>(s.window >> s.anchorBits, kBucket);
  uint64_t n = kBucket;
  while (n < anchors) n <<= 1;
  return n;
}

// An anchor's hash has zeros in its top bits, and the multiplication spreads the lower bits over
// them. The key's upper half then picks the bucket and its lower half is the stored check.
uint64_t keyOf(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ull; }

}  // namespace

uint64_t LongRangeSettings::memoryBytes(uint64_t pieceBytes) const {
  // The buffer holds the window and a whole piece until feed trims it. 16 is the size of an Entry
  // with its padding.
  return window + pieceBytes + tableEntries(*this) * 16;
}

// Memory grows with the window, so the first size over the budget ends the search. With anchorBits
// 6, 1 MiB pieces and a 100 MiB budget, 64 MiB needs 64 + 1 + 16 = 81 MiB and fits, while 128 MiB
// needs 161, so 64 MiB is chosen.
LongRangeSettings LongRangeSettings::forLevel(int level, uint64_t budget, uint64_t pieceBytes,
                                              uint64_t window) {
  LongRangeSettings s;
  s.nearLimit = static_cast<uint64_t>(historyBytesForLevel(level));
  s.window = 0;
  for (uint64_t w = MIN_LONG_RANGE_WINDOW; w <= window; w <<= 1) {
    LongRangeSettings t = s;
    t.window = w;
    if (t.memoryBytes(pieceBytes) > budget) break;
    s.window = w;
  }
  // A window asked for that is no power of two, when it fits.
  if (s.window != 0 && s.window < window) {
    LongRangeSettings t = s;
    t.window = window;
    if (t.memoryBytes(pieceBytes) <= budget) s.window = window;
  }
  return s;
}

LongRangeMatcher::LongRangeMatcher(const LongRangeSettings& settings) : settings_(settings) {
  // Keeps the shift below between 44 and 63; an anchorBits of 0 would shift by 64, which is
  // undefined.
  settings_.anchorBits = std::clamp(settings_.anchorBits, 1, 20);
  settings_.minLength = std::max<uint64_t>(settings_.minLength, 1);
  anchorMask_ = ~uint64_t{0} << (64 - settings_.anchorBits);
  const uint64_t entries = tableEntries(settings_);
  table_.assign(entries, Entry{});
  // The bucket count is a power of two, so this mask picks a bucket without a division.
  bucketMask_ = entries / kBucket - 1;
}

bool LongRangeMatcher::visibleToCoder(uint64_t source, uint64_t distance) const {
  return distance <= settings_.nearLimit && source >= horizon_;
}

// Empty entries have position 0, the lowest, so they are filled before the oldest anchor is
// overwritten.
void LongRangeMatcher::insert(uint64_t hash, uint64_t end) {
  const uint64_t key = keyOf(hash);
  Entry* bucket = &table_[(key >> 32 & bucketMask_) * kBucket];
  Entry* oldest = bucket;
  for (int i = 1; i < kBucket; i++) {
    if (bucket[i].position < oldest->position) oldest = &bucket[i];
  }
  oldest->position = end;
  oldest->check = static_cast<uint32_t>(key);
}

// A distance other than 0 means a reference to take. Distance 0 carries the length of a copy left
// to the coder, or 0 when nothing was found.
LongMatch LongRangeMatcher::bestAt(uint64_t hash, uint64_t end, uint64_t lowest,
                                   uint64_t pieceEnd) const {
  const uint64_t key = keyOf(hash);
  const Entry* bucket = &table_[(key >> 32 & bucketMask_) * kBucket];
  LongMatch hidden;
  uint64_t visible = 0;
  for (int i = 0; i < kBucket; i++) {
    const Entry& e = bucket[i];
    if (e.position == 0 || e.check != static_cast<uint32_t>(key) || e.position >= end) continue;
    const uint64_t distance = end - e.position;
    // Entries outlive the bytes they point to, so the second test must come before byteAt reads
    // them. The first still matters because the buffer exceeds the window while a piece is being
    // scanned.
    if (distance > settings_.window || e.position < bufferStart_) continue;
    uint64_t forward = 0;
    // The source may run past `end` into the repeat itself: a run with distance 3 can match for
    // hundreds of bytes.
    while (end + forward < pieceEnd && byteAt(e.position + forward) == byteAt(end + forward)) {
      forward++;
    }
    uint64_t back = 0;
    // Stopping at `lowest` keeps matches from overlapping, and bufferStart_ bounds the source.
    // Both ends move together, so the distance stays the same.
    while (end - back > lowest && e.position - back > bufferStart_ &&
           byteAt(e.position - back - 1) == byteAt(end - back - 1)) {
      back++;
    }
    const uint64_t length = back + forward;
    const uint64_t source = e.position - back;
    if (visibleToCoder(source, distance)) {
      visible = std::max(visible, length);
    } else if (length > hidden.length) {
      hidden = LongMatch{end - back, length, distance};
    }
  }
  if (hidden.length < settings_.minLength || hidden.length <= visible) {
    // The coder's own copy, when it is the longer, is left to it whole.
    return LongMatch{end, visible, 0};
  }
  return hidden;
}

void LongRangeMatcher::feed(const uint8_t* data, size_t n, std::vector<LongMatch>* matches) {
  const uint64_t pieceStart = position_;
  const uint64_t pieceEnd = position_ + n;
  // The piece joins the buffer before any lookup, since byteAt reads both sides of a comparison
  // from there.
  buffer_.insert(buffer_.end(), data, data + n);
  position_ = pieceEnd;

  // No lookup before this: inside the last match, or a repeat left to the coder.
  uint64_t lookFrom = pieceStart;
  // Continues only a match that ended exactly where this piece starts and whose source has
  // survived the trimming.
  if (last_.length > 0 && last_.position + last_.length == pieceStart &&
      last_.distance <= pieceStart - bufferStart_) {
    uint64_t length = 0;
    while (pieceStart + length < pieceEnd &&
           byteAt(pieceStart + length - last_.distance) == byteAt(pieceStart + length)) {
      length++;
    }
    if (length >= kShortestContinuation) {
      last_ = LongMatch{pieceStart, length, last_.distance};
      matches->push_back(last_);
      lookFrom = pieceStart + length;
    }
  }
  uint64_t lowest = lookFrom;  // backward extension stops here
  for (uint64_t i = pieceStart; i < pieceEnd; i++) {
    // Every byte goes through the hash, even inside a match, and hash_ carries over between
    // pieces, so anchors do not depend on where the input is cut. A byte is shifted out after 64
    // steps.
    hash_ = (hash_ << 1) + kGear[byteAt(i)];
    if ((hash_ & anchorMask_) != 0) continue;
    const uint64_t end = i + 1;
    if (end > lookFrom && i >= 64) {
      const LongMatch m = bestAt(hash_, end, lowest, pieceEnd);
      if (m.distance != 0) {
        matches->push_back(m);
        last_ = m;
        lookFrom = m.position + m.length;
        // Only a taken match moves `lowest`; bytes left to the coder may still be covered by a
        // later match extending backward.
        lowest = lookFrom;
      } else if (m.length > 0) {
        lookFrom = end + m.length;  // the rest of a copy the coder sees
      }
    }
    // Inserted after the lookup, so an anchor cannot find itself, and also where the lookup was
    // skipped, so later repeats can refer there.
    insert(hash_, end);
  }
  if (buffer_.size() > settings_.window) {
    const uint64_t drop = buffer_.size() - settings_.window;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferStart_ += drop;
  }
}

}  // namespace kelvra
