// The archive's on-disk layout, in one place. docs/FORMAT.md describes it
// byte by byte; this is the code that writes and reads each piece:
//   the header line: HeaderLine (header_line.h: one piece per option);
//   the member lines and the terminator byte 0x1A: MemberList;
//   the side stream and its length, the last four bytes: SideTrailer;
//   the check record, counted in that length: CheckRecord;
//   the frames of a block container: BlockFrame, EndFrame (the rules of
//   their sequence are container_scan.h's).
// Nothing else in the tree knows these bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/header_line.h"
#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/format_constants.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// No archive, block, text part, stream or input is this long: a larger
// length in a check record or a frame is damage, and sums of a few of them
// stay within 64 bits.
inline constexpr uint64_t MAX_RECORDED_BYTES = uint64_t{1} << 62;

// The terminator between the member list and the coded data; a pager shows
// only the text before it.
inline constexpr uint8_t ARCHIVE_TERMINATOR = 0x1A;

// Bytes of the side-stream length at the end of every archive.
inline constexpr int SIDE_LENGTH_BYTES = 4;

// The coded bytes the main decoder may leave unread after the last member
// of a sound archive. It runs 32 bits ahead of the encoder, whose flush ends
// the data a byte after its last bit at most, so it reads to the end and 4
// or 5 bytes past it. Measured on the Calgary and Canterbury files, each
// alone and several together, both programs, at -0, -3e and -9: it left 0
// every time. The bound keeps a margin over that. More left over
// is coded data no member consumed: damage (a member list shortened, its
// lengths lowered), not a flush. Where no member holds data the main
// stream is empty: the flush writes nothing when nothing was coded.
inline constexpr int64_t MAX_UNREAD_MAIN_BYTES = 8;

// The mode " -m" holds for a link (whose own bits are never used): that of
// a plain file, for readers that write the target as one.
inline constexpr uint32_t LINK_STORED_MODE = 0644;

// The longest target a link member may have: what the system takes.
inline constexpr int64_t MAX_LINK_TARGET_BYTES = 4095;

// One member as listed: its length and its name as the user typed it.
struct MemberEntry {
  int64_t length = 0;
  std::string name;
};

struct MemberList {
  std::vector<MemberEntry> members;

  // One line per member, then the terminator.
  void encodeTo(std::string* out) const;
  // Reads member lines up to the first line shorter than 2 bytes. Each
  // line's length is its leading decimal number (kept as read, possibly out
  // of range; the caller checks it), its name what follows the first TAB.
  // A line whose length is not plain decimal digits followed by a TAB is
  // noted in malformedLine (1-based; 0 when every line is well formed).
  void decodeFrom(SourceReader& in);
  size_t malformedLine = 0;
  // read: where the first member line starts and where the byte after the
  // terminator is (the main stream's first byte).
  int64_t start = 0;
  int64_t end = 0;
  // The sum of the members' lengths (each already judged in range).
  int64_t totalLength() const;
};

// The CRC-32 the " -c" check gives to an encoded member list (its bytes
// without the terminator).
uint32_t memberListCrc(const std::string& encoded);

// Reads one text line the way archive headers are read: bytes up to the end
// or a byte below 32 other than TAB, which is not stored; after a CR one
// more byte is read and dropped, whatever it is. False when the end came
// before any byte was read.
bool readHeaderLine(SourceReader& in, std::string* line);

struct SideTrailer {
  // The side stream, then its length (four zero bytes when it is empty).
  static void encodeTo(const std::vector<uint8_t>& side, SinkWriter& out);
  // The side-stream length stored in the last four bytes of an archive of
  // `size` bytes (size >= 4); 0 when it cannot be read.
  static uint32_t storedLength(Source& archive, int64_t size);
};

// ---- The check record ----------------------------------------------------
//
// The last CHECK_RECORD_BYTES before the side-stream length of an archive
// this build writes, counted in that length after the side stream's own
// bytes. All numbers little-endian:
//   lead         RECORD_LEAD_BYTES zero bytes
//   magic        CHECK_RECORD_MAGIC
//   flags        4 bytes, 0; a reader refuses a record with any flag set
//   headerBytes  8 bytes: the header line, the member list and the
//                terminator, the bytes before the main stream
//   lineBytes    4 bytes: of them, the header line's (CR LF included)
//   mainBytes    8 bytes: the main stream's
//   lineCrc      4 bytes: CRC-32 of the header line
//   listCrc      4 bytes: CRC-32 of the member list and the terminator
//   record CRC   4 bytes: CRC-32 of every record byte before it
// A reader finds it without the header line: at a fixed place from the end
// of the file, told by its magic and its CRC. With it, a changed byte of the
// header line or member list, a line cut or ended early, a missing option
// and a damaged side-stream length (the streams then end elsewhere than
// headerBytes + mainBytes) are each damage. " -r" in the header line says a
// record is due, so that a missing or damaged one is damage too; a sound
// record counts whatever the header line says.
//
// A reader of the plain format never reads the record: it takes the side
// stream to be N bytes, but the side decoder reads only as far as the side
// coder's flush (its last five bytes fix the final value), and the main
// stream ends where it always did. The record does not sit between the two
// streams: a reader of an earlier build refuses an archive whose main stream
// holds more than MAX_UNREAD_MAIN_BYTES beyond what its members consume.

