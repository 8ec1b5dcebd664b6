// Turning a block's real bytes into residual and references, and back.
//
// Writing: encodeBlockReferences takes the block's members (their real
// bytes one after another) and the repeats the matcher found, and gives the
// residual of each member (what the block's archive codes) and the
// block's reference section (reference_format.h).
//
// Reading: BlockFiller makes the block's real bytes again, in order, from
// the residual its archive decoded and the output before it, which a
// ReferenceHistory holds: an OutputWindow of the last `window` bytes (a
// reader from a pipe), or what a reader of files wrote so far. It checks
// each member's real bytes against the section's CRC as it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "archive/engine/long_range_matcher.h"
#include "archive/format/reference_format.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"

namespace kelvra {

struct BlockReferences {
  ReferenceSection section;
  std::vector<uint64_t> residualLengths;  // per member
  std::vector<uint8_t> residual;          // the members' residual bytes, one after another
};

// The block whose real bytes (n of them, starting at blockStart in the
// segment's output) are `real`, members of memberLengths (summing to n),
// with the matches of the input that fall in it (those reaching beyond it
// are cut at its edges). Fills *out; out->section.references is empty when
// no match falls in the block, which is then written as a plain block.
void encodeBlockReferences(const uint8_t* real, size_t n, const std::vector<uint64_t>& memberLengths,
                           uint64_t blockStart, uint64_t window,
                           const std::vector<LongMatch>& matches, BlockReferences* out);

// A block's references are worth writing when they copy at least this many
// bytes and 64 times their section's: the coder would have coded the copied
// bytes too, often well (its tables remember beyond its history), and an
// input of one block becomes a container of two frames. Measured on blocks
// of 20 MiB of the benchmark's large input: 8,651 bytes copied by 219 of
// section (39 times) saved 82 bytes in all, 611,301 by 7,247 (84 times)
// 4,967. The Calgary and Canterbury files as tar files have no repeat or
// one of 359 bytes beyond the history: written as today.
inline constexpr uint64_t REFERENCES_MIN_COPIED_BYTES = 8 << 10;
bool referencesPay(const BlockReferences& block, size_t sectionBytes);

// The segment's output before the block being filled.
class ReferenceHistory {
 public:
  virtual ~ReferenceHistory() = default;
  // The n bytes at `position` of the output, all before the piece being
  // filled. Corruption when they are lost (a damaged block made them) or
  // no longer held; IOError when they cannot be read back.
  virtual Status copy(uint64_t position, uint8_t* out, size_t n) = 0;
  // The piece just filled, in order: the output runs on by n bytes.
  virtual void append(const uint8_t* data, size_t n) = 0;
  // Bytes of output so far: where the next piece starts.
  virtual uint64_t end() const = 0;
  // The next n bytes of the output are lost (a damaged block made them).
  virtual void lose(uint64_t n) = 0;
  // The output from `position` to end() is lost: a member that failed its
  // check after some of its bytes were appended.
  virtual void loseFrom(uint64_t position) = 0;
};

// The last `window` bytes of the output, in memory, for a reader that
// cannot read back what it passed on (a pipe, a test run). Output lost to
// a damaged block is skipped with lose(); a copy from it is damage.
class OutputWindow final : public ReferenceHistory {
 public:
  explicit OutputWindow(uint64_t window);
  Status copy(uint64_t position, uint8_t* out, size_t n) override;
  void append(const uint8_t* data, size_t n) override;
  void lose(uint64_t n) override;
  void loseFrom(uint64_t position) override;
  uint64_t end() const override { return end_; }
  // Memory a window of that size takes.
  static uint64_t memoryBytes(uint64_t window) { return window; }

 private:
  uint64_t window_;
  std::vector<uint8_t> ring_;  // grows to window_ bytes, then wraps
  uint64_t end_ = 0;
  std::deque<std::pair<uint64_t, uint64_t>> lost_;  // [from, to), oldest first
};

// One residual member as the block's archive decoded it.
struct ResidualSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

class BlockFiller {
 public:
  // The section must have passed judge() against these residual lengths.
  BlockFiller(const ReferenceSection& section, std::vector<ResidualSpan> residual,
              ReferenceHistory* history);

  // The next n real bytes of the block into out (n at most remaining()).
  // Corruption when a copy cannot be had or a member's bytes disagree with
  // its CRC: the member under way is damaged, and so is the rest of the
  // block (call no further). The members before it passed their checks:
  // the history keeps them, and loses what follows checkedEnd().
  Status fill(uint8_t* out, size_t n);
  // Where the output's checked members end: the start of the member under
  // way, in the segment's output.
  uint64_t checkedEnd() const { return section_.blockStart + checkedBytes_; }
  uint64_t remaining() const { return total_ - produced_; }
  // After the last byte: every reference and residual byte used, every
  // member checked (those of no bytes included).
  Status finish();

 private:
  Status literals(uint8_t* out, uint64_t n);
  Status copyFrom(uint64_t distance, uint8_t* out, uint64_t n, uint64_t pieceStart,
                  uint8_t* pieceOut);
  Status checkMembers(const uint8_t* out, size_t n);

  const ReferenceSection& section_;
  std::vector<ResidualSpan> residual_;
  ReferenceHistory* history_;
  uint64_t total_ = 0;
  uint64_t produced_ = 0;  // of the block's real bytes
  size_t reference_ = 0;   // the next reference
  uint64_t literalsLeft_ = 0;  // of the current reference's literals
  uint64_t copyLeft_ = 0;      // of its copy, once the literals are out
  bool inCopy_ = false;
  size_t span_ = 0;  // residual reading place
  size_t spanAt_ = 0;
  size_t member_ = 0;        // the member being checked
  uint64_t memberLeft_ = 0;  // of its bytes
  uint64_t checkedBytes_ = 0;  // of the block, in the members checked
  Crc32 memberCrc_;
};

}  // namespace kelvra
