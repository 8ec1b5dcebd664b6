// The long-range references of a block container, in one place: a block
// whose input repeats what came long before carries those repeats as
// references instead of coding them again.
//
// The coder sees back only as far as its level's history (2 MiB at -5) and
// every block starts afresh, so versions of a tree, backups and rotated logs
// are coded as new each time. A writer that finds a repeat beyond that
// reach takes it out of the block's members (what is left, the residual, is
// coded as today) and notes where it came from; a reader decodes the blocks
// as today and fills the repeats in, in order, from the output so far.
//
// A block with references is a block of the container (format.h) whose
// frame has REFERENCES_FRAME_FLAG set; its payload (the frame's archiveBytes,
// covered by its archiveCrc) is the reference section below, then the
// block's archive. In such a block
//   - the archive's member lines give the residual lengths, and its " -c"
//     CRCs are those of the residual bytes, so the block decodes exactly as
//     a block without references does;
//   - the section gives each member's real length and the CRC-32 of its
//     real bytes, and how real bytes are made of residual bytes and copies;
//   - the frame's dataBytes (and so the end frame's sum) counts real bytes;
//   - a member part's " -p" offset and whole-member CRC are of real bytes.
// A reader of a build without references refuses the frame ("frame of a
// later format": it refuses any flag), so it never takes residual bytes for
// a member's; the blocks of the container without references are plain
// blocks, which it still extracts. A container whose input repeats nothing
// from beyond the coder's reach has no flagged block: it is written exactly
// as without the layer, and an input of one block stays a plain archive.
//
// The output of a segment (one container of joined ones) is its blocks'
// real bytes one after the other, every member in order. A reference copies
// `length` bytes from `distance` bytes back in that output, never from
// before the segment's first byte and never farther than the segment's
// window, which every section states alike: a reader from a pipe holds that
// many bytes of output (counted against its memory limit), a reader of
// files may read them back from what it wrote. A copy may overlap its own
// output (distance below length), as LZ77 copies do.
//
// The section, all fixed-size numbers little-endian, `varint` an unsigned
// LEB128 number of at most 9 bytes (63 bits):
//   magic        REFERENCE_SECTION_MAGIC
//   flags        4 bytes, 0; a reader refuses a section with any flag set
//   sectionBytes 4 bytes: the whole section, magic and CRC included; the
//                block's archive starts right after it
//   window       8 bytes: the segment's window, in bytes (the same in every
//                section of the segment, at most MAX_REFERENCE_WINDOW_BYTES)
//   blockStart   8 bytes: where the block's real bytes start in the
//                segment's output, so that a block lost to damage does not
//                move the ones after it
//   members      varint count (the archive's member count), then per member
//                in member order: varint real length, 4 bytes CRC-32 of its
//                real bytes
//   references   varint count, then per reference in output order:
//                varint literals: residual bytes before it (after the
//                           previous reference);
//                varint length - 1: the bytes it copies;
//                varint zigzag(distance - previous distance): the distance,
//                           told as its change from the reference before
//                           (0 before the first), which keeps the distances
//                           of one earlier version small
//                After the last reference the rest of the residual follows.
//   section CRC  4 bytes: CRC-32 of every section byte before it
// Every bound is judged before a byte is filled: the section within the
// payload, counts no larger than its bytes can hold, the members' real
// lengths summing to the frame's dataBytes and none shorter than its
// residual, the literals within the residual and literals and copies
// together exactly the real bytes, each distance from 1 to the window and
// within the output so far. A fault is damage (kCorruption): the reader
// passes on no byte of the block's members it could not fill and check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// "KvLR": Kelvra long-range references; no archive, frame or record starts so.
inline constexpr char REFERENCE_SECTION_MAGIC[] = "KvLR";
inline constexpr int REFERENCE_SECTION_MAGIC_BYTES = 4;

// Magic, flags, sectionBytes, window, blockStart.
inline constexpr int REFERENCE_SECTION_HEAD_BYTES = REFERENCE_SECTION_MAGIC_BYTES + 4 + 4 + 8 + 8;

// The farthest back a reference may reach: far beyond any memory, so that
// it bounds the arithmetic, not the writers (a reader refuses a window its
// memory limit cannot hold before it starts).
inline constexpr uint64_t MAX_REFERENCE_WINDOW_BYTES = MAX_LONG_RANGE_WINDOW;

// What a section's head (its first REFERENCE_SECTION_HEAD_BYTES) claims
// of the section's length and of the window, each within its largest.
uint64_t referenceSectionBytesClaimed(const uint8_t* head);
uint64_t referenceWindowClaimed(const uint8_t* head);

// The largest section: 64 MiB hold some ten million references, one per
// 100 bytes of the largest block.
inline constexpr uint32_t MAX_REFERENCE_SECTION_BYTES = uint32_t{1} << 26;

// The fewest bytes an entry takes, which bounds a count by the bytes left.
inline constexpr int REFERENCE_MEMBER_MIN_BYTES = 1 + 4;
inline constexpr int REFERENCE_MIN_BYTES = 3;

// One member of the block as its real bytes are.
struct RealMember {
  uint64_t length = 0;
  uint32_t crc = 0;  // CRC-32 of its real bytes
};

// `literals` residual bytes, then `length` bytes copied from `distance`
// bytes back in the output.
struct Reference {
  uint64_t literals = 0;
  uint64_t length = 0;
  uint64_t distance = 0;
};

struct ReferenceSection {
  uint64_t window = 0;
  uint64_t blockStart = 0;
  std::vector<RealMember> members;
  std::vector<Reference> references;

  // The section's bytes, appended to out. The writer's own values are
  // within every bound decodeFrom judges.
  void encodeTo(std::string* out) const;
  // Reads the section at the start of a payload of n bytes; *sectionBytes
  // is where the archive starts. Corruption, with the reason alone ("no
  // reference section", "reference section checksum mismatch"), when the
  // bytes are not a sound section; its numbers are not yet judged against
  // the block (judge).
  Status decodeFrom(const uint8_t* p, size_t n, size_t* sectionBytes);
  // Judges the section against the block it came with: the residual
  // lengths of its archive's member list, in order, and the frame's
  // dataBytes. OK or Corruption with the reason alone.
  Status judge(const std::vector<uint64_t>& residualLengths, uint64_t dataBytes) const;

  // The section at the start of the n-byte payload at `offset` of source:
  // decodeFrom on its bytes read. IOError ("read error") when the source
  // cannot be read.
  Status readFrom(Source& source, int64_t offset, int64_t n, size_t* sectionBytes);
  // The block's members as they are: the listed residual lengths and
  // CRCs replaced by the real ones (after judge).
  void makeReal(std::vector<Member>* members) const;

  // Residual bytes the references take as literals before the last one.
  uint64_t literalBytes() const;
  uint64_t realBytes() const;
};


}  // namespace kelvra
