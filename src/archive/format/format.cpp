/*
 * Turns the pieces of an archive that surround its coded streams into bytes and back, and judges
 * whether those pieces agree with each other. Encoders append fixed little-endian layouts ending
 * in a CRC-32; the matching decoders check size, magic and CRC before they use any number, and
 * fill the object only once everything has passed. For a plain archive the pieces build on each
 * other: the check record is found from the end of the file, its lengths fix where the streams
 * end, and the parsed member list is then held against the record and the header line. Block and
 * end frames share one encoder and one decoder, which differ only by kind letter and permitted
 * flags.
 */
#include "archive/format/format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/format/little_endian.h"
#include "base/build_setting.h"
#include "base/crc32.h"

namespace kelvra {

namespace {

// strtoll-style number at text (leading blanks and sign; 0 without digits).
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace

// Appends to *out without clearing it. One member of length 12 named a.txt gives 12, TAB, a.txt,
// CR, LF and then the byte 0x1A.
void MemberList::encodeTo(std::string* out) const {
  for (const MemberEntry& m : members) {
    *out += std::to_string(m.length);
    *out += '\t';
    *out += m.name;
    *out += "\r\n";
  }
  *out += static_cast<char>(ARCHIVE_TERMINATOR);
}

bool readHeaderLine(SourceReader& in, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    int c = in.get();
    // A line cut short by the end of input still counts as read; only an end before the first byte
    // gives false.
    if (c < 0) return any;
    any = true;
    // The archive terminator 0x1A is itself below 32, so reading it yields an empty line and true.
    // MemberList::decodeFrom relies on this to stop.
    if (c < 32 && c != 9) {
      // Takes the LF of a CR LF pair, which would otherwise come back as an empty line on the next
      // call and end the member list early.
      if (c == 13) in.get();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

// The last byte is dropped whatever it is, so encoded must already carry its terminator.
// judgeListAgainstHeader checks the same range in a file, from list.start up to list.end - 1.
uint32_t memberListCrc(const std::string& encoded) {
  const size_t n = encoded.empty() ? 0 : encoded.size() - 1;  // without the terminator
  return Crc32::of(reinterpret_cast<const uint8_t*>(encoded.data()), n);
}

namespace {

// Plain decimal digits, then a TAB.
bool wellFormedMemberLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') i++;
  // "12", TAB, "a" stops at i = 2 and passes; "-3", TAB, "a" stops at i = 0 and fails, as does
  // "12" with no TAB. The size of the number is not judged here; judgeMembers does that.
  return i > 0 && i < line.size() && line[i] == '\t';
}

}  // namespace

void MemberList::decodeFrom(SourceReader& in) {
  members.clear();
  malformedLine = 0;
  start = in.position();
  std::string line;
  for (;;) {
    readHeaderLine(in, &line);
    // A well-formed line has at least a digit and a TAB, so anything shorter ends the list: the
    // empty line made by the terminator, or the end of input.
    if (line.size() < 2) break;
    // members does not hold this line yet, hence the + 1: a bad third line is seen with two
    // members stored and noted as 3. Later bad lines do not replace the first.
    if (malformedLine == 0 && !wellFormedMemberLine(line)) malformedLine = members.size() + 1;
    MemberEntry m;
    // strtoll stops at the TAB by itself, and a number too large for 64 bits becomes the largest
    // int64_t instead of wrapping.
    m.length = leadingNumber(line.c_str());
    size_t tab = line.find('\t');
    if (tab != std::string::npos) m.name = line.substr(tab + 1);
    members.push_back(std::move(m));
  }
  // readHeaderLine has consumed the terminator by now, so this is the first byte after it.
  end = in.position();
}

int64_t MemberList::totalLength() const {
  int64_t sum = 0;
  for (const MemberEntry& m : members) sum += m.length;
  return sum;
}

// The length written is just side.size(), so an archive's check record must already be at the end
// of side to be counted in it. The field has 32 bits, which bounds what side may hold.
void SideTrailer::encodeTo(const std::vector<uint8_t>& side, SinkWriter& out) {
  const uint32_t n = static_cast<uint32_t>(side.size());
  out.write(side.data(), side.size());
  // Lowest byte first: a length of 300 is written as 2C 01 00 00.
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) out.put(static_cast<uint8_t>(n >> (8 * i)));
}

uint32_t SideTrailer::storedLength(Source& archive, int64_t size) {
  uint8_t b[SIDE_LENGTH_BYTES];
  if (size < SIDE_LENGTH_BYTES ||
      archive.readAt(size - SIDE_LENGTH_BYTES, b, SIDE_LENGTH_BYTES) != SIDE_LENGTH_BYTES) {
    // A failed read looks the same as a stored zero. StreamBounds::decodeFrom takes 0 as no side
    // stream when there is no check record, and as corruption when there is one.
    return 0;
  }
  uint32_t n = 0;
  for (int i = 0; i < SIDE_LENGTH_BYTES; i++) n |= static_cast<uint32_t>(b[i]) << (8 * i);
  return n;
}

// ---- The block container ----------------------------------------------

namespace {

// Offsets that must follow the order of the putLittle calls in encodeFrame. With a 10-character
// magic the flags are at 10, the numbers at 14, 22, 30 and 38, and the CRC at 42 of 46 bytes.
constexpr int kFlagsAt = kArchiveMagicLength;
constexpr int kNumbersAt = kFlagsAt + 4;
constexpr int kCrcAt = FRAME_BYTES - 4;

// Magic with the kind letter, the flags, the numbers, the frame CRC.
void encodeFrame(char kind, uint32_t flags, uint64_t a, uint64_t b, uint64_t c, uint32_t d,
                 std::string* out) {
  // Built in a string of its own because the CRC below must cover this frame alone, not what *out
  // already holds.
  std::string frame(kArchiveMagic, kArchiveMagicLength - 1);
  frame.push_back(kind);
  putLittle(&frame, flags, 4);
  putLittle(&frame, a, 8);
  putLittle(&frame, b, 8);
  putLittle(&frame, c, 8);
  putLittle(&frame, d, 4);
  putLittle(&frame, Crc32::of(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 4);
  *out += frame;
}

Status frameDamaged(const char* why) { return Status::corruption(why); }

// Checks the frame of that kind at p, refusing any flag outside `known`;
// its flags into *flags, its numbers into a, b, c, d.
Status decodeFrame(char kind, uint32_t known, const uint8_t* p, size_t n, uint32_t* flags,
                   uint64_t* a, uint64_t* b, uint64_t* c, uint32_t* d) {
  // Must come first: the CRC and the numbers are read at fixed offsets up to FRAME_BYTES.
  if (n < static_cast<size_t>(FRAME_BYTES)) return frameDamaged("frame cut short");
  const FrameKind want = kind == BLOCK_FRAME_KIND ? FrameKind::kBlock : FrameKind::kEnd;
  // Judged before the CRC, so that bytes which are no frame of this kind are reported as such and
  // not as a checksum mismatch.
  if (frameKindAt(p, n) != want) {
    return frameDamaged(want == FrameKind::kBlock ? "no block frame" : "no end frame");
  }
  if (Crc32::of(p, kCrcAt) != static_cast<uint32_t>(getLittle(p + kCrcAt, 4))) {
    return frameDamaged("frame checksum mismatch");
  }
  *flags = static_cast<uint32_t>(getLittle(p + kFlagsAt, 4));
  // Reached only with a matching CRC, so an unknown flag was written on purpose and is not damage.
  // With known = 1, flags of 1 pass while 2 or 3 are refused.
  if ((*flags & ~known) != 0) return frameDamaged("frame of a later format");
  *a = getLittle(p + kNumbersAt, 8);
  *b = getLittle(p + kNumbersAt + 8, 8);
  *c = getLittle(p + kNumbersAt + 16, 8);
  *d = static_cast<uint32_t>(getLittle(p + kNumbersAt + 24, 4));
  return Status::OK();
}

}  // namespace

FrameKind frameKindAt(const uint8_t* p, size_t n) {
  const size_t stem = static_cast<size_t>(kArchiveMagicLength) - 1;
  // n must cover the kind letter too, since p[stem] is read next.
  if (n < stem + 1 || std::memcmp(p, kArchiveMagic, stem) != 0) return FrameKind::kNone;
  if (p[stem] == BLOCK_FRAME_KIND) return FrameKind::kBlock;
  if (p[stem] == END_FRAME_KIND) return FrameKind::kEnd;
  return FrameKind::kNone;
}

// Of the public API, so in the variant's namespace.
inline namespace KELVRA_ABI_NAMESPACE {
bool startsLikeArchive(const void* data, size_t n, const char* magic) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const size_t m = std::strlen(magic);
  // The m == 0 test keeps m - 1 from wrapping around in the comparison.
  if (m == 0 || n < m || std::memcmp(p, magic, m - 1) != 0) return false;
  return p[m - 1] == static_cast<uint8_t>(magic[m - 1]) || p[m - 1] == BLOCK_FRAME_KIND ||
         p[m - 1] == END_FRAME_KIND;
}
}  // namespace KELVRA_ABI_NAMESPACE

// ---- The check record ----------------------------------------------------

namespace {

// Offsets that must follow the order of writing in CheckRecord::encodeTo: magic at 8, flags at 12,
// numbers from 16, CRC at 44 of 48 bytes.
constexpr int kRecordMagicAt = RECORD_LEAD_BYTES;
constexpr int kRecordFlagsAt = kRecordMagicAt + CHECK_RECORD_MAGIC_BYTES;
constexpr int kRecordNumbersAt = kRecordFlagsAt + 4;
constexpr int kRecordCrcAt = CHECK_RECORD_BYTES - 4;

Status recordDamaged(const char* why) { return Status::corruption(why); }

}  // namespace

// lineBytes must not exceed text.size(), or the length of the second CRC would wrap. Two separate
// CRCs let judgeText say whether the header line or the member list was changed.
CheckRecord CheckRecord::of(const std::string& text, size_t lineBytes, uint64_t mainBytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  CheckRecord r;
  r.headerBytes = text.size();
  r.lineBytes = static_cast<uint32_t>(lineBytes);
  r.mainBytes = mainBytes;
  r.lineCrc = Crc32::of(p, lineBytes);
  r.listCrc = Crc32::of(p + lineBytes, text.size() - lineBytes);
  return r;
}

void CheckRecord::encodeTo(std::string* out) const {
  std::string record(RECORD_LEAD_BYTES, '\0');
  record.append(CHECK_RECORD_MAGIC, CHECK_RECORD_MAGIC_BYTES);
  putLittle(&record, 0, 4);
  putLittle(&record, headerBytes, 8);
  putLittle(&record, lineBytes, 4);
  putLittle(&record, mainBytes, 8);
  putLittle(&record, lineCrc, 4);
  putLittle(&record, listCrc, 4);
  putLittle(&record, Crc32::of(reinterpret_cast<const uint8_t*>(record.data()), record.size()), 4);
  *out += record;
}

Status CheckRecord::decodeFrom(const uint8_t* p, size_t n) {
  // Returns before p is touched, so a null p with n = 0 is allowed; findCheckRecord uses that to
  // get this message for a file too short to hold a record.
  if (n < static_cast<size_t>(CHECK_RECORD_BYTES))
    return recordDamaged("no check record (too few bytes)");
  if (std::memcmp(p + kRecordMagicAt, CHECK_RECORD_MAGIC, CHECK_RECORD_MAGIC_BYTES) != 0) {
    return recordDamaged("no check record");
  }
  if (Crc32::of(p, kRecordCrcAt) != static_cast<uint32_t>(getLittle(p + kRecordCrcAt, 4))) {
    return recordDamaged("check record checksum mismatch");
  }
  // The lead is covered by the CRC just checked, so a nonzero byte here was written that way and
  // means another format.
  for (int i = 0; i < RECORD_LEAD_BYTES; i++) {
    if (p[i] != 0) return recordDamaged("check record of a later format");
  }
  if (getLittle(p + kRecordFlagsAt, 4) != 0) return recordDamaged("check record of a later format");
  const uint64_t header = getLittle(p + kRecordNumbersAt, 8);
  const uint64_t line = getLittle(p + kRecordNumbersAt + 8, 4);
  const uint64_t main = getLittle(p + kRecordNumbersAt + 12, 8);
  // The shortest text part is a header line (magic, CR LF) and the terminator.
  if (line < static_cast<uint64_t>(kArchiveMagicLength) + 2 || line >= header ||
      header > MAX_RECORDED_BYTES || main > MAX_RECORDED_BYTES) {
    return recordDamaged("check record with impossible lengths");
  }
  // The fields are set only after every check, so a refused record leaves the object as it was.
  headerBytes = header;
  lineBytes = static_cast<uint32_t>(line);
  mainBytes = main;
  lineCrc = static_cast<uint32_t>(getLittle(p + kRecordNumbersAt + 20, 4));
  listCrc = static_cast<uint32_t>(getLittle(p + kRecordNumbersAt + 24, 4));
  return Status::OK();
}

// Holds the whole text part in memory. decodeFrom alone allows headerBytes up to 2^62;
// StreamBounds::decodeFrom with the same record is what ties it to the archive's size, so that
// belongs before this call.
Status CheckRecord::judgeText(Source& source, const MemberList& list) const {
  std::vector<uint8_t> text(static_cast<size_t>(headerBytes));
  if (source.readAt(0, text.data(), static_cast<int64_t>(text.size())) !=
      static_cast<int64_t>(text.size())) {
    return Status::ioError("read error");
  }
  if (Crc32::of(text.data(), lineBytes) != lineCrc) {
    return recordDamaged("its header line does not match its check record");
  }
  // decodeFrom guarantees lineBytes < headerBytes, so this length is at least 1.
  if (Crc32::of(text.data() + lineBytes, text.size() - lineBytes) != listCrc) {
    return recordDamaged("its member list does not match its check record");
  }
  // The bytes are as written by now; this makes sure the parser also split them at the same
  // places, since the main stream is read from list.end.
  if (list.start != static_cast<int64_t>(lineBytes) ||
      list.end != static_cast<int64_t>(headerBytes)) {
    return recordDamaged("its header does not end where its check record says");
  }
  return Status::OK();
}

// ---- Judging a plain archive's layout ------------------------------------

namespace {

// A rule broken where no check covers the bytes.
Status layoutMalformed(const std::string& why) { return Status::malformed(why); }

// True when the n bytes at `at` in source can be read and their CRC-32 is crc.
bool bytesHaveCrc(Source& source, int64_t at, int64_t n, uint32_t crc) {
  // judgeListAgainstHeader passes list.end - 1 - list.start, which is -1 when no byte of a list
  // could be read.
  if (n < 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (n > 0 && source.readAt(at, bytes.data(), n) != n) return false;
  return Crc32::of(bytes.data(), bytes.size()) == crc;
}

}  // namespace

Status findCheckRecord(Source& archive, int64_t size, CheckRecord* record) {
  if (size < SIDE_LENGTH_BYTES + CHECK_RECORD_BYTES) return record->decodeFrom(nullptr, 0);
  uint8_t bytes[CHECK_RECORD_BYTES];
  // For an archive of 1000 bytes the record takes bytes 948 to 995 and the side-stream length 996
  // to 999.
  const int64_t at = size - SIDE_LENGTH_BYTES - CHECK_RECORD_BYTES;
  if (archive.readAt(at, bytes, CHECK_RECORD_BYTES) != CHECK_RECORD_BYTES) {
    return Status::ioError("read error");
  }
  return record->decodeFrom(bytes, CHECK_RECORD_BYTES);
}

int64_t plainArchiveJoinedAt(Source& archive, int64_t size) {
  // Every start of another archive begins with the magic but its last
  // character (a frame has its kind there).
  const size_t stem = static_cast<size_t>(kArchiveMagicLength) - 1;
  // No first archive can end sooner: side-stream length, check record, a header line of magic and
  // CR LF, and the terminator. With a 10-character magic that is 65 bytes.
  const int64_t shortest = SIDE_LENGTH_BYTES + CHECK_RECORD_BYTES + kArchiveMagicLength + 3;
  std::vector<uint8_t> chunk(size_t{1} << 20);
  // Successive chunks overlap by stem bytes, so a magic lying across a chunk boundary is seen
  // whole in the next one.
  for (int64_t base = shortest; base + static_cast<int64_t>(stem) <= size;
       base += static_cast<int64_t>(chunk.size() - stem)) {
    const int64_t got = archive.readAt(base, chunk.data(), static_cast<int64_t>(chunk.size()));
    if (got < static_cast<int64_t>(stem)) return 0;
    const uint8_t* p = chunk.data();
    // One past the last place where a whole stem fits: with got = 1000 and a stem of 9, the last
    // place tried is 991.
    const uint8_t* end = p + got - static_cast<int64_t>(stem) + 1;
    for (; (p = static_cast<const uint8_t*>(
                std::memchr(p, kArchiveMagic[0], static_cast<size_t>(end - p)))) != nullptr;
         p++) {
      if (std::memcmp(p, kArchiveMagic, stem) != 0) continue;
      const int64_t at = base + (p - chunk.data());
      // Zeroed because a start near the end of the file may fill only part of it.
      uint8_t start[FRAME_BYTES] = {};
      const int64_t startBytes = archive.readAt(at, start, FRAME_BYTES);
      const bool plain =
          startBytes >= kArchiveMagicLength && std::memcmp(start, kArchiveMagic, stem + 1) == 0;
      if (!plain && frameKindAt(start, static_cast<size_t>(std::max<int64_t>(startBytes, 0))) ==
                        FrameKind::kNone) {
        continue;
      }
      CheckRecord record;
      // Treats the bytes before this place as a complete file. Coded data can contain the magic by
      // chance, so a place without a sound record before it is passed over.
      if (!findCheckRecord(archive, at, &record).ok()) continue;
      const uint32_t stored = SideTrailer::storedLength(archive, at);
      // stored already counts the record. Header 100, main stream 500 and stored 60 (12 side bytes
      // and the 48 of the record) with the 4 length bytes give 664, which must be the place
      // itself.
      if (record.headerBytes + record.mainBytes + stored + SIDE_LENGTH_BYTES ==
          static_cast<uint64_t>(at)) {
        return at;
      }
    }
    if (base + got >= size) return 0;
  }
  return 0;
}

Status StreamBounds::decodeFrom(uint32_t stored, int64_t size, const CheckRecord* record) {
  // Everything but the length field; both streams and the record lie within it.
  const int64_t beforeLength = size - SIDE_LENGTH_BYTES;
  if (record != nullptr) {
    // The side stream's own bytes come before the record, which its length counts.
    if (stored < static_cast<uint32_t>(CHECK_RECORD_BYTES) || stored > beforeLength ||
        record->headerBytes + record->mainBytes != static_cast<uint64_t>(beforeLength - stored)) {
      return recordDamaged("its streams do not end where its check record says");
    }
  } else if (stored == 0 || stored >= size) {
    stored = 0;
  }
  // Without a record, a file of 100 bytes reads a stored length of 100 or more as none, refuses 97
  // to 99 here, and accepts 96, which puts streamEnd at 0.
  if (stored > beforeLength)
    return layoutMalformed("the side-stream length points before the file");
  // With a record, size 664 and stored 60 give streamEnd = 600 and sideBytes = 12.
  streamEnd = beforeLength - stored;
  sideBytes = record != nullptr ? stored - static_cast<uint32_t>(CHECK_RECORD_BYTES) : stored;
  return Status::OK();
}

// Each option is judged only when the header line carries it, so a header without options passes
// whatever the list holds.
Status judgeListAgainstHeader(const HeaderLine& header, const MemberList& list, Source& source) {
  const size_t count = list.members.size();
  if (header.hasChecks) {
    if (header.checksMalformed || header.memberCrcs.size() != count) {
      return layoutMalformed("its checksums do not match the member list");
    }
    // The list's bytes up to the terminator, its last byte as read.
    if (!bytesHaveCrc(source, list.start, list.end - 1 - list.start, header.listCrc)) {
      return Status::corruption("the member list does not match its checksum");
    }
  }
  if (header.hasAttributes && (header.attributesMalformed || header.attributes.size() != count)) {
    return layoutMalformed("its modes and times do not match the member list");
  }
  if (header.hasNanoseconds && header.nanosecondsMalformed) {
    return layoutMalformed("its nanoseconds do not match the member list");
  }
  if (header.hasKinds && (header.kindsMalformed || header.kinds.size() != count)) {
    return layoutMalformed("its member kinds do not match the member list");
  }
  return Status::OK();
}

Status judgeMembers(const HeaderLine& header, const MemberList& list, int64_t mainBytes) {
  int64_t listed = 0;
  for (size_t i = 0; i < list.members.size(); i++) {
    const MemberEntry& e = list.members[i];
    if (e.length < 0 || e.length > MAX_MEMBER_LENGTH) {
      return layoutMalformed("member " + e.name + " has the impossible length " +
                             std::to_string(e.length));
    }
    listed += e.length;
    // A member without a recorded kind is taken for a plain file. The index test keeps this within
    // bounds even if judgeListAgainstHeader has not compared the counts.
    const MemberType kind =
        header.hasKinds && i < header.kinds.size() ? header.kinds[i] : MemberType::kFile;
    if (kind == MemberType::kLink && (e.length < 1 || e.length > MAX_LINK_TARGET_BYTES)) {
      return layoutMalformed("link " + e.name + " has the impossible length " +
                             std::to_string(e.length));
    }
    if (kind == MemberType::kFolder && e.length != 0) {
      return layoutMalformed("folder " + e.name + " has data");
    }
  }
  // listed > (mainBytes + margin) * expansion, without the product, which
  // a main stream of terabytes would take past 64 bits.
  if (listed > 0 &&
      (listed - 1) / MAX_EXPANSION_PER_CODED_BYTE >= mainBytes + EXPANSION_MARGIN_BYTES) {
    // With mainBytes = 0 the limit is 16 * 2^21 = 33554432: that sum gives 33554431 / 2^21 = 15
    // and passes, one byte more gives 16 and is refused.
    return layoutMalformed("the member lengths are far more than the coded data can hold");
  }
  if (!header.hasLevel) return layoutMalformed("the header line names no level");
  // Comes after the length checks, so "-5", TAB, "x" is reported as an impossible length, while a
  // line without digits reads as length 0 and is caught here.
  if (list.malformedLine != 0) {
    return layoutMalformed("member line " + std::to_string(list.malformedLine) +
                           " is not a length and a name");
  }
  return Status::OK();
}

void BlockFrame::encodeTo(std::string* out) const {
  encodeFrame(BLOCK_FRAME_KIND, flags, index, archiveBytes, dataBytes, archiveCrc, out);
}

Status BlockFrame::decodeFrom(const uint8_t* p, size_t n) {
  uint64_t a = 0, b = 0, c = 0;
  uint32_t d = 0, f = 0;
  Status s = decodeFrame(BLOCK_FRAME_KIND, REFERENCES_FRAME_FLAG, p, n, &f, &a, &b, &c, &d);
  if (!s.ok()) return s;
  // A block is at least an empty archive: header line, terminator, side length.
  if (b < static_cast<uint64_t>(kArchiveMagicLength) + 1 + SIDE_LENGTH_BYTES ||
      b > MAX_RECORDED_BYTES || c > MAX_RECORDED_BYTES) {
    return frameDamaged("block frame with impossible lengths");
  }
  // index is taken as read; whether it fits its place in the segment is not judged here.
  flags = f;
  index = a;
  archiveBytes = b;
  dataBytes = c;
  archiveCrc = d;
  return Status::OK();
}

bool BlockFrame::magicNearly(const uint8_t* p, size_t n) {
  if (n < static_cast<size_t>(kArchiveMagicLength)) return false;
  // A wrong kind letter counts as one differing byte, so an end frame also passes as nearly a
  // block frame. The CRC in decodeWithMagicRestored tells them apart.
  int differ = p[kArchiveMagicLength - 1] != static_cast<uint8_t>(BLOCK_FRAME_KIND) ? 1 : 0;
  for (int i = 0; i + 1 < kArchiveMagicLength; i++)
    differ += p[i] != static_cast<uint8_t>(kArchiveMagic[i]) ? 1 : 0;
  return differ <= MAX_DAMAGED_MAGIC_BYTES;
}

bool BlockFrame::decodeWithMagicRestored(const uint8_t* p, size_t n) {
  if (n < static_cast<size_t>(FRAME_BYTES) || !magicNearly(p, n)) return false;
  // Works on a copy, leaving the caller's bytes unchanged. The CRC was computed over the intact
  // magic, so it can agree again once the magic is put back; damage in the other fields still
  // fails.
  uint8_t restored[FRAME_BYTES];
  std::memcpy(restored, p, sizeof restored);
  std::memcpy(restored, kArchiveMagic, static_cast<size_t>(kArchiveMagicLength) - 1);
  restored[kArchiveMagicLength - 1] = static_cast<uint8_t>(BLOCK_FRAME_KIND);
  return decodeFrom(restored, sizeof restored).ok();
}

void EndFrame::encodeTo(std::string* out) const {
  encodeFrame(END_FRAME_KIND, 0, blockCount, archiveBytes, dataBytes, 0, out);
}

Status EndFrame::decodeFrom(const uint8_t* p, size_t n) {
  uint64_t a = 0, b = 0, c = 0;
  uint32_t d = 0, f = 0;
  // A known mask of 0 refuses every flag.
  Status s = decodeFrame(END_FRAME_KIND, 0, p, n, &f, &a, &b, &c, &d);
  if (!s.ok()) return s;
  // encodeTo writes 0 in this number, so another value under a matching CRC carries a meaning this
  // reader does not know.
  if (d != 0) return frameDamaged("end frame of a later format");
  blockCount = a;
  archiveBytes = b;
  dataBytes = c;
  return Status::OK();
}

}  // namespace kelvra
