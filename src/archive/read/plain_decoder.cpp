/*
 * Reads a plain archive in two stages: its listing is checked and gathered first, then its members
 * are decoded one after another. readPlainListing finds the stream bounds from the end of the
 * source, reads the header line and member list from its start, and fills a PlainListing only as
 * far as each check passes. checkMemory can judge that listing before anything large is allocated,
 * and open builds the coder from it. Each decodeNext then continues the same coder and coded
 * stream, so members come out only in listed order. The inBlock flag decides whether damage is
 * told as the archive's or as a bare fact for a block.
 */
#include "archive/read/plain_decoder.h"

#include <algorithm>
#include <utility>

#include "archive/engine/dictionary_rep.h"
#include "archive/engine/member_codec.h"
#include "archive/engine/memory_limit.h"
#include "archive/format/format.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "transform/side_coder.h"

namespace kelvra {

namespace {

// The faults that break out of the switch all mean that the coded data itself is bad and share one
// corruption status; a stop request stays a cancellation, so that it is not taken for damage.
Status statusOf(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return Status::OK();
    case Fault::kDamagedSideStream:
      return sideStreamDamaged();
    case Fault::kProbabilityOutOfRange:
      return Status::internal("Assertion failed: p<4096");
    case Fault::kStopped:
      return Status::cancelled();
    case Fault::kCodedDataOverrun:
    case Fault::kBadCodeword:
    case Fault::kDamagedX86Table:
    case Fault::kMemberTooLong:
      break;
  }
  return Status::corruption("coded data damaged");
}

}  // namespace

Status sideStreamDamaged() { return Status::malformed("side stream damaged"); }

namespace {

// The member as listed, with what the header line says of it.
Member listedMember(const HeaderLine& header, const MemberEntry& e, size_t i) {
  // Index i is the member's place in the list and also in the header's arrays; each array is read
  // only when its flag says the header carries it.
  Member member{e.name, e.length};
  if (header.hasAttributes) {
    member.hasAttributes = true;
    member.mode = header.attributes[i].mode;
    member.modifiedTime = header.attributes[i].modifiedTime;
    member.modifiedNanoseconds = header.attributes[i].nanoseconds;
  }
  if (header.hasKinds) member.kind = header.kinds[i];
  if (header.hasChecks) {
    member.hasCrc = true;
    member.crc = header.memberCrcs[i];
  }
  return member;
}

// A plain archive with another archive joined after it (cat a.kel b.kel):
// no damage, but no one archive either.
Status joinedArchives(const std::string& archiveName, int64_t at) {
  // The offset serves twice: if the second archive starts at byte 500, counted from 0, the first
  // is exactly 500 bytes long.
  return Status::malformed(
      "Archive " + archiveName + " is archives joined end to end (the second starts at byte " +
      std::to_string(at) +
      "): only archives packed with --container join into one; a plain archive "
      "is read on its own (here its first " +
      std::to_string(at) + " bytes)");
}

Status cannotRead(const std::string& archiveName) {
  return Status::ioError("Cannot read archive " + archiveName);
}

}  // namespace

