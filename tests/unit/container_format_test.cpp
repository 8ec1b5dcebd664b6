// The block container's frames: written and read back, every damage to a
// frame refused, and what a scan of a container makes of damage, cuts,
// missing, repeated and swapped blocks, and containers joined end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/container_scan.h"
#include "archive/format/format.h"
#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/crc32.h"

namespace kelvra {
namespace {

// Builds small containers in memory from fake blocks, with no real archive decoded, and checks the
// frame codecs, the container scan and the header line's part option against them. segment() lays
// down a frame and a fake archive for each size and closes with an end frame whose totals it adds
// up on the way. scan() runs the index over such bytes, and the damage tests cut, reorder or flip
// the same bytes before scanning them. Frames and header lines are also encoded and decoded
// directly, without a container around them.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A stand-in block: any bytes of at least an empty archive's size serve the
// scan, which never decodes a block.
std::string fakeArchive(size_t n, char fill) {
  std::string a = kArchiveMagic;
  // Keeps the magic in front and pads with fill up to n bytes; an n below the magic's length would
  // cut the magic itself.
  a.resize(n, fill);
  return a;
}

// A segment of blocks of these sizes, numbered from 0, with its end frame.
std::string segment(const std::vector<size_t>& sizes, std::vector<std::string>* blocks = nullptr) {
  std::string out;
  EndFrame end;
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string archive = fakeArchive(sizes[i], static_cast<char>('a' + i));
    BlockFrame f;
    // Numbering starts at 0 on each call, so two joined segments look like two containers, not one
    // longer run.
    f.index = i;
    f.archiveBytes = archive.size();
    f.dataBytes = 1000 * (i + 1);
    f.archiveCrc = Crc32::of(bytesOf(archive), archive.size());
    std::string framed;
    f.encodeTo(&framed);
    framed += archive;
    // Each entry is a frame with its archive, so a test can drop, swap or repeat whole blocks; the
    // end frame is not among them.
    if (blocks) blocks->push_back(framed);
    out += framed;
    end.blockCount++;
    // The total counts archive bytes without the frames: sizes 40, 70 and 50 give 160, with 6000
    // data bytes.
    end.archiveBytes += f.archiveBytes;
    end.dataBytes += f.dataBytes;
  }
  end.encodeTo(&out);
  return out;
}

ContainerIndex scan(const std::string& bytes) {
  MemorySource source(bytesOf(bytes), bytes.size());
  ContainerIndex index;
  // The scan succeeds even on damaged bytes, because damage is reported in index.problems and not
  // in the status. A test for damage must therefore look there.
  EXPECT_TRUE(index.decodeFrom(source, static_cast<int64_t>(bytes.size())).ok());
  return index;
}

TEST(BlockFrame, ReadsBackAndEveryDamagedByteIsRefused) {
  BlockFrame f;
  f.index = 7;
  f.archiveBytes = 123456789;
  f.dataBytes = 4u << 20;
  f.archiveCrc = 0xdeadbeef;
  std::string bytes;
  f.encodeTo(&bytes);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(FRAME_BYTES));
  EXPECT_EQ(frameKindAt(bytesOf(bytes), bytes.size()), FrameKind::kBlock);
  BlockFrame back;
  ASSERT_TRUE(back.decodeFrom(bytesOf(bytes), bytes.size()).ok());
  EXPECT_EQ(back.index, 7u);
  EXPECT_EQ(back.archiveBytes, 123456789u);
  EXPECT_EQ(back.dataBytes, 4u << 20);
  EXPECT_EQ(back.archiveCrc, 0xdeadbeefu);
  EndFrame asEnd;
  // The two kinds of frame must not be read as each other, even when the bytes are sound.
  EXPECT_FALSE(asEnd.decodeFrom(bytesOf(bytes), bytes.size()).ok());
  // Flips one bit at a time over the whole frame, magic and checksums included, so no field can
  // change unnoticed.
  for (size_t i = 0; i < bytes.size(); i++) {
    for (int bit = 0; bit < 8; bit++) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
      EXPECT_FALSE(back.decodeFrom(bytesOf(damaged), damaged.size()).ok()) << i << ":" << bit;
    }
  }
  EXPECT_FALSE(back.decodeFrom(bytesOf(bytes), bytes.size() - 1).ok());
}

TEST(BlockFrame, PlainReadersRefuseIt) {
  std::string bytes;
  BlockFrame{}.encodeTo(&bytes);
  // The plain reader compares the whole magic.
  EXPECT_NE(bytes.compare(0, kArchiveMagicLength, kArchiveMagic), 0);
  std::string plain = std::string(kArchiveMagic) + " -5\r\n";
  EXPECT_EQ(frameKindAt(bytesOf(plain), plain.size()), FrameKind::kNone);
}

TEST(EndFrame, ReadsBack) {
  EndFrame e;
  e.blockCount = 3;
  e.archiveBytes = 999;
  // Needs more than 32 bits, so a narrowed field would not read back.
  e.dataBytes = 1ull << 40;
  std::string bytes;
  e.encodeTo(&bytes);
  EXPECT_EQ(frameKindAt(bytesOf(bytes), bytes.size()), FrameKind::kEnd);
  EndFrame back;
  ASSERT_TRUE(back.decodeFrom(bytesOf(bytes), bytes.size()).ok());
  EXPECT_EQ(back.blockCount, 3u);
  EXPECT_EQ(back.archiveBytes, 999u);
  EXPECT_EQ(back.dataBytes, 1ull << 40);
}

