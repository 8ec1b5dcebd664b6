// The long-range layer: repeats found where the coder cannot see them and
// left to it where it can, blocks of residual and references filled back
// exactly, from a window, and every damaged or out-of-bounds reference
// refused before a wrong byte is passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/engine/long_range_matcher.h"
#include "archive/engine/reference_coder.h"
#include "archive/format/reference_format.h"
#include "base/crc32.h"
#include "test_random.h"

namespace kelvra {
namespace {

// The seed fixes the bytes, so each run sees the same input. Each byte is the top eight bits of
// one generator word.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  Xorshift32 r{seed};
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r.next() >> 24);
  return v;
}

// The cases of the round trip test are measured against these numbers: a distance of 8000 lies
// under the near limit of 16384 and one of 199000 over it, and a repeat of 40 bytes is under the
// minimum of 64.
LongRangeSettings smallSettings() {
  LongRangeSettings s;
  s.window = 1 << 20;
  s.minLength = 64;
  s.nearLimit = 16 << 10;
  s.anchorBits = 4;
  return s;
}

// sections[i] and blocks[i] describe the same block, and read() walks both with one index. The
// residual bytes live in blocks, so a Written must outlive the spans read() points into it.
struct Written {
  std::vector<std::string> sections;
  std::vector<BlockReferences> blocks;
  uint64_t copied = 0;
};

// The writer's side over an input cut into blocks of `block` bytes, each
// of membersPerBlock members, the matcher fed a block at a time with a
// horizon at each.
Written write(const std::vector<uint8_t>& input, size_t block, const LongRangeSettings& settings,
              size_t membersPerBlock = 1) {
  Written w;
  // One matcher serves all blocks. A new one for each block could not find a repeat whose source
  // lies in an earlier block.
  LongRangeMatcher matcher(settings);
  for (size_t at = 0; at < input.size(); at += block) {
    const size_t n = std::min(block, input.size() - at);
    std::vector<LongMatch> matches;
    // The mark comes before the block's bytes are fed, so it stands at the block's start. A source
    // before it counts as out of the coder's reach even at a short distance, as in the case
    // copying 60000 to 70000 over the block start at 65536.
    matcher.markHorizon();
    matcher.feed(input.data() + at, n, &matches);
    // Members share the block evenly and the last takes the remainder, so the lengths always add
    // up to n: 4096 bytes in 3 members give 1365, 1365 and 1366.
    std::vector<uint64_t> lengths(membersPerBlock, n / membersPerBlock);
    lengths.back() += n % membersPerBlock;
    BlockReferences refs;
    encodeBlockReferences(input.data() + at, n, lengths, at, settings.window, matches, &refs);
    for (const Reference& r : refs.section.references) w.copied += r.length;
    std::string section;
    refs.section.encodeTo(&section);
    w.sections.push_back(section);
    // The move comes last, because the count of copied bytes and the encoded section are both
    // taken from refs first.
    w.blocks.push_back(std::move(refs));
  }
  return w;
}

