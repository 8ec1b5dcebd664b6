// Block containers for tests, made by framing archives of the plain writer:
// members are packed into blocks as a container writer packs them (whole
// members up to the block size; a member larger than a block cut into
// parts, each alone in its block and marked with the member-part option),
// each block written as a plain archive, framed and ended. Tests damage the
// result through the block list it also returns.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/format.h"
#include "archive_edits.h"
#include "base/crc32.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace container_fixture {

inline std::shared_ptr<const Dictionary> dictionary() {
  static std::shared_ptr<const Dictionary> d = [] {
    std::shared_ptr<const Dictionary> loaded;
    Status s = Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &loaded);
    EXPECT_TRUE(s.ok()) << s.message();
    return loaded;
  }();
  return d;
}

struct Item {
  std::string name;
  std::string data;
};

inline const uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// A plain archive of the items; with `part`, its header line carries the
// member-part option.
inline std::string plainArchive(const std::vector<Item>& items, int level = 1,
                                const MemberPart* part = nullptr) {
  Options options;
  options.level = level;
  ArchiveWriter writer(options, dictionary());
  for (const Item& m : items) writer.addBuffer(m.name, m.data.data(), m.data.size());
  MemorySink sink;
  Status s = writer.write(sink);
  EXPECT_TRUE(s.ok()) << s.message();
  std::string a(sink.bytes.begin(), sink.bytes.end());
  if (part != nullptr) {
    HeaderLine option;
    option.hasPart = true;
    option.part = *part;
    std::string text;
    option.encodeTo(&text);  // magic, level, " -p...", CR LF
    const std::string p = text.substr(text.find(" -p"), text.size() - 2 - text.find(" -p"));
    a.insert(a.find("\r\n"), p);
    const std::vector<uint8_t> sealed =
        testing_support::resealed(std::vector<uint8_t>(a.begin(), a.end()));
    a.assign(sealed.begin(), sealed.end());
  }
  return a;
}

struct Block {
  std::string archive;  // the plain archive
  uint64_t dataBytes = 0;
};

// The blocks of a container of the items with blocks of blockSize bytes.
inline std::vector<Block> blocksOf(const std::vector<Item>& items, size_t blockSize,
                                   int level = 1) {
  std::vector<Block> out;
  std::vector<Item> pending;
  size_t pendingBytes = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    out.push_back(Block{plainArchive(pending, level), pendingBytes});
    pending.clear();
    pendingBytes = 0;
  };
  for (const Item& m : items) {
    if (m.data.size() > blockSize) {
      flush();
      const uint32_t whole = Crc32::of(bytesOf(m.data), m.data.size());
      for (size_t at = 0; at < m.data.size(); at += blockSize) {
        MemberPart part;
        part.offset = at;
        part.last = at + blockSize >= m.data.size();
        part.wholeCrc = part.last ? whole : 0;
        const std::string slice = m.data.substr(at, blockSize);
        out.push_back(Block{plainArchive({{m.name, slice}}, level, &part), slice.size()});
      }
      continue;
    }
    if (pendingBytes + m.data.size() > blockSize) flush();
    pending.push_back(m);
    pendingBytes += m.data.size();
  }
  flush();
  return out;
}

// A block's frame and archive, numbered `index`.
inline std::string framed(const Block& b, uint64_t index) {
  BlockFrame f;
  f.index = index;
  f.archiveBytes = b.archive.size();
  f.dataBytes = b.dataBytes;
  f.archiveCrc = Crc32::of(bytesOf(b.archive), b.archive.size());
  std::string out;
  f.encodeTo(&out);
  return out + b.archive;
}

inline std::string endFrame(const std::vector<Block>& blocks) {
  EndFrame e;
  for (const Block& b : blocks) {
    e.blockCount++;
    e.archiveBytes += b.archive.size();
    e.dataBytes += b.dataBytes;
  }
  std::string out;
  e.encodeTo(&out);
  return out;
}

// One segment: every block framed in order, then the end frame.
inline std::string container(const std::vector<Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); i++) out += framed(blocks[i], i);
  return out + endFrame(blocks);
}

}  // namespace container_fixture
}  // namespace kelvra
