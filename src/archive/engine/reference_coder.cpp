// Residual and references of a block, and the filler that undoes them
// (reference_coder.h).
#include "archive/engine/reference_coder.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"

namespace kelvra {

namespace {

Status damaged(const char* why) { return Status::corruption(why); }

}  // namespace

// First splits the block into literals and copies, then counts for each member what the copies
// cover. The matches must come in ascending order without overlap, or m.position - at would wrap.
void encodeBlockReferences(const uint8_t* real, size_t n, const std::vector<uint64_t>& memberLengths,
                           uint64_t blockStart, uint64_t window,
                           const std::vector<LongMatch>& matches, BlockReferences* out) {
  const uint64_t blockEnd = blockStart + n;
  out->section = ReferenceSection{};
  out->section.window = window;
  out->section.blockStart = blockStart;
  out->residual.clear();
  out->residualLengths.clear();

  // The matches within the block, cut at its edges, as offsets in it.
  std::vector<LongMatch> inside;
  for (LongMatch m : matches) {
    // A block at 1000 to 1500 and a match at 900 of length 200 give 1000 to 1100, stored as offset
    // 0, length 100. Cutting the front moves source and target alike, so the distance stays as it
    // is.
    const uint64_t from = std::max(m.position, blockStart);
    const uint64_t to = std::min(m.position + m.length, blockEnd);
    if (from >= to || m.distance == 0 || m.distance > window || m.distance > from) continue;
    inside.push_back(LongMatch{from - blockStart, to - from, m.distance});
  }

  uint64_t at = 0;
  for (const LongMatch& m : inside) {
    out->residual.insert(out->residual.end(), real + at, real + m.position);
    out->section.references.push_back(Reference{m.position - at, m.length, m.distance});
    at = m.position + m.length;
  }
  // The bytes after the last copy get no reference; fill takes whatever follows the last one as
  // literals.
  out->residual.insert(out->residual.end(), real + at, real + n);

  // Each member's real length and CRC, and what of it the copies leave.
  uint64_t start = 0;
  size_t next = 0;
  for (uint64_t length : memberLengths) {
    const uint64_t end = start + length;
    uint64_t covered = 0;
    while (next < inside.size() && inside[next].position + inside[next].length <= start) next++;
    // k runs ahead while next stays, because a match may cross into the next member. A copy over
    // 80 to 130 with two members of 100 covers 20 and 30, leaving residual lengths 80 and 70.
    for (size_t k = next; k < inside.size() && inside[k].position < end; k++) {
      const uint64_t from = std::max(inside[k].position, start);
      const uint64_t to = std::min(inside[k].position + inside[k].length, end);
      covered += to - from;
    }
    out->section.members.push_back(RealMember{length, Crc32::of(real + start, length)});
    out->residualLengths.push_back(length - covered);
    start = end;
  }
}

bool referencesPay(const BlockReferences& block, size_t sectionBytes) {
  uint64_t copied = 0;
  for (const Reference& r : block.section.references) copied += r.length;
  // Dividing avoids an overflow of sectionBytes * 64. At the minimum of 8192 copied bytes the
  // section may take 128.
  return copied >= REFERENCES_MIN_COPIED_BYTES && copied / 64 >= sectionBytes;
}

// At least 1, as ring places are taken modulo window_.
OutputWindow::OutputWindow(uint64_t window) : window_(std::max<uint64_t>(window, 1)) {}

void OutputWindow::append(const uint8_t* data, size_t n) {
  // Only the last window bytes of a long piece can ever be copied.
  if (n > window_) {
    // The skipped bytes still count in end_, so that the byte at output position p stays at p %
    // window_, where copy looks for it.
    end_ += n - window_;
    data += n - window_;
    n = static_cast<size_t>(window_);
  }
  for (size_t i = 0; i < n;) {
    // With a window of 8 and end_ at 6, 5 bytes go in as 2 at place 6 and 3 at place 0.
    const uint64_t at = end_ % window_;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - i, window_ - at));
    if (ring_.size() < window_ && at == ring_.size()) {
      ring_.insert(ring_.end(), data + i, data + i + take);  // still growing
    } else {
      // Past a skipped stretch the ring is taken whole.
      if (ring_.size() < window_) ring_.resize(static_cast<size_t>(window_));
      std::memcpy(ring_.data() + at, data + i, take);
    }
    i += take;
    end_ += take;
  }
}

