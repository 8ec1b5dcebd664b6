// Writes the seed corpora of the fuzz targets: small archives made by this
// build's library, and small inputs for the round-trip and word-list
// targets. Run it again (both variants) after a change to the archive
// format, from the source folder:
//   fuzz_seed_corpus_cc tests/fuzz/corpus && fuzz_seed_corpus_plain tests/fuzz/corpus
// The cc build writes every folder but archive_extract_fuzz_plain/, which
// the plain build writes.
#include <kelvra/kelvra.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<const kelvra::Dictionary> dictionary;
std::filesystem::path root;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

void save(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(root / folder);
  std::ofstream out(root / folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
    std::exit(1);
  }
}

const std::string kProse =
    "The harbour was quiet that morning. A thin mist lay over the water, and\n"
    "the boats rocked at their moorings while the gulls waited on the posts.\n"
    "\"It will clear by noon,\" said the old Keeper, looking at the SKY.\n";

const std::string kCrlf =
    "Nobody spoke; the fishermen had gone out before dawn,\r\n"
    "and those who stayed behind were mending nets in the shed.\r\n";

// Code-like bytes: relative calls and jumps among a few routines.
Bytes codeLike(size_t n) {
  Bytes b(n);
  uint32_t state = 7;
  for (size_t i = 0; i < n; i++) {
    state = state * 1664525u + 1013904223u;
    b[i] = static_cast<uint8_t>((state >> 24) % 0xE0);
  }
  for (size_t at = 16; at + 5 < n; at += 19) {
    b[at] = (at % 3 == 0) ? 0xE9 : 0xE8;
    const uint32_t target = static_cast<uint32_t>((at % 2 ? 100 : 400) - at);
    for (size_t k = 0; k < 4; k++) b[at + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
  }
  return b;
}

Bytes noise(size_t n, uint32_t state) {
  Bytes b(n);
  for (auto& x : b) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<uint8_t>(state >> 24);
  }
  return b;
}

// An archive of the members, checked to extract back unchanged.
Bytes archive(const kelvra::Options& options, const std::vector<Bytes>& members) {
  kelvra::ArchiveWriter writer(options, dictionary);
  for (size_t i = 0; i < members.size(); i++) {
    writer.addBuffer("m" + std::to_string(i) + ".dat", members[i].data(), members[i].size());
  }
  kelvra::MemorySink sink;
  kelvra::Status s = writer.write(sink);
  kelvra::ArchiveReader reader(dictionary);
  std::unique_ptr<kelvra::Source> source =
      kelvra::memorySource(sink.bytes.data(), sink.bytes.size());
  if (s.ok()) s = reader.open(*source);
  for (size_t i = 0; s.ok() && i < reader.members().size(); i++) {
    kelvra::MemorySink out;
    s = reader.extractNext(&out);
    if (s.ok() && out.bytes.size() != static_cast<size_t>(reader.members()[i].length)) {
      s = kelvra::Status::corruption("a member came back at another length");
    }
  }
  if (!s.ok()) {
    std::fprintf(stderr, "seed archive: %s\n", s.message().c_str());
    std::exit(1);
  }
  return sink.bytes;
}

kelvra::Options options(int level, bool x86 = false, int w = -1, int i = -1, int j = -1) {
  kelvra::Options o;
  o.level = level;
  o.x86 = x86;
  o.refineBalance = w;
  o.rateI = i;
  o.rateJ = j;
  return o;
}

void extractionSeeds(const std::string& folder) {
  save(folder, "prose_level0", archive(options(0), {bytesOf(kProse)}));
  save(folder, "crlf_level2_w_i_j", archive(options(2, false, 12, 3, 7), {bytesOf(kCrlf)}));
  save(folder, "text_and_noise_level1", archive(options(1), {bytesOf(kProse), noise(200, 3)}));
  save(folder, "code_x86_level1", archive(options(1, true), {codeLike(600)}));
  save(folder, "empty_and_one_byte_level0", archive(options(0), {Bytes{}, Bytes{'A'}}));
  // Level 5 in the header: the target lowers it to 2.
  save(folder, "crlf_level5", archive(options(5), {bytesOf(kCrlf)}));
  // Block containers: whole members in blocks of 400 bytes, a member split
  // over three blocks, an empty one; and two containers joined end to end.
  kelvra::Options blocks = options(1);
  blocks.blockSize = 400;
  blocks.threads = 2;
  const Bytes container =
      archive(blocks, {bytesOf(kProse), noise(900, 5), Bytes{}, bytesOf(kCrlf)});
  save(folder, "container_split_level1", container);
  Bytes joined = archive(blocks, {bytesOf(kCrlf), bytesOf(kCrlf)});
  joined.insert(joined.end(), container.begin(), container.end());
  save(folder, "containers_joined_level1", joined);
}

// Round-trip inputs: three option bytes (see archive_roundtrip_fuzz.cpp),
// then the data.
void roundTripSeeds(const std::string& folder) {
  auto input = [](std::initializer_list<uint8_t> control, const Bytes& data) {
    Bytes b(control);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  save(folder, "prose_level0", input({0x00, 0, 0}, bytesOf(kProse)));
  save(folder, "code_x86_level1", input({0x03, 0, 0}, codeLike(500)));
  save(folder, "crlf_w_i_j_level1", input({0x31, 20, 3 + 11 * 9}, bytesOf(kCrlf)));
  Bytes mixed = bytesOf(kProse);
  Bytes code = codeLike(300);
  mixed.insert(mixed.end(), code.begin(), code.end());
  save(folder, "text_and_code_three_members", input({0x0B, 0, 0}, mixed));
  save(folder, "two_threads_four_members", input({0x4D, 0, 0}, mixed));
  save(folder, "two_threads_x86", input({0x42, 0, 0}, codeLike(500)));
  save(folder, "three_threads_prose", input({0x81, 0, 0}, bytesOf(kProse)));
  save(folder, "four_threads_four_members", input({0xCD, 0, 0}, mixed));
}

// Word lists; each is also the text the target packs with it.
void wordListSeeds(const std::string& folder) {
  save(folder, "words_lf",
       bytesOf("the\nharbour\nquiet\nmorning\nmist\nwater\nboats\nmoorings\n"
               "the harbour was quiet that morning\n"));
  save(folder, "words_crlf", bytesOf("nobody\r\nspoke\r\nfishermen\r\ndawn\r\n" + kCrlf));
  std::string longToken(300, 'x');
  save(folder, "long_token_and_blanks",
       bytesOf("alpha beta\tgamma\n\n\n" + longToken + "\nalphabetical\n"));
  Bytes high = bytesOf("caf\xc3\xa9\nna\xc3\xafve\n\xff\xfe\n");
  save(folder, "high_bytes", high);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  root = argv[1];
  kelvra::Status s = kelvra::Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &dictionary);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  if (std::string(kelvra::variantName()) == "KelvraCC") {
    extractionSeeds("archive_extract_fuzz");
    roundTripSeeds("archive_roundtrip_fuzz");
    wordListSeeds("dictionary_load_fuzz");
  } else {
    extractionSeeds("archive_extract_fuzz_plain");
  }
  return 0;
}
