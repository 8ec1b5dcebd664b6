/*
 * Turns a list of already examined members into one complete archive on a SinkWriter: header and
 * member list, main stream, then side stream with a check record. codeArchive writes the header
 * and passes one Coder to codeMembers, which codes the members in order and holds each to the size
 * and CRC found earlier. The probe and CRC helpers supply those flags and checksums, so they have
 * to run first. Progress flows through BlockEvents, whose answer can stop the run, and
 * ListenerEvents turns per-member progress into a figure for the whole run.
 */
#include "archive/block_coder.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "archive/coder.h"
#include "archive/file_io.h"
#include "archive/file_probe.h"
#include "archive/x86_filter.h"
#include "base/crc32.h"
#include "transform/byte_io.h"
#include "transform/compress_driver.h"

namespace kelvra {

namespace {

constexpr int kProbeSampleLength = 10240;
constexpr int kProbeSampleCount = 5;

Status memberChanged(const std::string& name, const char* what) {
  return Status(Status::Code::kInputChanged,
                "\nError: " + name + " " + what + " since it was examined; archive removed\n");
}

Status outOfMemory() { return Status(Status::Code::kOutOfMemory, "Out of memory\n"); }

// The driver's progress passed on to the events; when they ask to stop, the
// member's input is ended where it is, so the driver stops at once.
class StoppableProgress : public ProgressListener {
 public:
  explicit StoppableProgress(BlockEvents& events) : events_(events) {}
  void progressBegin() override { events_.progressBegin(); }
  void progress(int64_t done, int64_t total) override {
    // After the first refusal the events are not asked again, so a stop cannot be taken back by a
    // later answer.
    if (stopped_ || events_.progress(done, total)) return;
    stopped_ = true;
    if (input_ != nullptr) input_->stop();
  }
  void progressEnd() override { events_.progressEnd(); }
  // The pointer is borrowed; it has to be set back to null before that InputSource is destroyed.
  void setInput(InputSource* input) { input_ = input; }
  bool stopped() const { return stopped_; }