Status readPlainListing(Source& source, const std::string& archiveName,
                        const Dictionary* dictionary, Listener* listener, PlainListing* out,
                        bool inBlock) {
  // Damage as the archive's (its name in the message), or the block's (the
  // fact alone).
  const auto damaged = [&](const std::string& what, Status::Code code) {
    return inBlock ? Status(code, what) : archiveDamaged(archiveName, what, code);
  };
  // Keeps the code of the failed rule, so that malformed and corrupt stay apart while the wording
  // gains the archive's name.
  const auto damagedBy = [&](const Status& rule) { return damaged(rule.message(), rule.code()); };
  const int64_t size = source.size();
  // The magic is checked before anything reads the file's end, so that a
  // file of another kind is reported as such.
  SourceReader head(&source, 0, size);
  std::string line;
  readHeaderLine(head, &line);
  if (!HeaderLine::hasMagic(line) || size < SIDE_LENGTH_BYTES) return notOurFormat(archiveName);
  HeaderLine& header = out->header;
  header.decodeFrom(line);

  // The check record and the streams' bounds, found from the end of the file alone.
  CheckRecord record;
  const Status recordFound = findCheckRecord(source, size, &record);
  // A failed read is reported as an I/O error before the record's absence is considered, so that a
  // bad disk is not called a damaged archive.
  if (recordFound.code() == Status::Code::kIOError) return cannotRead(archiveName);
  const bool hasRecord = recordFound.ok();
  // A missing record is an error only when the header announces one; otherwise reading goes on
  // with hasRecord false and the record's checks are left out.
  if (!hasRecord && header.hasRecord) {
    if (const int64_t joined = plainArchiveJoinedAt(source, size); joined > 0) {
      return joinedArchives(archiveName, joined);
    }
    return damaged("its check record is missing or damaged (" + recordFound.message() + ")",
                   Status::Code::kCorruption);
  }
  StreamBounds bounds;
  // Without a record the bounds rest on the stored side length and the size alone, hence the null
  // pointer.
  Status s = bounds.decodeFrom(SideTrailer::storedLength(source, size), size,
                               hasRecord ? &record : nullptr);
  if (!s.ok() && hasRecord) {
    if (const int64_t joined = plainArchiveJoinedAt(source, size); joined > 0) {
      return joinedArchives(archiveName, joined);
    }
  }
  if (!s.ok()) return damagedBy(s);
  const int64_t streamEnd = bounds.streamEnd;
  out->streamEnd = streamEnd;
  out->sideBytes = bounds.sideBytes;
  // A length of 0 means that there is no side stream; one from 1 up to just below the minimum
  // cannot be a stream.
  if (bounds.sideBytes != 0 && bounds.sideBytes < SideDecoder::MIN_STREAM_BYTES) {
    return sideStreamDamaged();
  }

  out->options = header.options();
  // The listener hears the options before the member list is read, so it may be called for an
  // archive that is then refused.
  if (listener != nullptr) listener->archiveOpened(out->options);

  MemberList list;
  // head already stands past the header line, so the list is read from there; where the list ends,
  // the main coded stream begins.
  list.decodeFrom(head);
  const int64_t mainStart = list.end;
  out->mainStart = mainStart;
  if (hasRecord) {
    s = record.judgeText(source, list);
    if (s.code() == Status::Code::kIOError) return cannotRead(archiveName);
    if (!s.ok()) return damagedBy(s);
  }
  // Equal offsets pass: the main stream is then empty, as when nothing was coded.
  if (mainStart > streamEnd) {
    return damaged("the member list runs into the end of the file", Status::Code::kMalformed);
  }
  if (header.hasDictionaryCrc && dictionary != nullptr &&
      header.dictionaryCrc != wordsOf(*dictionary).fileCrc()) {
    return Status::wrongWordList("Archive " + archiveName + " was made with another word list");
  }
  // The list must agree with the header before the members are judged against the main stream's
  // length, and both come before the header's arrays are indexed by member below.
  s = judgeListAgainstHeader(header, list, source);
  if (s.ok()) s = judgeMembers(header, list, streamEnd - mainStart);
  if (!s.ok()) return damagedBy(s);

  std::vector<Member>& members = out->members;
  members.clear();
  for (size_t i = 0; i < list.members.size(); i++)
    members.push_back(listedMember(header, list.members[i], i));
  // Coded data that no member consumes: a member list cut short or emptied
  // (the coder writes nothing when nothing is coded).
  if (list.totalLength() == 0 && streamEnd > mainStart) {
    return Status::corruption("coded data that no member holds");
  }
  return Status::OK();
}

PlainDecoder::~PlainDecoder() = default;

// Members are decoded one at a time, so only the largest filtered one counts: filtered lengths of
// 300 and 1200 ask for the buffer of 1200. The start value -1 means that no member uses the
// filter, and then no buffer is added.
Status PlainDecoder::checkMemory(const PlainListing& listing, uint64_t limit) {
  bool fax = false;
  int64_t largestFiltered = -1;
  for (const Member& m : listing.members) {
    fax = fax || m.length == LENGTH_FAX_IMAGE;
    if (usesX86Filter(listing.header.x86Mode, m.length))
      largestFiltered = std::max(largestFiltered, m.length);
  }
  return kelvra::checkMemory(listing.header.memLevel, fax, limit,
                             largestFiltered >= 0 ? x86BufferBytes(largestFiltered) : 0);
}

