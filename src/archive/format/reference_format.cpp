// The reference section and the flagged block frame (reference_format.h).
#include "archive/format/reference_format.h"

#include <algorithm>
#include <cstring>

#include "archive/format/little_endian.h"
#include "base/build_setting.h"
#include "base/crc32.h"

namespace kelvra {

namespace {

// Nine bytes of 7 bits carry 63 bits, so a number of 2^63 or more cannot be read back.
constexpr int kMaxVarintBytes = 9;

// Low 7 bits first, with the high bit set on every byte but the last: 300 becomes 0xAC 0x02.
void putVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so a small change in either direction makes a short varint. The
// right shift yields all ones for a negative number, which flips the doubled bits.
uint64_t zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

Status damaged(const char* why) { return Status::corruption(why); }

// Reads the section's body forward; a read past its end, or a number
// longer than kMaxVarintBytes, leaves it failed.
class BodyReader {
 public:
  BodyReader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool failed() const { return failed_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

  uint64_t varint() {
    uint64_t v = 0;
    for (int i = 0; i < kMaxVarintBytes; i++) {
      // Running out of input leaves the loop for the same failure path as a number whose ninth
      // byte still asks for more.
      if (p_ == end_) break;
      const uint8_t b = *p_++;
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    // The failure is never cleared and the read yields 0, so a caller may read several numbers and
    // test failed() once before relying on them.
    failed_ = true;
    return 0;
  }

  uint32_t little32() {
    if (left() < 4) {
      failed_ = true;
      return 0;
    }
    const uint32_t v = static_cast<uint32_t>(getLittle(p_, 4));
    p_ += 4;
    return v;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
};

}  // namespace

void ReferenceSection::encodeTo(std::string* out) const {
  std::string s(REFERENCE_SECTION_MAGIC, REFERENCE_SECTION_MAGIC_BYTES);
  // Kept at zero; decodeFrom refuses any other value as a later format.
  putLittle(&s, 0, 4);
  putLittle(&s, 0, 4);  // sectionBytes, once known
  putLittle(&s, window, 8);
  putLittle(&s, blockStart, 8);
  putVarint(&s, members.size());
  for (const RealMember& m : members) {
    putVarint(&s, m.length);
    putLittle(&s, m.crc, 4);
  }
  putVarint(&s, references.size());
  uint64_t previous = 0;
  for (const Reference& r : references) {
    putVarint(&s, r.literals);
    // Stored less one, so a length must be at least 1; a zero would wrap around to a huge number.
    putVarint(&s, r.length - 1);
    // Distances are stored as changes from the one before: 1000, 1000, 990 go out as 1000, 0, -10,
    // which zigzag turns into 2000, 0, 19.
    putVarint(&s, zigzag(static_cast<int64_t>(r.distance - previous)));
    previous = r.distance;
  }
  // Counts the 4 checksum bytes still to be appended. The length has to be patched in before the
  // checksum is taken, since the checksum covers it.
  const uint64_t total = s.size() + 4;
  for (int i = 0; i < 4; i++) {
    s[static_cast<size_t>(REFERENCE_SECTION_MAGIC_BYTES + 4 + i)] =
        static_cast<char>((total >> (8 * i)) & 0xFF);
  }
  putLittle(&s, Crc32::of(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 4);
  *out += s;
}

// The input may run on past the section; *sectionBytes tells where it ends and is set only on
// success. Fields are filled as they are read, so after a failure the object can hold a partial
// section and must not be used.
Status ReferenceSection::decodeFrom(const uint8_t* p, size_t n, size_t* sectionBytes) {
  if (n < static_cast<size_t>(REFERENCE_SECTION_HEAD_BYTES) + 4 ||
      std::memcmp(p, REFERENCE_SECTION_MAGIC, REFERENCE_SECTION_MAGIC_BYTES) != 0) {
    return damaged("no reference section");
  }
  const uint64_t bytes = getLittle(p + REFERENCE_SECTION_MAGIC_BYTES + 4, 4);
  // The lower bound keeps crcAt from falling inside the head, and the bound by n keeps the
  // checksum within the input.
  if (bytes < static_cast<uint64_t>(REFERENCE_SECTION_HEAD_BYTES) + 4 || bytes > n ||
      bytes > MAX_REFERENCE_SECTION_BYTES) {
    return damaged("reference section length out of bounds");
  }
  const size_t crcAt = static_cast<size_t>(bytes) - 4;
  if (Crc32::of(p, crcAt) != static_cast<uint32_t>(getLittle(p + crcAt, 4))) {
    return damaged("reference section checksum mismatch");
  }
  // Tested after the checksum, so a nonzero field here means a different format and not a flipped
  // bit.
  if (getLittle(p + REFERENCE_SECTION_MAGIC_BYTES, 4) != 0) {
    return damaged("reference section of a later format");
  }
  window = getLittle(p + REFERENCE_SECTION_MAGIC_BYTES + 8, 8);
  blockStart = getLittle(p + REFERENCE_SECTION_MAGIC_BYTES + 16, 8);
  if (window == 0 || window > MAX_REFERENCE_WINDOW_BYTES) {
    return damaged("reference window out of bounds");
  }
  if (blockStart > MAX_RECORDED_BYTES) return damaged("reference block start out of bounds");

  BodyReader in(p + REFERENCE_SECTION_HEAD_BYTES, crcAt - REFERENCE_SECTION_HEAD_BYTES);
  const uint64_t memberCount = in.varint();
  // A member takes at least REFERENCE_MEMBER_MIN_BYTES, so the bytes left limit the count before
  // memory is set aside for it.
  if (in.failed() || memberCount > in.left() / REFERENCE_MEMBER_MIN_BYTES) {
    return damaged("reference member count out of bounds");
  }
  members.assign(static_cast<size_t>(memberCount), RealMember{});
  bool tooLong = false;
  for (RealMember& m : members) {
    m.length = in.varint();
    m.crc = in.little32();
    tooLong = tooLong || m.length > MAX_RECORDED_BYTES;
  }
  if (in.failed() || tooLong) return damaged("reference members malformed");
  const uint64_t count = in.varint();
  if (in.failed() || count > in.left() / REFERENCE_MIN_BYTES) {
    return damaged("reference count out of bounds");
  }
  references.assign(static_cast<size_t>(count), Reference{});
  uint64_t previous = 0;
  for (Reference& r : references) {
    r.literals = in.varint();
    // Undoes the encoder's minus one, so a decoded length is never 0.
    r.length = in.varint() + 1;
    const int64_t change = unzigzag(in.varint());
    // The sum is unsigned, so a negative change works by wraparound: 1000 with -10 gives 990.
    r.distance = previous + static_cast<uint64_t>(change);
    if (in.failed() || r.literals > MAX_RECORDED_BYTES || r.length > MAX_RECORDED_BYTES ||
        r.distance == 0 || r.distance > window) {
      return damaged("reference out of bounds");
    }
    previous = r.distance;
  }
  if (in.left() != 0) return damaged("reference section longer than its entries");
  *sectionBytes = static_cast<size_t>(bytes);
  return Status::OK();
}

uint64_t ReferenceSection::literalBytes() const {
  uint64_t sum = 0;
  for (const Reference& r : references) sum += r.literals;
  return sum;
}

uint64_t ReferenceSection::realBytes() const {
  uint64_t sum = 0;
  for (const RealMember& m : members) sum += m.length;
  return sum;
}

// Checks a decoded section against the block it belongs to. With blockStart 0, one member of 30
// bytes and a residual of 10, a reference of 10 literals, length 20 and distance 5 passes: the
// position is 10 when the distance is tested, and 10 + 20 equals dataBytes.
Status ReferenceSection::judge(const std::vector<uint64_t>& residualLengths,
                               uint64_t dataBytes) const {
  if (residualLengths.size() != members.size()) {
    return damaged("reference section does not list the block's members");
  }
  // Every number was judged below MAX_RECORDED_BYTES (2^62) and the counts
  // by the section's bytes, so these sums stay within 64 bits.
  uint64_t residual = 0;
  for (size_t i = 0; i < members.size(); i++) {
    if (residualLengths[i] > members[i].length) {
      return damaged("member shorter than its residual");
    }
    residual += residualLengths[i];
  }
  if (realBytes() != dataBytes) return damaged("real lengths disagree with the block frame");
  uint64_t literals = 0;
  uint64_t copied = 0;
  uint64_t position = blockStart;  // in the segment's output
  for (const Reference& r : references) {
    literals += r.literals;
    position += r.literals;
    if (literals > residual) return damaged("references take more literals than the residual");
    // Measured from the position after the literals. As position starts at blockStart, a distance
    // may reach back before this block, but not before the segment.
    if (r.distance > position) return damaged("reference before the segment's start");
    position += r.length;
    copied += r.length;
    if (copied > dataBytes) return damaged("references copy more than the block holds");
  }
  // The whole residual is counted, not just the literals: residual bytes may remain after the last
  // reference.
  if (residual + copied != dataBytes) {
    return damaged("residual and references disagree with the real lengths");
  }
  return Status::OK();
}

// The number comes from a head whose checksum has not been tested yet, so it is capped before
// readFrom sizes a buffer by it.
uint64_t referenceSectionBytesClaimed(const uint8_t* head) {
  return std::min<uint64_t>(getLittle(head + REFERENCE_SECTION_MAGIC_BYTES + 4, 4),
                            MAX_REFERENCE_SECTION_BYTES);
}

uint64_t referenceWindowClaimed(const uint8_t* head) {
  return std::min<uint64_t>(getLittle(head + REFERENCE_SECTION_MAGIC_BYTES + 8, 8),
                            MAX_REFERENCE_WINDOW_BYTES);
}

Status ReferenceSection::readFrom(Source& source, int64_t offset, int64_t n, size_t* sectionBytes) {
  const Status readError = Status::ioError("read error");
  uint8_t head[REFERENCE_SECTION_HEAD_BYTES];
  const int64_t headBytes = std::min<int64_t>(n, REFERENCE_SECTION_HEAD_BYTES);
  if (source.readAt(offset, head, headBytes) != headBytes) return readError;
  // Too short to hold a section, so decodeFrom turns it down as corruption; a failed read is
  // reported as an I/O error instead.
  if (headBytes < REFERENCE_SECTION_HEAD_BYTES)
    return decodeFrom(head, static_cast<size_t>(headBytes), sectionBytes);
  // The bytes it claims, within the payload and the largest section.
  const int64_t want = static_cast<int64_t>(
      std::min<uint64_t>(referenceSectionBytesClaimed(head), static_cast<uint64_t>(n)));
  // Never smaller than the head, so a claimed length that is too low still reaches decodeFrom and
  // is judged there. The second read starts at offset again and fetches the head anew.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(want, headBytes)));
  if (source.readAt(offset, bytes.data(), static_cast<int64_t>(bytes.size())) !=
      static_cast<int64_t>(bytes.size())) {
    return readError;
  }
  return decodeFrom(bytes.data(), bytes.size(), sectionBytes);
}

// Pairs entries by index and stops at the shorter list. It overwrites the lengths, so residual
// lengths that judge needs must be taken from the list beforehand.
void ReferenceSection::makeReal(std::vector<Member>* list) const {
  for (size_t i = 0; i < list->size() && i < members.size(); i++) {
    (*list)[i].length = static_cast<int64_t>(members[i].length);
    (*list)[i].hasCrc = true;
    (*list)[i].crc = members[i].crc;
  }
}

}  // namespace kelvra