void OutputWindow::lose(uint64_t n) {
  if (n == 0) return;
  lost_.emplace_back(end_, end_ + n);
  // Keep the ring's places in step: the lost bytes take theirs, as zeros.
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(n, window_)));
  // append moves end_ by at most window_, so the full n is set afterwards. For a larger n the
  // whole ring is zeros, wherever they began.
  const uint64_t before = end_;
  append(zeros.data(), zeros.size());
  end_ = before + n;
  while (!lost_.empty() && end_ - lost_.front().second > window_) lost_.pop_front();
}

void OutputWindow::loseFrom(uint64_t position) {
  // The bytes keep their places in the ring and end_ stays; only the recorded range makes copy
  // refuse them.
  if (position < end_) lost_.emplace_back(position, end_);
}

Status OutputWindow::copy(uint64_t position, uint8_t* out, size_t n) {
  if (position + n > end_) return damaged("reference beyond the output so far");
  if (end_ - position > window_) return damaged("reference beyond the window");
  for (const auto& [from, to] : lost_) {
    // Ranges that merely touch pass: with 10 to 20 lost, 4 bytes from 6 are given and 4 from 7
    // refused.
    if (position < to && position + n > from) return damaged("reference into damaged output");
  }
  for (size_t i = 0; i < n;) {
    const uint64_t at = (position + i) % window_;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - i, window_ - at));
    std::memcpy(out + i, ring_.data() + at, take);
    i += take;
  }
  return Status::OK();
}

// Keeps a reference to the section and a pointer to the history, so both must outlive the filler.
BlockFiller::BlockFiller(const ReferenceSection& section, std::vector<ResidualSpan> residual,
                         ReferenceHistory* history)
    : section_(section), residual_(std::move(residual)), history_(history) {
  total_ = section_.realBytes();
  if (!section_.references.empty()) literalsLeft_ = section_.references[0].literals;
  if (!section_.members.empty()) memberLeft_ = section_.members[0].length;
}

Status BlockFiller::literals(uint8_t* out, uint64_t n) {
  while (n > 0) {
    if (span_ == residual_.size()) return damaged("references take more literals than the residual");
    const ResidualSpan& s = residual_[span_];
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, s.size - spanAt_));
    if (take > 0) std::memcpy(out, s.data + spanAt_, take);
    out += take;
    n -= take;
    spanAt_ += take;
    // A span of no bytes is stepped over here, but only while more bytes are wanted, so empty ones
    // at the end stay for finish.
    if (spanAt_ == s.size) {
      span_++;
      spanAt_ = 0;
    }
  }
  return Status::OK();
}

Status BlockFiller::copyFrom(uint64_t distance, uint8_t* out, uint64_t n, uint64_t pieceStart,
                             uint8_t* pieceOut) {
  const uint64_t target = pieceStart + static_cast<uint64_t>(out - pieceOut);
  if (distance == 0 || distance > target) return damaged("reference before the segment's start");
  const uint64_t source = target - distance;
  uint64_t done = 0;
  // The source may begin in the history and run on into this piece. With pieceStart 98, target
  // 100, distance 3 and n 5, byte 97 comes from the history and 98 to 101 from the piece, where
  // 100 is a byte this copy has just written.
  if (source < pieceStart) {
    done = std::min(n, pieceStart - source);
    Status s = history_->copy(source, out, static_cast<size_t>(done));
    if (!s.ok()) return s;
  }
  // The rest lies in this piece, before its target: byte by byte, as a
  // copy may overlap its own output.
  if (done == n) return Status::OK();
  const uint8_t* from = pieceOut + (source + done - pieceStart);
  for (uint64_t i = done; i < n; i++) out[i] = *from++;
  return Status::OK();
}

