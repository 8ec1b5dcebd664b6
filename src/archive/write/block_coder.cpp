/*
 * Codes one complete archive onto a writer and, separately, examines the inputs that such an
 * archive is made from. codeArchive first writes the header line and member list, then has
 * codeMembers run the members in order through one Coder, and last writes the side stream with the
 * check record behind it. The flags and CRC-32s that the probing and CRC functions below give are
 * what BlockMember carries as its examination; coding compares each member with them again,
 * because an input can change in between. A failure at any step ends the block and comes back as a
 * Status, after part of the archive may already have been written.
 */
#include "archive/write/block_coder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "archive/engine/coder.h"
#include "archive/engine/member_codec.h"
#include "archive/files/file_io.h"
#include "base/crc32.h"
#include "transform/byte_io.h"
#include "transform/file_probe.h"

namespace kelvra {

namespace {

constexpr int kProbeSampleLength = 10240;
constexpr int kProbeSampleCount = 5;

Status memberChanged(const std::string& name, const char* what) {
  return Status::inputChanged(name + " " + what + " since it was examined");
}

// Sets up one predictor and one encoder for the whole block, so members are coded as a continuous
// stream and their order matters. Stops at the first member that fails; bytes already sent to out
// stay there, so a caller that retries must discard them.
Status codeMembers(Coder& coder, const std::vector<BlockMember>& members, int modelThreads,
                   SinkWriter& out, Progress& progress, const std::function<Status()>& writeFailed,
                   int x86Mode, BlockInputs& inputs) {
  coder.startPredictor(modelThreads);
  Predictor& predictor = *coder.predictor;
  TransformState& t = coder.transform;
  t.progress = &progress;
  predictor.startEncoder(&out);
  // Both marks hold totals up to the end of the previous member; the difference after each member
  // is what progress is told.
  int64_t archiveMark = out.written();
  int64_t sideMark = t.sideEncoder.bytes();

  for (size_t index = 0; index < members.size(); index++) {
    const BlockMember& m = members[index];
    // Messages about the input name the file as the user gave it.
    const std::string& name = m.path.empty() ? m.entry.name : m.path;
    // Notes which member failed and the warning for leaving it out before giving the status, so
    // the caller can code the block again without that index.
    auto changed = [&](const char* what) {
      inputs.changed = index;
      inputs.leftOut = name + " " + what + " since it was examined; left out of the archive";
      return memberChanged(name, what);
    };
    const int64_t length = m.entry.length;
    progress.memberBegin(m.entry.name, length);

    // own holds a source made here until the end of this turn of the loop; a shared source is
    // borrowed and stays with its owner. file is a second view of an opened file, kept for asking
    // its current size later.
    std::unique_ptr<Source> own;
    FileSource* file = nullptr;
    Source* source;
    if (m.from == BlockMember::From::kMemory) {
      own = std::make_unique<MemorySource>(m.data, static_cast<size_t>(m.sourceLength));
      source = own.get();
    } else if (m.from == BlockMember::From::kShared) {
      source = m.shared;
    } else {
      std::unique_ptr<FileSource> opened = FileSource::open(name);
      if (opened == nullptr) return changed("can no longer be opened");
      file = opened.get();
      own = std::move(opened);
      source = own.get();
    }
    // Compares whole source sizes, not the length of this part: a part of 100 bytes at offset 200
    // in a 1000-byte source still needs all 1000 bytes to be there.
    if (source->size() < m.sourceLength) return changed("has become shorter");
    InputSource in(source, m.readOffset, length);
    MemberCoding coding;
    coding.length = length;
    coding.memberCount = members.size();
    coding.x86 = usesX86Filter(x86Mode, length);
    const EncodedMember coded = encodeMember(t, predictor, coding, in, m.flags);
    // Tested before the completeness check, so that a stopped run is reported as cancelled and not
    // as an input that became shorter.
    if (t.fault == Fault::kStopped) return Status::cancelled();
    if (!coded.complete) return changed("has become shorter");
    // The bytes coded are the bytes the header's CRC-32 was taken of, or
    // the member is not what the header says.
    if (coded.crc != m.crc || !coded.tailAsRead) return changed("has changed");
    // Bytes added past the examined length are not coded (a log still
    // being written): the member holds those examined. Told once per
    // member, by its last part.
    const int64_t now = file != nullptr ? file->currentSize() : source->size();
    // With 1000 bytes examined and 1200 there now, the member is packed as 1000 and a warning is
    // added; the block goes on.
    if (now > m.sourceLength && (!m.isPart || m.part.last)) {
      inputs.grown.push_back(name + " has grown since it was examined; its first " +
                             std::to_string(m.sourceLength) + " bytes are packed");
    }
    if (predictor.fault() != Fault::kNone) {
      return Status::internal("Assertion failed: p<4096");
    }
    if (out.failed()) return writeFailed();

    const int64_t side = t.sideEncoder.bytes();
    const int64_t position = out.written();
    progress.memberCoded(position - archiveMark, side - sideMark);
    sideMark = side;
    archiveMark = position;
  }
  // The flush comes before the predictor is released, and before codeArchive takes out.written()
  // to work out the length of the coded bytes.
  predictor.flushCoder();
  coder.predictor.reset();
  return Status::OK();
}

}  // namespace

// Reports the first option found out of range. The level must be at least 0, while the three
// tuning options also accept -1.
Status checkOptions(const Options& options) {
  auto outside = [](const char* what, int v, int hi) {
    return Status::invalidArgument(std::string(what) + " takes 0 to " + std::to_string(hi) +
                                   ", not " + std::to_string(v));
  };
  if (options.level < 0 || options.level > MAX_LEVEL)
    return outside("The level", options.level, MAX_LEVEL);
  // -1 leaves the options below to the coder.
  if (options.refineBalance < -1 || options.refineBalance > MAX_REFINE_BALANCE) {
    return outside("The refinement balance (-w)", options.refineBalance, MAX_REFINE_BALANCE);
  }
  if (options.rateI < -1 || options.rateI > MAX_RATE_I) {
    return outside("The learning rate -i", options.rateI, MAX_RATE_I);
  }
  if (options.rateJ < -1 || options.rateJ > MAX_RATE_J) {
    return outside("The learning rate -j", options.rateJ, MAX_RATE_J);
  }
  if (options.blockSize > MAX_BLOCK_BYTES) {
    return Status::invalidArgument("Block size larger than 1 GiB");
  }
  return Status::OK();
}

HeaderLine codingOptions(const Options& options) {
  // Brought into range all the same, so that settings of options that
  // checkOptions refuses never index a table before the refusal is seen.
  auto clamp = [](int v, int hi) { return v < 0 ? -1 : (v > hi ? hi : v); };
  HeaderLine h;
  h.memLevel = options.level < 0 ? 0 : (options.level > MAX_LEVEL ? MAX_LEVEL : options.level);
  h.x86Mode = options.x86 ? 1 : 0;
  h.wOption = clamp(options.refineBalance, MAX_REFINE_BALANCE);
  h.iOption = clamp(options.rateI, MAX_RATE_I);
  // The scale is applied after clamping and to real settings alone; multiplying -1 would lose the
  // mark that leaves the choice to the coder.
  h.jOption = options.rateJ < 0 ? -1 : clamp(options.rateJ, MAX_RATE_J) * J_OPTION_SCALE;
  return h;
}

Status codeArchive(const BlockSettings& settings, const std::vector<BlockMember>& members,
                   int modelThreads, SinkWriter& out, Progress& progress,
                   const std::function<Status()>& writeFailed, BlockInputs* inputs) {
  // Gives the rest of the function a place to write when the caller passes null.
  BlockInputs ignored;
  if (inputs == nullptr) inputs = &ignored;
  *inputs = BlockInputs();
  MemberList list;
  HeaderLine header = settings.options;
  for (const BlockMember& m : members) {
    list.members.push_back(m.entry);
    header.memberCrcs.push_back(m.crc);
  }
  // The list is encoded before the header line, although it is written after it, because the
  // header carries the list's CRC.
  std::string listText;
  list.encodeTo(&listText);
  // Modes and times only when every member has them (members from memory
  // have none).
  header.hasAttributes = true;
  for (const BlockMember& m : members) {
    header.hasAttributes = header.hasAttributes && m.hasAttributes;
    header.attributes.push_back(m.attributes);
  }
  // One member without attributes drops them for the whole block: there is an entry per member or
  // none at all.
  if (!header.hasAttributes) header.attributes.clear();
  header.hasNanoseconds = header.hasAttributes;
  for (const BlockMember& m : members) {
    header.hasKinds = header.hasKinds || m.kind != MemberType::kFile;
    header.kinds.push_back(m.kind);
  }
  if (!header.hasKinds) header.kinds.clear();
  header.hasChecks = true;
  header.listCrc = memberListCrc(listText);
  header.hasDictionaryCrc = true;
  header.dictionaryCrc = settings.words->fileCrc();
  header.hasRecord = true;
  if (members.size() == 1 && members[0].isPart) {
    header.hasPart = true;
    header.part = members[0].part;
  }
  std::string text;
  header.encodeTo(&text);
  // Where the header line ends within text, which the check record needs once the list is
  // appended.
  const size_t lineBytes = text.size();
  text += listText;
  const int64_t start = out.written();
  out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!out.flush()) return writeFailed();