// The reader's side: every section read and judged, every block filled
// from one window, in pieces of `piece` bytes.
Status read(const Written& w, uint64_t window, size_t piece, std::vector<uint8_t>* out) {
  // The window is shared by all blocks and grows as they are filled, so blocks must be read in the
  // order they were written: a reference may reach back into any earlier block the window still
  // holds.
  OutputWindow history(window);
  for (size_t b = 0; b < w.blocks.size(); b++) {
    const std::string& bytes = w.sections[b];
    ReferenceSection section;
    size_t used = 0;
    Status s = section.decodeFrom(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &used);
    if (!s.ok()) return s;
    EXPECT_EQ(used, bytes.size());
    const BlockReferences& refs = w.blocks[b];
    // The section is judged against the residual lengths before anything is filled, so a section
    // that does not fit its residual ends the read without adding a byte of that block to out.
    s = section.judge(refs.residualLengths, section.realBytes());
    if (!s.ok()) return s;
    std::vector<ResidualSpan> spans;
    size_t at = 0;
    for (uint64_t length : refs.residualLengths) {
      // Each span is a view into the block's residual, which holds the members' residuals end to
      // end; `at` is where the next one begins.
      spans.push_back(ResidualSpan{refs.residual.data() + at, static_cast<size_t>(length)});
      at += static_cast<size_t>(length);
    }
    BlockFiller filler(section, spans, &history);
    while (filler.remaining() > 0) {
      // The last piece is cut to what remains: a block of 300000 bytes read in pieces of 777 takes
      // 386 full pieces and one of 78. An empty block never enters the loop and goes straight to
      // finish().
      std::vector<uint8_t> buffer(std::min<uint64_t>(piece, filler.remaining()));
      s = filler.fill(buffer.data(), buffer.size());
      if (!s.ok()) return s;
      out->insert(out->end(), buffer.begin(), buffer.end());
    }
    s = filler.finish();
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// Each case plants one repeat in noise and states whether the matcher should take it. Both
// outcomes must still read back exactly, since what is not referenced stays in the residual.
TEST(LongRange, RoundTripsAndFindsOnlyWhatTheCoderCannotSee) {
  struct Case {
    const char* what;
    size_t from, to, length;
    size_t block;
    bool found;
  };
  const Case cases[] = {
      {"far in one block", 1000, 200000, 20000, 1 << 20, true},
      {"near in one block: the coder's", 1000, 9000, 6000, 1 << 20, false},
      {"near, but across a block start", 60000, 70000, 8000, 65536, true},
      {"beyond the window", 1000, (1 << 20) + 5000, 20000, 4 << 20, false},
      {"shorter than the minimum", 1000, 200000, 40, 1 << 20, false},
      {"far, the input cut into many pieces", 1000, 200000, 50000, 4096, true},
      {"overlapping its source", 100000, 130000, 60000, 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At least 3000 bytes of noise follow the copy, so it never ends the input. In the case beyond
    // the window the distance is 1048576 + 4000, just over the window of 1048576.
    std::vector<uint8_t> input = randomBytes(std::max<size_t>(c.to + c.length + 3000, 300000), 7);
    // An overlapping repeat: a run of period to - from.
    for (size_t i = 0; i < c.length; i++) input[c.to + i] = input[c.from + i];
    Written w = write(input, c.block, smallSettings(), 3);
    if (c.found) {
      // The 200 bytes of slack cover the whole repeat, also when it is cut over many blocks: of
      // 50000 bytes at least 49800 must be copied.
      EXPECT_GE(w.copied, c.length - 200);
    } else {
      EXPECT_LT(w.copied, c.length / 4 + 1);
    }
    // The large piece takes a block of up to 1 MiB in one call. Pieces of 777 bytes stop inside
    // members and copies, so the filler has to carry its place from one call to the next.
    for (size_t piece : {size_t{1} << 20, size_t{777}}) {
      std::vector<uint8_t> back;
      ASSERT_TRUE(read(w, smallSettings().window, piece, &back).ok());
      EXPECT_EQ(back, input);
    }
  }
}

TEST(LongRange, ManyVersionsOfOneTextComeDownToOneAndTheirChanges) {
  std::vector<uint8_t> version = randomBytes(100000, 3);
  std::vector<uint8_t> input;
  for (int v = 0; v < 5; v++) {
    // The edits pile up, as version is never reset, so each version differs from the one before in
    // 20 bytes. The shift of 7 per version keeps an edit from undoing an earlier one, and the
    // highest index, 19 * 4999 + 4 * 7 = 95009, stays inside the 100000 bytes.
    for (int k = 0; k < 20; k++) version[static_cast<size_t>(k * 4999 + v * 7)] ^= 0x55;  // edits
    input.insert(input.end(), version.begin(), version.end());
  }
  LongRangeSettings s = smallSettings();
  s.nearLimit = 1000;  // each version is beyond the coder's reach
  // Blocks of 150000 do not line up with versions of 100000, so matches have to be split at block
  // starts as well as at edits.
  Written w = write(input, 150000, s, 2);
  uint64_t residual = 0;
  for (const auto& b : w.blocks) residual += b.residual.size();
  // One whole version may stay, plus 300 bytes for each of the 20 edits in the 4 later versions:
  // 124000 bytes out of 500000.
  EXPECT_LT(residual, 100000 + 4 * 20 * 300);
  std::vector<uint8_t> back;
  ASSERT_TRUE(read(w, s.window, 4096, &back).ok());
  EXPECT_EQ(back, input);
}

TEST(LongRange, InputWithoutRepeatsHasNoReferences) {
  const std::vector<uint8_t> input = randomBytes(500000, 11);
  Written w = write(input, 100000, smallSettings());
  for (const auto& b : w.blocks) {
    EXPECT_TRUE(b.section.references.empty());
    EXPECT_EQ(b.residual.size(), b.section.realBytes());
  }
}

TEST(LongRange, ReferencesAreWrittenOnlyWhereTheyPay) {
  struct Case {
    uint64_t copied;
    size_t sectionBytes;
    bool pays;
  };
  // Two conditions are pinned at their edges. At least 8192 bytes must be copied, so 8191 fails
  // even with a section of 50 bytes; and the section may take at most a 64th of them, so 64000
  // allows 1000 bytes and not 1001.
  const Case cases[] = {
      {8 << 10, 128, true}, {(8 << 10) - 1, 50, false}, {64000, 1000, true}, {64000, 1001, false},
  };
  for (const Case& c : cases) {
    BlockReferences b;
    // The copied bytes are split over two references, so the floor is met only by their sum: 8192
    // is 4096 twice.
    b.section.references = {Reference{0, c.copied / 2, 5000}, Reference{10, c.copied - c.copied / 2, 7000}};
    EXPECT_EQ(referencesPay(b, c.sectionBytes), c.pays) << c.copied << " " << c.sectionBytes;
  }
}

// A section written by hand: its members, residual and references.
struct Hand {
  ReferenceSection section;
  std::vector<uint64_t> residualLengths;
  std::string residual;
};

Hand overlapping() {
  // "ab" then 10 bytes copied from 2 back: "ababababab" + "ab", and "xyz"
  // as the rest of the residual: a member of 15 real bytes.
  Hand h;
  h.section.window = 1 << 16;
  h.section.blockStart = 0;
  const std::string real = "abababababababxyz";
  // The checksum covers the member's real bytes, as they are after filling, not the residual.
  h.section.members.push_back(
      RealMember{real.size(), Crc32::of(reinterpret_cast<const uint8_t*>(real.data()), real.size())});
  // Two literals, then 12 bytes from a distance of 2, then the 3 residual bytes left over make the
  // 17 real bytes. Only two source bytes exist when the copy starts, so it must read its own
  // output.
  h.section.references.push_back(Reference{2, 12, 2});
  h.residual = "abxyz";
  h.residualLengths = {5};
  return h;
}

// Takes a hand-made section through encoding, decoding, judging and filling, and returns the first
// failure. The whole residual is passed as one span, so it suits sections of one member. Without a
// window given, it fills into a new one that starts at position 0.
Status fillHand(const Hand& h, std::string* out, OutputWindow* window = nullptr) {
  std::string bytes;
  h.section.encodeTo(&bytes);
  ReferenceSection section;
  size_t used = 0;
  Status s = section.decodeFrom(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &used);
  if (!s.ok()) return s;
  s = section.judge(h.residualLengths, section.realBytes());
  if (!s.ok()) return s;
  OutputWindow own(section.window);
  BlockFiller filler(section,
                     {ResidualSpan{reinterpret_cast<const uint8_t*>(h.residual.data()), h.residual.size()}},
                     window != nullptr ? window : &own);
  out->assign(filler.remaining(), '\0');
  s = filler.fill(reinterpret_cast<uint8_t*>(out->data()), out->size());
  if (!s.ok()) return s;
  return filler.finish();
}

TEST(LongRange, CopyOverlappingItsOutput) {
  std::string out;
  ASSERT_TRUE(fillHand(overlapping(), &out).ok());
  EXPECT_EQ(out, "abababababababxyz");
}

TEST(LongRange, OutOfBoundsReferencesAreDamage) {
  struct Case {
    const char* what;
    void (*change)(Hand*);
  };
  // Each change breaks one thing in a section that is otherwise valid. With 2 literals and 3
  // residual bytes after the copy, only a length of 12 gives 17 real bytes: 13 gives 18 and 11
  // gives 16. A distance of 3 fails because only 2 bytes are out by then.
  const Case cases[] = {
      {"distance before the segment's start", [](Hand* h) { h->section.references[0].distance = 3; }},
      {"distance beyond the window", [](Hand* h) { h->section.references[0].distance = (1 << 16) + 1; }},
      {"literals beyond the residual", [](Hand* h) { h->section.references[0].literals = 6; }},
      {"copy longer than the block", [](Hand* h) { h->section.references[0].length = 13; }},
      {"copy shorter than the block", [](Hand* h) { h->section.references[0].length = 11; }},
      {"member longer than its bytes", [](Hand* h) { h->section.members[0].length = 18; }},
      {"residual longer than its member", [](Hand* h) { h->residualLengths = {18}; }},
      {"another member count", [](Hand* h) { h->residualLengths = {5, 0}; }},
      {"wrong real checksum", [](Hand* h) { h->section.members[0].crc ^= 1; }},
      {"the block elsewhere in the output", [](Hand* h) { h->section.blockStart = 100; }},
      {"no window", [](Hand* h) { h->section.window = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hand h = overlapping();
    c.change(&h);
    std::string out;
    Status s = fillHand(h, &out);
    // Any stage of fillHand may be the one to refuse; what is fixed is that the caller sees
    // corruption.
    EXPECT_EQ(s.code(), Status::Code::kCorruption) << s.message();
  }
}

TEST(LongRange, DamagedSectionBytesAreRefused) {
  Hand h = overlapping();
  std::string bytes;
  h.section.encodeTo(&bytes);
  for (size_t i = 0; i < bytes.size(); i++) {
    for (int bit : {0x01, 0x80}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(static_cast<uint8_t>(damaged[i]) ^ bit);
      ReferenceSection section;
      size_t used = 0;
      EXPECT_EQ(section.decodeFrom(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), &used)
                    .code(),
                Status::Code::kCorruption)
          << "byte " << i;
    }
  }
  // Every proper prefix must fail, the empty one included. Only failure is asked for here, not a
  // particular code.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    ReferenceSection section;
    size_t used = 0;
    EXPECT_FALSE(section.decodeFrom(reinterpret_cast<const uint8_t*>(bytes.data()), cut, &used).ok());
  }
}

TEST(LongRange, WindowRefusesLostAndForgottenOutput) {
  OutputWindow w(100);
  std::vector<uint8_t> a(80, 'a');
  w.append(a.data(), a.size());
  // Lost bytes still take up positions: the a's are at 0 to 79, the lost stretch at 80 to 109 and
  // the b's at 110 to 159. With the end at 160, a window of 100 reaches back to position 60.
  w.lose(30);  // a damaged block's output
  std::vector<uint8_t> b(50, 'b');
  w.append(b.data(), b.size());
  ASSERT_EQ(w.end(), 160u);
  uint8_t out[40];
  EXPECT_EQ(w.copy(10, out, 10).code(), Status::Code::kCorruption);  // beyond the window
  EXPECT_EQ(w.copy(75, out, 10).code(), Status::Code::kCorruption);  // into the lost bytes
  EXPECT_EQ(w.copy(150, out, 20).code(), Status::Code::kCorruption); // past the end
  // Position 60 is the oldest byte still held, and the 20 bytes end right before the lost stretch.
  ASSERT_TRUE(w.copy(60, out, 20).ok());
  EXPECT_EQ(std::string(out, out + 20), std::string(20, 'a'));
  ASSERT_TRUE(w.copy(115, out, 40).ok());
  EXPECT_EQ(std::string(out, out + 40), std::string(40, 'b'));

  // A piece longer than the window leaves its last window bytes.
  OutputWindow small(64);
  std::vector<uint8_t> piece(200);
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<uint8_t>(i);
  // Of positions 0 to 199 the last 64 remain, 136 to 199, so a copy from 140 succeeds and one from
  // 130 does not.
  small.append(piece.data(), piece.size());
  ASSERT_TRUE(small.copy(140, out, 40).ok());
  EXPECT_TRUE(std::equal(out, out + 40, piece.begin() + 140));
  EXPECT_EQ(small.copy(130, out, 10).code(), Status::Code::kCorruption);

  // A block whose copy reaches into the lost output is refused.
  Hand h = overlapping();
  // The block has to start where the window ends, at 160. After its two literals the output stands
  // at 162, so a distance of 60 reads from 102, inside the lost stretch of 80 to 109.
  h.section.blockStart = w.end();
  h.section.references[0].distance = 60;  // into the lost stretch
  h.section.members[0].crc = 0;
  std::string filled;
  EXPECT_EQ(fillHand(h, &filled, &w).code(), Status::Code::kCorruption);
}

TEST(LongRange, MemberFailingItsCheckIsLostAndTheOnesBeforeItKept) {
  // Two members of 6 real bytes each, all literals; the second's CRC wrong.
  ReferenceSection section;
  section.window = 1 << 10;
  const std::string real = "first!second";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(real.data());
  section.members = {RealMember{6, Crc32::of(p, 6)}, RealMember{6, Crc32::of(p + 6, 6) ^ 1}};
  OutputWindow window(1 << 10);
  // With no references, the residual spans are the members' real bytes themselves.
  BlockFiller filler(section, {ResidualSpan{p, 6}, ResidualSpan{p + 6, 6}}, &window);
  uint8_t out[12];
  ASSERT_TRUE(filler.fill(out, 4).ok());
  ASSERT_TRUE(filler.fill(out + 4, 4).ok());  // the first member checked, the second begun
  EXPECT_EQ(filler.checkedEnd(), 6u);
  // The last 4 bytes complete the second member, and only then can its checksum be compared. The 2
  // bytes of it handed out by the call before were still unchecked, which is why checkedEnd()
  // stayed at 6.
  EXPECT_EQ(filler.fill(out + 8, 4).code(), Status::Code::kCorruption);
  // Everything from the last checked byte on is withdrawn, so no later copy can draw on bytes that
  // failed their check. The copy of 2 from position 5 fails because its second byte is at 6.
  window.loseFrom(filler.checkedEnd());
  uint8_t copy[6];
  ASSERT_TRUE(window.copy(0, copy, 6).ok());
  EXPECT_EQ(std::string(copy, copy + 6), "first!");
  EXPECT_EQ(window.copy(5, copy, 2).code(), Status::Code::kCorruption);
}

TEST(LongRange, FlaggedFrameIsRefusedByThePlainFrameReader) {
  BlockFrame f;
  f.index = 3;
  f.archiveBytes = 1234;
  f.dataBytes = 99999;
  f.archiveCrc = 0xDEADBEEF;
  std::string bytes;
  ReferencesFrame::encodeTo(f, &bytes);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(FRAME_BYTES));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());

  BlockFrame plain;
  Status s = plain.decodeFrom(p, bytes.size());
  EXPECT_EQ(s.code(), Status::Code::kCorruption);
  // The message is pinned too, so that a reader without references reports a newer format and not
  // just damage.
  EXPECT_EQ(s.message(), "frame of a later format");

  BlockFrame back;
  bool flagged = false;
  ASSERT_TRUE(ReferencesFrame::decodeFrom(p, bytes.size(), &back, &flagged).ok());
  EXPECT_TRUE(flagged);
  EXPECT_EQ(back.index, 3u);
  EXPECT_EQ(back.archiveBytes, 1234u);
  EXPECT_EQ(back.dataBytes, 99999u);
  EXPECT_EQ(back.archiveCrc, 0xDEADBEEFu);

  std::string unflagged;
  // The same decoder must also take a frame without the flag and say so through `flagged`, which
  // still holds true from the call before.
  f.encodeTo(&unflagged);
  ASSERT_TRUE(ReferencesFrame::decodeFrom(reinterpret_cast<const uint8_t*>(unflagged.data()),
                                          unflagged.size(), &back, &flagged)
                  .ok());
  EXPECT_FALSE(flagged);

  for (size_t i = 0; i < bytes.size(); i++) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
    EXPECT_FALSE(ReferencesFrame::decodeFrom(reinterpret_cast<const uint8_t*>(damaged.data()),
                                             damaged.size(), &back, &flagged)
                     .ok())
        << "byte " << i;
  }
}