// "KvCR": Kelvra check record; no archive, frame or side stream is told by it.
inline constexpr char CHECK_RECORD_MAGIC[] = "KvCR";
inline constexpr int CHECK_RECORD_MAGIC_BYTES = 4;

// Zeros that open the record. Where an archive has no side stream the record
// follows the main stream, and the main decoder reads 4 or 5 bytes past the
// coded data; a reader of the plain format then reads zeros there, as it
// would from the four zero bytes of the side-stream length.
inline constexpr int RECORD_LEAD_BYTES = 8;

// Lead, magic, flags, headerBytes, lineBytes, mainBytes, two CRCs, record CRC.
inline constexpr int CHECK_RECORD_BYTES =
    RECORD_LEAD_BYTES + CHECK_RECORD_MAGIC_BYTES + 4 + 8 + 4 + 8 + 4 + 4 + 4;

struct CheckRecord {
  uint64_t headerBytes = 0;
  uint32_t lineBytes = 0;
  uint64_t mainBytes = 0;
  uint32_t lineCrc = 0;
  uint32_t listCrc = 0;

  // The record of an archive whose text part (header line, member list,
  // terminator) is `text`, of which the first lineBytes are the header
  // line, and whose main stream is mainBytes long.
  static CheckRecord of(const std::string& text, size_t lineBytes, uint64_t mainBytes);

  void encodeTo(std::string* out) const;
  // Reads the CHECK_RECORD_BYTES at p (n of them available). Corruption,
  // its message the reason alone ("no check record", "check record
  // checksum mismatch"), when they are not a sound record.
  Status decodeFrom(const uint8_t* p, size_t n);
  // Judges the text part of the archive in source, whose member list was
  // read as `list`, against this record: every byte as written, and the
  // header line and member list ending where the record says. Corruption
  // with the reason alone, or IOError when the bytes cannot be read.
  Status judgeText(Source& source, const MemberList& list) const;
};

// The members whose data passes the x86 filter under the x86 option.
inline bool usesX86Filter(int x86Mode, int64_t length) {
  return x86Mode != 0 && length >= X86_MIN_MEMBER_LENGTH;
}

// ---- Judging a plain archive's layout ------------------------------------
//
// The rules a reader applies to the bytes around the coded streams before it
// decodes a member, in the order it applies them. Each returns OK, or the
// reason alone as its message ("its streams do not end where its check
// record says"), which the reader puts after the archive's name: Corruption
// where a check caught it (the check record, the member list's CRC),
// Malformed where no check covers the bytes.

// Finds the check record of an archive of `size` bytes: the
// CHECK_RECORD_BYTES before its side-stream length (CheckRecord::decodeFrom
// says why there is none); IOError when they cannot be read.
Status findCheckRecord(Source& archive, int64_t size, CheckRecord* record);

// Where the first plain archive of a file that is archives joined end to
// end (cat a.kel b.kel) ends, so that a reader can say so instead of
// calling the file damaged; 0 when its bytes show no such join. The first
// archive ends where another archive starts (a plain archive's magic, or a
// container's frame) right after a sound check record that counts every
// byte from the file's start to there. Only containers join into one
// archive; a plain archive is read only on its own.
int64_t plainArchiveJoinedAt(Source& archive, int64_t size);

// Where the two coded streams of a plain archive lie.
struct StreamBounds {
  int64_t streamEnd = 0;   // end of the main stream: the side stream starts here
  uint32_t sideBytes = 0;  // the side stream's own bytes (the check record not counted)

  // Judges the side-stream length `stored` at the end of an archive of
  // `size` bytes (size >= SIDE_LENGTH_BYTES), whose sound check record is
  // *record (null: it has none). With a record, the length counts it and
  // the streams end where the record says. Without one, a length of 0 or
  // one not below the file's size is read as no side stream, as the
  // plain format's readers read it.
  Status decodeFrom(uint32_t stored, int64_t size, const CheckRecord* record);
};

// Judges the checks and attributes of a header line against the member list
// read after it (MemberList::decodeFrom), whose bytes source holds: one CRC,
// mode, time, nanosecond count and kind per member, and the list's own CRC
// over its bytes up to the terminator, exclusive (memberListCrc).
Status judgeListAgainstHeader(const HeaderLine& header, const MemberList& list, Source& source);

// No coded byte can stand for more output than this: a bit costs at least
// log2(4096/4095) bits and one decoded byte expands to at most a dictionary
// word. Member lengths beyond it cannot have come from the coded data.
inline constexpr int64_t MAX_EXPANSION_PER_CODED_BYTE = int64_t{1} << 21;

// Coded bytes that bound counts beyond the main stream's own: the decoder
// reads 4 or 5 bytes past the coded data, and the margin keeps a stream of a
// few bytes from being judged by its exact length.
inline constexpr int64_t EXPANSION_MARGIN_BYTES = 16;