  // On the heap, like the reader's: the coder's state kept apart from the
  // stack frames of the coding loop runs measurably faster.
  auto coder = std::make_unique<Coder>(settings.options, *settings.words);
  Status s = codeMembers(*coder, members, modelThreads, out, progress, writeFailed,
                         settings.options.x86Mode, *inputs);
  if (!s.ok()) return s;
  if (out.failed()) return writeFailed();
  // The check record goes after the side stream's bytes, in the part its
  // length counts.
  const uint64_t mainBytes = static_cast<uint64_t>(out.written() - start) - text.size();
  std::string record;
  CheckRecord::of(text, lineBytes, mainBytes).encodeTo(&record);
  std::vector<uint8_t> side = coder->transform.sideEncoder.finish();
  side.insert(side.end(), record.begin(), record.end());
  SideTrailer::encodeTo(side, out);
  if (!out.flush()) return writeFailed();
  return Status::OK();
}

int probeMember(Source& source, const WordList& words) {
  return probeFileType(source, words, kProbeSampleLength, kProbeSampleCount);
}

// Wraps the range in a window, so the probe sees the part as a source of its own.
int probeMemberPart(Source& source, int64_t offset, int64_t length, const WordList& words) {
  SourceWindow part(source, offset, length);
  return probeMember(part, words);
}