// The header and members are copied, so the listing may go afterwards, but the source is read
// during decoding and must outlive it. Calling this again starts over at the first member with a
// new coder.
Status PlainDecoder::open(Source& source, const PlainListing& listing, const Dictionary& dictionary,
                          std::string archiveName, bool inBlock) {
  archiveName_ = std::move(archiveName);
  inBlock_ = inBlock;
  header_ = listing.header;
  members_ = listing.members;
  streamEnd_ = listing.streamEnd;
  coder_ = std::make_unique<Coder>(header_, wordsOf(dictionary));
  if (listing.sideBytes != 0) {
    std::vector<uint8_t> side(static_cast<size_t>(listing.sideBytes));
    // A short read counts as damage like a stream that does not open. The coder is dropped in both
    // cases, so that no half-prepared one stays behind.
    if (source.readAt(streamEnd_, side.data(), listing.sideBytes) != listing.sideBytes ||
        !coder_->transform.sideDecoder.open(std::move(side))) {
      coder_.reset();
      return sideStreamDamaged();
    }
  }
  coder_->startPredictor();
  // The coded stream is bounded to the main part, from the end of the list to the start of the
  // side stream, and must be open before the predictor starts decoding from it.
  coded_.open(&source, listing.mainStart, streamEnd_);
  coder_->predictor->startDecoder(&coded_);
  next_ = 0;
  outputBytes_ = 0;
  return Status::OK();
}

// Needs a successful open() first, since the coder is created there.
void PlainDecoder::setProgress(Progress* progress) { coder_->transform.progress = progress; }

Status PlainDecoder::damaged(const std::string& what) const {
  // Coded data that decodes to no valid member is damage, as "File is corrupted!".
  if (inBlock_) return Status::corruption(what);
  return archiveDamaged(archiveName_, what);
}

Status PlainDecoder::decodeNext(SinkWriter* writer, const std::string& displayName) {
  // Asking past the last member is the caller's mistake and not damage, so it gets its own status.
  if (next_ >= members_.size()) {
    return Status::invalidArgument("No member is left to extract");
  }
  return decodeMember(writer, displayName);
}

Status PlainDecoder::decodeMember(SinkWriter* writer, const std::string& displayName) {
  const size_t index = next_;
  const int64_t length = members_[index].length;
  // Advanced before decoding, so a member that fails is not tried again; its full length is also
  // counted in outputBytes_ whatever the result.
  next_++;
  // Starts as the checksum of no bytes, the value an empty member must match.
  uint32_t crc = Crc32().value();
  outputBytes_ += length;
  MemberCoding coding;
  coding.length = length;
  coding.memberCount = members_.size();
  coding.x86 = usesX86Filter(header_.x86Mode, length);
  const Fault fault =
      kelvra::decodeMember(coder_->transform, *coder_->predictor, coding, writer, &crc);
  if (fault == Fault::kDamagedX86Table) {
    return damaged("member " + displayName + " has a damaged x86 table");
  }
  if (fault == Fault::kMemberTooLong) return damaged("member " + displayName + " is too long");
  // A block's damage list names the member; a plain archive's reader
  // knows which member it asked for.
  const auto ofMember = [&](const Status& s) {
    return inBlock_ ? Status(s.code(), "member " + displayName + ": " + s.message()) : s;
  };
  if (fault == Fault::kCodedDataOverrun || fault == Fault::kBadCodeword) {
    return ofMember(statusOf(fault));
  }
  // What remains is a damaged side stream, a failed internal check or a stop, none of which is put
  // down to this member.
  if (fault != Fault::kNone) return statusOf(fault);
  if (header_.hasChecks && crc != header_.memberCrcs[index]) {
    return ofMember(Status::corruption("checksum mismatch"));
  }
  // Judged only after the last member, when next_ has reached the count (3 of 3, say). A few
  // unread bytes are allowed, up to and including the maximum; more means that the list and the
  // coded data do not belong together.
  if (next_ == members_.size() && streamEnd_ - coded_.position() > MAX_UNREAD_MAIN_BYTES) {
    return statusOf(Fault::kCodedDataOverrun);
  }
  return Status::OK();
}

}  // namespace kelvra