// Judges the members as listed, with the header line that describes them
// and a main stream of mainBytes: each length in range (a link's a target's,
// a folder's 0), the lengths together within what the coded data can hold
// (MAX_EXPANSION_PER_CODED_BYTE), a level named, every line a length and a
// name.
Status judgeMembers(const HeaderLine& header, const MemberList& list, int64_t mainBytes);

// ---- The block container ----------------------------------------------
//
// A container is one or more segments, each: block frames, each followed by
// its block (a complete archive of the layout above), then one end frame.
// Containers written one after the other are one container: a reader takes
// segment after segment to the end of the input, as gzip, xz and zstd do.
//
// Every frame is FRAME_BYTES long, all numbers little-endian:
//   magic        the archive magic with its last character replaced by the
//                frame's kind, 'B' (block) or 'E' (end): "KelvraCC4B",
//                "Kelvra4E". A reader of the plain format compares the whole
//                magic and so refuses a container with its "not in ...
//                format" message; no plain archive starts like a frame.
//   flags        4 bytes; a reader refuses a frame with a flag it does not
//                know (a later extension that changes the meaning of the
//                bytes). An end frame has none; a block frame may have
//                REFERENCES_FRAME_FLAG, below
//   three numbers of 8 bytes and one of 4, by kind:
//     block:     its number in the segment (from 0), the bytes of its
//                archive, the input bytes it holds (its members' lengths),
//                the CRC-32 of its archive's bytes
//     end:       the segment's block count, the sum of its blocks' archive
//                bytes, the sum of their input bytes, 0
//   frame CRC    4 bytes: CRC-32 of every frame byte before it
// So a reader finds every block's bounds without decoding, a damaged frame is
// told from a good one, a block removed, repeated or moved breaks the
// numbering, and a container cut anywhere, at a block boundary included,
// lacks its end frame.

// The letters that replace the magic's last character.
inline constexpr char BLOCK_FRAME_KIND = 'B';
inline constexpr char END_FRAME_KIND = 'E';

// Magic, flags, three 8-byte numbers, one 4-byte number, frame CRC.
inline constexpr int FRAME_BYTES = kArchiveMagicLength + 4 + 3 * 8 + 4 + 4;

// The largest block size a writer takes: MAX_BLOCK_BYTES, in kelvra.h (the
// programs check -B against it).

// What the bytes at a place look like: a frame of this build, a plain archive
// of this build, or neither. Judged on the magic alone (n bytes at p).
enum class FrameKind { kNone, kBlock, kEnd };

// What the readers say of a plain archive joined after a container's end
// frame (cat c.kel p.kel): only containers join end to end.
inline constexpr char kPlainAfterContainer[] =
    "a plain archive joined after the container: only archives packed with --container join into "
    "one";
FrameKind frameKindAt(const uint8_t* p, size_t n);

// A block frame's flag: its payload (archiveBytes, covered by archiveCrc) is
// a reference section, then the block's archive, whose members the section
// makes real bytes of (reference_format.h); dataBytes counts real bytes.
// Readers of builds before it refuse the frame as "frame of a later format".
inline constexpr uint32_t REFERENCES_FRAME_FLAG = 1;

// The bytes of a block frame's magic that may be damaged for the frame to
// be taken for one by its checksum: a bit or a byte changed, not a file of
// another kind that starts otherwise (the other variant's archives differ
// from this one's frames in two bytes or more).
inline constexpr int MAX_DAMAGED_MAGIC_BYTES = 1;

struct BlockFrame {
  uint32_t flags = 0;  // 0 or REFERENCES_FRAME_FLAG
  uint64_t index = 0;  // number in its segment, from 0
  uint64_t archiveBytes = 0;
  uint64_t dataBytes = 0;   // input bytes: the sum of its members' lengths
  uint32_t archiveCrc = 0;  // CRC-32 of the archive's bytes

  void encodeTo(std::string* out) const;
  // Reads the FRAME_BYTES at p (n of them available). Corruption, its
  // message the reason alone ("frame checksum mismatch"), when the bytes
  // are not a sound block frame.
  Status decodeFrom(const uint8_t* p, size_t n);
  // The same for bytes whose magic may be damaged: true when their magic is
  // nearly a block frame's (magicNearly) and, with a block frame's magic in
  // its place, they are a sound block frame (its CRC agrees), which is then
  // read into *this.
  bool decodeWithMagicRestored(const uint8_t* p, size_t n);
  // True when the first kArchiveMagicLength bytes at p (n available) differ
  // from a block frame's magic in MAX_DAMAGED_MAGIC_BYTES bytes at most.
  static bool magicNearly(const uint8_t* p, size_t n);
};

struct EndFrame {
  uint64_t blockCount = 0;
  uint64_t archiveBytes = 0;  // the sum of the segment's BlockFrame::archiveBytes
  uint64_t dataBytes = 0;     // the sum of their dataBytes

  void encodeTo(std::string* out) const;
  Status decodeFrom(const uint8_t* p, size_t n);
};

}  // namespace kelvra