// Reads the source once for both kinds of CRC. With length 250000 and partBytes 100000, partCrcs
// gets three values, for 100000, 100000 and 50000 bytes; with length 100000 it stays empty, as the
// member fits in one part.
bool crcOfMember(Source& source, int64_t length, uint64_t partBytes, uint32_t* crc,
                 std::vector<uint32_t>* partCrcs) {
  const bool parts = partBytes > 0 && static_cast<uint64_t>(length) > partBytes;
  partCrcs->clear();
  Crc32 whole;
  Crc32 part;
  int64_t partEnd = parts ? static_cast<int64_t>(partBytes) : length;
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t at = 0; at < length;) {
    // A read is cut at the end of the part, so no chunk spans two parts and at meets partEnd
    // exactly. For a 100000-byte part, full reads are 65536 and then 34464 bytes.
    const int64_t want = std::min<int64_t>(partEnd - at, static_cast<int64_t>(chunk.size()));
    const int64_t got = source.readAt(at, chunk.data(), want);
    // Reaching the end early counts as failure too. crc is then left unset, and partCrcs may hold
    // the parts finished so far.
    if (got <= 0) return false;
    whole.update(chunk.data(), static_cast<size_t>(got));
    if (parts) part.update(chunk.data(), static_cast<size_t>(got));
    at += got;
    if (at == partEnd && parts) {
      partCrcs->push_back(part.value());
      part = Crc32();
      partEnd = std::min<int64_t>(length, at + static_cast<int64_t>(partBytes));
    }
  }
  *crc = whole.value();
  return true;
}

}  // namespace kelvra