TEST(LongRange, SettingsFitTheMemoryGiven) {
  struct Case {
    int level;
    uint64_t budget, window, nearLimit;
  };
  const uint64_t MiB = 1 << 20;
  const Case cases[] = {
      {5, 1024 * MiB, 128 * MiB, 2 * MiB},  // the default window
      {8, 1024 * MiB, 128 * MiB, 32 * MiB},
      {0, 1024 * MiB, 128 * MiB, 64 << 10},
      {5, 100 * MiB, 64 * MiB, 2 * MiB},  // 64 MiB, its table of 16 and a piece of 20
      {5, 99 * MiB, 32 * MiB, 2 * MiB},
      {5, 30 * MiB, 8 * MiB, 2 * MiB},
      {5, 29 * MiB, 0, 2 * MiB},  // too little: the layer is off
  };
  for (const Case& c : cases) {
    // The third argument is the piece held beside the window, and it counts against the budget. At
    // 99 MiB the 64 MiB window, which needs 100, gives way to 32; at 29 MiB not even 8 fits, and
    // the window becomes 0.
    const LongRangeSettings s = LongRangeSettings::forLevel(c.level, c.budget, 20 * MiB);
    EXPECT_EQ(s.window, c.window) << c.budget;
    // The near limit follows from the level alone, and is expected even in the row where the
    // window is 0.
    EXPECT_EQ(s.nearLimit, c.nearLimit);
    if (s.window != 0) {
      EXPECT_LE(s.memoryBytes(20 * MiB), c.budget);
    }
  }
  // A window asked for that is no power of two.
  EXPECT_EQ(LongRangeSettings::forLevel(5, 1024 * MiB, 20 * MiB, 100 * MiB).window, 100 * MiB);
}

}  // namespace
}  // namespace kelvra