TEST(ContainerIndex, FindsEveryBlockOfJoinedContainers) {
  const std::string joined = segment({40, 70, 50}) + segment({60});
  ContainerIndex index = scan(joined);
  EXPECT_TRUE(index.problems.empty());
  ASSERT_EQ(index.blocks.size(), 4u);
  EXPECT_EQ(index.segments, 2u);
  // The fourth block is the first of the second container: segments count on from 0 while the
  // frame's own index starts again at 0.
  EXPECT_EQ(index.blocks[3].segment, 1u);
  EXPECT_EQ(index.blocks[3].frame.index, 0u);
  EXPECT_EQ(index.blocks[1].archiveOffset, index.blocks[1].frameOffset + FRAME_BYTES);
  EXPECT_EQ(index.dataBytes, 1000u + 2000 + 3000 + 1000);
}

// Each damage leaves a problem; the sound blocks are still found.
TEST(ContainerIndex, ReportsDamageAndFindsTheBlocksAfterIt) {
  std::vector<std::string> blocks;
  const std::string whole = segment({40, 70, 50}, &blocks);
  std::string end;
  // Equals the end frame segment() writes for these three blocks, so only the blocks before it are
  // wrong in the cases that use it.
  EndFrame e;
  e.blockCount = 3;
  e.archiveBytes = 160;
  e.dataBytes = 6000;
  e.encodeTo(&end);
  struct Case {
    const char* what;
    std::string bytes;
    size_t blocksFound;
  };
  std::string frameHit = whole;
  frameHit[blocks[0].size() + 20] ^= 0x10;  // the second block's frame
  // The count is of frames found, not of distinct blocks: a repeated block counts twice and gives
  // 4, while a damaged frame hides only its own block and gives 2.
  const Case cases[] = {
      {"cut at a block boundary", blocks[0] + blocks[1], 2},
      {"cut inside a block", whole.substr(0, blocks[0].size() + 30), 1},
      {"cut inside the end frame", whole.substr(0, whole.size() - 3), 3},
      {"a block removed", blocks[0] + blocks[2] + end, 2},
      {"two blocks swapped", blocks[1] + blocks[0] + blocks[2] + end, 3},
      {"a block repeated", blocks[0] + blocks[0] + blocks[1] + blocks[2] + end, 4},
      {"a damaged frame", frameHit, 2},
      {"bytes after the end", whole + "xyz", 3},
  };
  for (const Case& c : cases) {
    ContainerIndex index = scan(c.bytes);
    EXPECT_FALSE(index.problems.empty()) << c.what;
    EXPECT_EQ(index.blocks.size(), c.blocksFound) << c.what;
  }
}

TEST(HeaderLine, MemberPartsReadBack) {
  for (bool last : {false, true}) {
    HeaderLine h;
    h.hasPart = true;
    // An offset above 32 bits, as a part far into a large member would have.
    h.part.offset = 0x123456789aull;
    h.part.last = last;
    h.part.wholeCrc = last ? 0x0badf00du : 0;
    std::string line;
    h.encodeTo(&line);
    HeaderLine back;
    // encodeTo ends the line with two characters that decodeFrom is not given here.
    back.decodeFrom(line.substr(0, line.size() - 2));
    ASSERT_TRUE(back.hasPart);
    EXPECT_FALSE(back.partMalformed);
    EXPECT_EQ(back.part.offset, h.part.offset);
    EXPECT_EQ(back.part.last, last);
    EXPECT_EQ(back.part.wholeCrc, h.part.wholeCrc);
    EXPECT_EQ(back.memLevel, 5);  // the plain options are untouched
  }
  // A part option cut short still counts as present, so it can't pass for a plain header without
  // one.
  HeaderLine cut;
  cut.decodeFrom(std::string(kArchiveMagic) + " -5 -p00001");
  EXPECT_TRUE(cut.hasPart);
  EXPECT_TRUE(cut.partMalformed);
}

// A block's part option against its listing: only a whole option on the
// block's only member makes it a part; anything else but no option at all
// is damage.
TEST(HeaderLine, MemberPartFitsOnlyALoneMember) {
  const std::string magic = kArchiveMagic;
  struct Case {
    const char* what;
    std::string line;
    size_t members;
    bool fits;
    bool part;
  } const cases[] = {
      {"no option, one member", magic + " -5", 1, true, false},
      {"no option, two members", magic + " -5", 2, true, false},
      {"a part on its own", magic + " -5 -p00000000000010000", 1, true, true},
      {"a part beside another member", magic + " -5 -p00000000000010000", 2, false, false},
      {"a part with no member", magic + " -5 -p00000000000010000", 0, false, false},
      {"a part cut short", magic + " -5 -p00001", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderLine h;
    h.decodeFrom(c.line);
    EXPECT_EQ(h.partFits(c.members), c.fits);
    // The members are default-made, so their number is what differs between the cases; a misfit
    // must come back as a non-empty reason.
    if (!c.fits) {
      EXPECT_NE(judgeBlockListing(0, h, std::vector<Member>(c.members)), "");
      continue;
    }
    // Fitting does not mean being a part: a header without the option fits one member or two, yet
    // blockPart() is null.
    EXPECT_EQ(h.blockPart() != nullptr, c.part);
    if (c.part) {
      // The last of the option's 17 digits is not part of the offset: 00000000000010000 gives
      // 0x1000, not 0x10000.
      EXPECT_EQ(h.blockPart()->offset, 0x1000u);
    }
  }
}

}  // namespace
}  // namespace kelvra