 private:
  BlockEvents& events_;
  InputSource* input_ = nullptr;
  bool stopped_ = false;
};

// Works through the members with one predictor and ends at the first mismatch, write failure or
// stop. A member may be a part of its source: entry.length is what gets coded, sourceLength is the
// size of the whole source.
Status codeMembers(Coder& coder, const std::vector<BlockMember>& members, int modelThreads,
                   SinkWriter& out, BlockEvents& events, const std::function<Status()>& writeFailed,
                   int x86Mode) {
  coder.startPredictor(modelThreads);
  Predictor& predictor = *coder.predictor;
  TransformState& t = coder.transform;
  StoppableProgress progress(events);
  t.progress = &progress;
  predictor.startEncoder(&out);
  int64_t archiveMark = out.written();
  int64_t sideMark = t.sideEncoder.bytes();

  for (const BlockMember& m : members) {
    // Messages about the input name the file as the user gave it.
    const std::string& name = m.path.empty() ? m.entry.name : m.path;
    const int64_t length = m.entry.length;
    events.memberBegin(m);

    std::unique_ptr<ByteSource> own;
    FileSource* file = nullptr;
    ByteSource* source;
    if (m.from == BlockMember::From::kMemory) {
      // Wraps the member's memory without owning it, so that memory has to stay valid while the
      // member is coded.
      own = std::make_unique<MemorySource>(m.data, static_cast<size_t>(m.sourceLength));
      source = own.get();
    } else if (m.from == BlockMember::From::kShared) {
      // `own` stays empty here, because a shared source belongs to someone else and must survive
      // this pass.
      source = m.shared;
    } else {
      std::unique_ptr<FileSource> opened = FileSource::open(name);
      if (opened == nullptr) return memberChanged(name, "can no longer be opened");
      // Keeps the concrete type for changeSince below. The pointer remains valid after the move,
      // since `own` then holds the same object.
      file = opened.get();
      own = std::move(opened);
      source = own.get();
    }
    predictor.beginMember(length, members.size());
    // Compares the whole source and not the part: for bytes 10 to 19 of a 25-byte file, the size
    // must be 25 while length is 10.
    if (source->size() < m.sourceLength) return memberChanged(name, "has become shorter");
    if (source->size() > m.sourceLength) return memberChanged(name, "has grown");
    uint32_t codedCrc = m.crc;

    std::vector<uint8_t> image;
    std::unique_ptr<InputSource> in = std::make_unique<InputSource>(source, m.readOffset, length);
    int64_t n = length;
    if (usesX86Filter(x86Mode, length)) {
      std::vector<uint8_t> data(static_cast<size_t>(length));
      if (source->readAt(m.readOffset, data.data(), length) != length) {
        return memberChanged(name, "has become shorter");
      }
      codedCrc = Crc32::of(data.data(), data.size());
      std::vector<uint8_t> head;
      x86Encode(data, &head);
      const size_t leading = static_cast<size_t>(x86LeadingBytes(head[0]));
      // These bytes bypass compressMember, and the remaining head bytes travel at the front of
      // image. So n counts image bytes and can differ from length.
      for (size_t i = 0; i < leading; i++) predictor.encodeByte(head[i]);
      image.assign(head.begin() + static_cast<std::ptrdiff_t>(leading), head.end());
      image.insert(image.end(), data.begin(), data.end());
      n = static_cast<int64_t>(image.size());
      in = std::make_unique<InputSource>(image.data(), n);
    }

    if (n >= 1) {
      predictor.beginMemberData();
      // Has to precede compressMember, as a refusal arriving through the progress calls can end
      // the input only if it is known here.
      progress.setInput(in.get());
      compressMember(t, predictor, *in, static_cast<int>(n), m.flags);
      progress.setInput(nullptr);
      // Must be tested before the consumed count: a stopped input also ends early and would
      // otherwise be reported as a file that became shorter.
      if (progress.stopped()) return cancelledStatus();
      if (in->consumed() < n || in->failed()) return memberChanged(name, "has become shorter");
      if (image.empty()) codedCrc = in->crc();
      predictor.endMember();
    }
    if (codedCrc != m.crc) return memberChanged(name, "has changed");
    // Bytes rewritten after they were coded, or added past the listed
    // length, leave the coded ones as examined: the file's size and change
    // time tell (checked again for every part, in whichever block).
    if (file != nullptr && m.examined.size >= 0) {
      if (const char* what = file->changeSince(m.examined)) return memberChanged(name, what);
    }
    if (predictor.fault() != Fault::kNone) {
      return Status(Status::Code::kInvalidArgument, "Assertion failed: p<4096\n");
    }
    if (out.failed()) return writeFailed();

    const int64_t side = t.sideEncoder.bytes();
    const int64_t position = out.written();
    events.memberCoded(position - archiveMark, side - sideMark);
    sideMark = side;
    archiveMark = position;
  }
  // The main stream is complete only after this flush, and codeArchive measures its length from
  // what has been written by then.
  predictor.flushCoder();
  coder.predictor.reset();
  return Status::OK();
}

}  // namespace

HeaderLine codingOptions(const Options& options) {
  HeaderLine h;
  h.memLevel = options.level < 0 ? 0 : (options.level > 9 ? 9 : options.level);
  h.x86Mode = options.x86 ? 1 : 0;
  auto clamp = [](int v, int hi) { return v < 0 ? -1 : (v > hi ? hi : v); };
  h.wOption = clamp(options.refineBalance, 32);
  h.iOption = clamp(options.rateI, 10);
  // A rateJ of 3 is stored as 24 and one of 25 as 160; negative values bypass the scaling and stay
  // exactly -1.
  h.jOption = options.rateJ < 0 ? -1 : clamp(options.rateJ, 20) * 8;
  return h;
}

void ListenerEvents::memberBegin(const BlockMember& m) {
  current_ = m.entry.length;
  l_->memberBegin(Member{m.entry.name, m.entry.length});
}

// Maps the driver's done/total onto the member's own length, as total may count filtered bytes.
// With before_ 4000 and a member of 1000, 300 of 600 reports 4500. Multiplying first keeps the
// fraction that integer division would lose. Returning false makes StoppableProgress end the
// input.
bool ListenerEvents::progress(int64_t done, int64_t total) {
  l_->progress(done, total);
  l_->runProgress(before_ + (total > 0 ? current_ * done / total : 0), runTotal_);
  return !l_->cancelled();
}

void ListenerEvents::memberCoded(int64_t mainBytes, int64_t sideBytes) {
  l_->memberCoded(mainBytes, sideBytes);
  // Adds the full length, whatever the last progress call said, so rounding does not build up and
  // members that reported no progress count too.
  before_ += current_;
  l_->runProgress(before_, runTotal_);
}

Status cancelledStatus() { return Status(Status::Code::kCancelled, "Cancelled\n"); }

// Returns the first failure as a Status and turns a failed allocation into one as well. It neither
// creates nor removes the output, which stays with the caller, as does the wording of write errors
// through writeFailed.
Status codeArchive(const BlockSettings& settings, const std::vector<BlockMember>& members,
                   int modelThreads, SinkWriter& out, BlockEvents& events,
                   const std::function<Status()>& writeFailed) {
  try {
    MemberList list;
    HeaderLine header = settings.options;
    for (const BlockMember& m : members) {
      list.members.push_back(m.entry);
      header.memberCrcs.push_back(m.crc);
    }
    std::string listText;
    list.encodeTo(&listText);
    // Modes and times only when every member has them (members from memory
    // have none).
    header.hasAttributes = true;
    for (const BlockMember& m : members) {
      header.hasAttributes = header.hasAttributes && m.hasAttributes;
      header.attributes.push_back(m.attributes);
    }
    if (!header.hasAttributes) header.attributes.clear();
    header.hasNanoseconds = header.hasAttributes;
    for (const BlockMember& m : members) {
      // One member that is no plain file is enough to keep the kinds of all members, so that they
      // still match the list by position.
      header.hasKinds = header.hasKinds || m.kind != MemberType::kFile;
      header.kinds.push_back(m.kind);
    }
    if (!header.hasKinds) header.kinds.clear();
    header.hasChecks = true;
    header.listCrc = memberListCrc(listText);
    header.hasDictionaryCrc = true;
    header.dictionaryCrc = settings.words->fileCrc();
    header.hasRecord = true;
    // Part data describes a single member, so it is taken over only when that part is alone in the
    // archive.
    if (members.size() == 1 && members[0].isPart) {
      header.hasPart = true;
      header.part = members[0].part;
    }
    std::string text;
    header.encodeTo(&text);
    // Measured before the list is appended, because the check record needs to know where the
    // header ends inside the joined text.
    const size_t lineBytes = text.size();
    text += listText;
    // The writer may already hold earlier output, so the main stream is measured from here: start
    // 500, 120 bytes of text and 3620 written give 3000.
    const int64_t start = out.written();
    out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!out.flush()) return writeFailed();

    // On the heap, like the reader's: the coder's state kept apart from the
    // stack frames of the coding loop runs measurably faster.
    auto coder = std::make_unique<Coder>(settings.options, *settings.words);
    Status s = codeMembers(*coder, members, modelThreads, out, events, writeFailed,
                           settings.options.x86Mode);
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
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return Status::OK();
}

int probeMember(ByteSource& source, const WordList& words) {
  return probeFileType(source, words, kProbeSampleLength, kProbeSampleCount);
}

// The window limits the probe to the part, so the parts of one file can get different flags.
int probeMemberPart(ByteSource& source, int64_t offset, int64_t length, const WordList& words) {
  SourceWindow part(source, offset, length);
  return probeMember(part, words);
}

// Computes the CRC of the whole and of each part in a single pass. On failure *crc is not set and
// partCrcs may hold the parts finished so far, so neither may be used.
bool crcOfMember(ByteSource& source, int64_t length, uint64_t partBytes, uint32_t* crc,
                 std::vector<uint32_t>* partCrcs) {
  // A member no longer than partBytes is not split, and partCrcs then stays empty; a partBytes of
  // 0 turns splitting off.
  const bool parts = partBytes > 0 && static_cast<uint64_t>(length) > partBytes;
  partCrcs->clear();
  Crc32 whole;
  Crc32 part;
  int64_t partEnd = parts ? static_cast<int64_t>(partBytes) : length;
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t at = 0; at < length;) {
    // Capped at the part's end so that no chunk spans two parts. With 250000 bytes in parts of
    // 100000, reads of 65536 and 34464 finish the first part, and the third covers the last 50000.
    const int64_t want = std::min<int64_t>(partEnd - at, static_cast<int64_t>(chunk.size()));
    const int64_t got = source.readAt(at, chunk.data(), want);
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