// Carries the CRC and the bytes left from one piece to the next, so a member may span several
// pieces and a piece several members.
Status BlockFiller::checkMembers(const uint8_t* out, size_t n) {
  const std::vector<RealMember>& members = section_.members;
  size_t at = 0;
  while (member_ < members.size()) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(memberLeft_, n - at));
    memberCrc_.update(out + at, take);
    at += take;
    memberLeft_ -= take;
    if (memberLeft_ > 0) break;  // it runs on past this piece
    if (memberCrc_.value() != members[member_].crc) {
      return damaged("member's bytes disagree with their reference checksum");
    }
    checkedBytes_ += members[member_].length;
    member_++;
    memberCrc_ = Crc32{};
    if (member_ < members.size()) memberLeft_ = members[member_].length;
    // At the piece's end a member with bytes waits for the next piece, while an empty one goes
    // round again and is checked at once.
    if (at == n && memberLeft_ > 0) break;
  }
  return Status::OK();
}

Status BlockFiller::fill(uint8_t* out, size_t n) {
  if (n > remaining()) return Status::internal("filled past the block's end");
  // Reference sources are worked out from positions in the segment's output, so the history must
  // end exactly where the block begins.
  if (produced_ == 0 && history_->end() != section_.blockStart) {
    return damaged("block does not start where the output before it ends");
  }
  const uint64_t pieceStart = section_.blockStart + produced_;
  const std::vector<Reference>& refs = section_.references;
  size_t k = 0;
  // Alternates literals and copies, keeping its place in members so that a piece may end inside
  // either. Residual abc with one reference of 2 literals, length 3 and distance 2 gives ab, then
  // aba, then c.
  while (k < n) {
    if (reference_ == refs.size()) {
      Status s = literals(out + k, n - k);
      if (!s.ok()) return s;
      k = n;
      break;
    }
    const Reference& r = refs[reference_];
    if (!inCopy_) {
      const uint64_t take = std::min<uint64_t>(literalsLeft_, n - k);
      Status s = literals(out + k, take);
      if (!s.ok()) return s;
      k += static_cast<size_t>(take);
      literalsLeft_ -= take;
      // Also reached with no literals at all, when two copies adjoin or the block opens with one.
      if (literalsLeft_ == 0) {
        inCopy_ = true;
        copyLeft_ = r.length;
      }
      continue;
    }
    const uint64_t take = std::min<uint64_t>(copyLeft_, n - k);
    Status s = copyFrom(r.distance, out + k, take, pieceStart, out);
    if (!s.ok()) return s;
    k += static_cast<size_t>(take);
    copyLeft_ -= take;
    if (copyLeft_ == 0) {
      reference_++;
      inCopy_ = false;
      if (reference_ < refs.size()) literalsLeft_ = refs[reference_].literals;
    }
  }
  produced_ += n;
  Status s = checkMembers(out, n);
  if (!s.ok()) return s;
  // Comes after the check, so the history's end stays at pieceStart when a member in this piece
  // fails.
  history_->append(out, n);
  return Status::OK();
}

Status BlockFiller::finish() {
  if (remaining() != 0) return Status::internal("block not filled to its end");
  // Members of no bytes at the end are checked here.
  Status s = checkMembers(nullptr, 0);
  if (!s.ok()) return s;
  if (member_ != section_.members.size() || reference_ != section_.references.size()) {
    return damaged("references do not end with the block");
  }
  if (span_ != residual_.size()) {
    // Spans of no bytes at the end are used up too.
    for (size_t i = span_; i < residual_.size(); i++) {
      // The span under way must be read to its end and those after it must be empty: one of 5
      // bytes read to 3 fails, as does an untouched one of 1.
      if (residual_[i].size != (i == span_ ? spanAt_ : 0)) {
        return damaged("residual left over after the references");
      }
    }
  }
  return Status::OK();
}

}  // namespace kelvra
