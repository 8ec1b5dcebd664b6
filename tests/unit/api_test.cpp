// The library through its public header only: archives made and read in
// memory, coders in parallel threads, and failures that come back as
// statuses while the process goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_edits.h"
#include "cli/status_report.h"
#include "kelvra/kelvra.h"
#include "test_random.h"

namespace kelvra {
namespace {

// The static local is built once even if two threads arrive together, so the tests and their
// threads share a single loaded list. The lambda uses EXPECT because an ASSERT can only return
// from a void function.
std::shared_ptr<const Dictionary> shippedDictionary() {
  static std::shared_ptr<const Dictionary> dictionary = [] {
    std::shared_ptr<const Dictionary> d;
    Status s = Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &d);
    EXPECT_TRUE(s.ok()) << s.message();
    return d;
  }();
  return dictionary;
}

using Bytes = std::vector<uint8_t>;

// Builds exactly n bytes that depend on n and seed alone, so a test can call it again with the
// same arguments and get the same text.
Bytes englishText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "harbour", "master", "said", "that",    "ships",  "were",      "late", "Tuesday",
      "because", "of",      "fog",    "and",  "a",       "strong", "northerly", "wind", "While",
      "cargo",   "waited",  "on",     "quay", "sailors", "drank",  "tea"};
  // The product wraps in 32 bits, and as the multiplier is odd, different seeds give different
  // starting states. Adding 1 makes seed 0 start at 1, since a xorshift generator never leaves the
  // state zero.
  Xorshift32 rng{seed * 2654435761u + 1};
  std::string text;
  while (text.size() < n) {
    text += kWords[rng.next() % (sizeof(kWords) / sizeof(kWords[0]))];
    const uint32_t r = rng.next() % 20;
    // Of 20 equally likely values, one ends a line, one gives a comma and the other 18 give a
    // plain space.
    text += r == 0 ? ".\n" : (r == 1 ? ", " : " ");
  }
  // The loop stops at or past n, so this may cut the last word or separator short.
  text.resize(n);
  return Bytes(text.begin(), text.end());
}

Bytes randomBytes(size_t n, uint32_t seed) {
  Xorshift32 rng{seed * 2654435761u + 1};
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next());
  return b;
}

// Code-like bytes: short instructions with many relative calls and jumps.
Bytes x86Like(size_t n, uint32_t seed) {
  Xorshift32 rng{seed * 2654435761u + 1};
  Bytes b;
  while (b.size() < n) {
    const uint32_t r = rng.next();
    // About one step in four emits a five-byte branch. Within those, r % 8 is either 0, giving
    // 0xE8, or 4, giving 0xE9.
    if (r % 4 == 0) {
      b.push_back(r % 8 == 0 ? 0xE8 : 0xE9);
      // The operand lies in -2048..2047 and is stored low byte first, as x86 does: -2 becomes FE
      // FF FF FF.
      const int32_t target = static_cast<int32_t>(rng.next() % 4096) - 2048;
      for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(target >> (8 * i)));
    } else {
      // Single bytes from 0x41 to 0x5F, so filler is never mistaken for one of the two branch
      // opcodes above.
      b.push_back(static_cast<uint8_t>(0x40 + r % 32));
    }
  }
  // A branch adds five bytes at once and can overshoot n by up to four, in which case its operand
  // is cut off here.
  b.resize(n);
  return b;
}

struct NamedBytes {
  std::string name;
  Bytes bytes;
};

// Failures are recorded with EXPECT and the bytes are returned regardless, so a caller gets
// whatever reached the sink. The size the writer reports is checked on every call, which covers
// each test that packs through here.
Bytes pack(const Options& options, const std::vector<NamedBytes>& members,
           Listener* listener = nullptr) {
  ArchiveWriter writer(options, shippedDictionary());
  for (const NamedBytes& m : members) {
    Status s = writer.addBuffer(m.name, m.bytes.data(), m.bytes.size());
    EXPECT_TRUE(s.ok()) << s.message();
  }
  MemorySink sink;
  Status s = writer.write(sink, listener);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(writer.archiveBytes(), static_cast<int64_t>(sink.bytes.size()));
  return sink.bytes;
}

// Every member of the archive, in archive order, or the first failure.
Status unpack(const Bytes& archive, std::vector<NamedBytes>* out) {
  // The source has to stay alive until the last extractNext, not just for open. If open fails, out
  // is left as it was; if a later member fails, out holds the members read before it.
  ArchiveReader reader(shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  Status s = reader.open(*source);
  if (!s.ok()) return s;
  out->clear();
  for (const Member& m : reader.members()) {
    MemorySink sink;
    // extractNext takes no name: it moves through the archive in the order of members(), which is
    // what lets m.name be paired with these bytes.
    s = reader.extractNext(&sink);
    if (!s.ok()) return s;
    out->push_back({m.name, sink.bytes});
  }
  return Status::OK();
}

// The members come back in archive order, which puts text before binary
// data: compare as a set of names.
void expectSameMembers(const std::vector<NamedBytes>& in, const std::vector<NamedBytes>& out) {
  // Equal counts and a match for every input name together rule out extra members, provided the
  // input names are distinct. This ASSERT leaves only the helper; the calling test carries on.
  ASSERT_EQ(in.size(), out.size());
  for (const NamedBytes& m : in) {
    bool found = false;
    for (const NamedBytes& o : out) {
      if (o.name == m.name) {
        EXPECT_EQ(o.bytes, m.bytes) << m.name;
        found = true;
      }
    }
    EXPECT_TRUE(found) << m.name;
  }
}

struct RoundTripCase {
  const char* what;
  Options options;
  std::vector<NamedBytes> members;
};

// Two tests use these cases, one for the round trip and one for the thread counts, so a case added
// here is run by both. The inputs come from fixed seeds and repeat exactly from run to run.
std::vector<RoundTripCase> roundTripCases() {
  Options level0;
  level0.level = 0;
  Options x86;
  x86.level = 1;
  x86.x86 = true;
  Options tuned;
  tuned.level = 0;
  tuned.refineBalance = 20;
  tuned.rateI = 3;
  tuned.rateJ = 12;
  return {
      {"text", level0, {{"notes.txt", englishText(20000, 1)}}},
      {"binary", level0, {{"noise.bin", randomBytes(5000, 2)}}},
      {"x86 filtered code", x86, {{"prog.exe", x86Like(30000, 3)}}},
      {"several kinds and an empty member",
       level0,
       {{"a.txt", englishText(3000, 4)},
        {"empty", {}},
        {"b.bin", randomBytes(700, 5)},
        {"c.txt", englishText(9000, 6)}}},
      {"tuning options", tuned, {{"t.txt", englishText(4000, 7)}, {"u.bin", randomBytes(900, 8)}}},
  };
}

TEST(Api, InMemoryRoundTrips) {
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(c.what);
    Bytes archive = pack(c.options, c.members);
    std::vector<NamedBytes> out;
    Status s = unpack(archive, &out);
    ASSERT_TRUE(s.ok()) << s.message();
    expectSameMembers(c.members, out);
  }
}

// The number of threads is not part of the format: every count writes the
// archive one thread writes.
TEST(Api, ThreadsWriteTheSameArchive) {
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(c.what);
    const Bytes one = pack(c.options, c.members);
    // Only threads changes between the runs, so a difference in the bytes can come from nothing
    // else. The value 0 is held to the same result as the explicit counts.
    for (int threads : {2, 3, 4, 0}) {
      SCOPED_TRACE(threads);
      Options o = c.options;
      o.threads = threads;
      EXPECT_EQ(pack(o, c.members), one);
    }
  }
}

TEST(Api, HeaderCarriesTheOptions) {
  Options o;
  o.level = 2;
  o.x86 = true;
  o.refineBalance = 7;
  Bytes archive = pack(o, {{"f", englishText(100, 9)}});
  ArchiveReader reader(shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  ASSERT_TRUE(reader.open(*source).ok());
  EXPECT_EQ(reader.options().level, 2);
  EXPECT_TRUE(reader.options().x86);
  EXPECT_EQ(reader.options().refineBalance, 7);
  // rateI was not set above, so this checks that an option left alone reads back as -1 and not as
  // some value in range.
  EXPECT_EQ(reader.options().rateI, -1);
  ASSERT_EQ(reader.members().size(), 1u);
  EXPECT_EQ(reader.members()[0].length, 100);
}

TEST(Api, CodersInParallelThreadsMatchOneAlone) {
  Options o;
  o.level = 0;
  const std::vector<NamedBytes> a = {{"a.txt", englishText(15000, 10)},
                                     {"a.bin", randomBytes(2000, 11)}};
  const std::vector<NamedBytes> b = {{"b.txt", englishText(12000, 12)}};
  // Both archives are made before the threads start: they are the expected results and also the
  // input each thread unpacks.
  const Bytes aloneA = pack(o, a);
  const Bytes aloneB = pack(o, b);

  Bytes threadA, threadB;
  std::vector<NamedBytes> backA, backB;
  Status statusA, statusB;
  // The work is crossed: while one thread packs a it later reads b's archive, and the other does
  // the reverse, so writers and readers can overlap on the shared word list. Each result variable
  // is written by one thread only and read after the joins, so no lock is needed.
  std::thread ta([&] {
    threadA = pack(o, a);
    statusA = unpack(aloneB, &backB);
  });
  std::thread tb([&] {
    threadB = pack(o, b);
    statusB = unpack(aloneA, &backA);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(threadA, aloneA);
  EXPECT_EQ(threadB, aloneB);
  ASSERT_TRUE(statusA.ok()) << statusA.message();
  ASSERT_TRUE(statusB.ok()) << statusB.message();
  expectSameMembers(a, backA);
  expectSameMembers(b, backB);
}

// The archive with the header's check options removed, as a writer of the
// plain format would have made it.
Bytes withoutChecks(const Bytes& archive) { return testing_support::plainFormatOf(archive); }

// The member list's length of the only member, as text in the archive.
size_t lengthFieldOffset(const Bytes& archive) {
  const std::string text(archive.begin(), archive.end());
  // The length's first digit follows the first CR LF, so for a member of 4000 bytes this points at
  // the '4'. The archive must contain a CR LF: without one, npos + 2 wraps round to 1.
  return text.find("\r\n") + 2;
}

// Reader options outside their range are refused, not clamped.
TEST(Api, NegativeReaderWorkersAreRefused) {
  Options o;
  o.level = 0;
  const Bytes good = pack(o, {{"f.txt", englishText(400, 3)}});
  std::unique_ptr<Source> source = memorySource(good.data(), good.size());
  // The archive itself is good, so the -1 alone causes the refusal. The constructors return no
  // status, which is why the error is looked for at the first open or write.
  ArchiveReader reader(shippedDictionary(), ReaderOptions{0, -1});
  EXPECT_EQ(reader.open(*source).code(), Status::Code::kInvalidArgument);
  MemorySink sink;
  StreamReader stream(shippedDictionary(), sink, "(input)", nullptr, ReaderOptions{0, -1});
  EXPECT_EQ(stream.write(good.data(), good.size()).code(), Status::Code::kInvalidArgument);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(Api, DamagedArchivesComeBackAsStatuses) {
  Options o;
  o.level = 0;
  const Bytes good = pack(o, {{"f.txt", englishText(4000, 13)}});
  // Each case pins both the library's code and the exit status the command line derives from it:
  // kCorruption maps to 2, kNotArchive and kMalformed to 1.
  struct Case {
    const char* what;
    Bytes archive;
    Status::Code code;
    int exitStatus;
  };
  std::vector<Case> cases;
  {
    Bytes b = good;
    b[0] = 'X';
    cases.push_back({"not an archive", b, Status::Code::kNotArchive, 1});
  }
  {
    // 4000 becomes 9000: the member list no longer matches its check record.
    Bytes b = good;
    b[lengthFieldOffset(b)] = '9';
    cases.push_back({"a member list changed", b, Status::Code::kCorruption, 2});
  }
  {
    // The same without the checks: the decoder runs far past the coded data.
    Bytes b = withoutChecks(good);
    b[lengthFieldOffset(b)] = '9';
    cases.push_back({"a member longer than its coded data", b, Status::Code::kCorruption, 2});
  }
  {
    // One bit of the coded data: the member's checksum catches it.
    Bytes b = good;
    // Forty bytes from the end is well clear of the last four, which hold the side-stream length
    // that a later case changes.
    b[b.size() - 40] ^= 0x10;
    cases.push_back({"a coded byte changed", b, Status::Code::kCorruption, 2});
  }
  {
    Bytes b = good;
    b.resize(3);
    cases.push_back({"cut short", b, Status::Code::kNotArchive, 1});
  }
  {
    // A side stream that would have to begin before the file does.
    Bytes b = good;
    // In a file of 1000 bytes this claims a stream of 998, while only 996 bytes come before the
    // four-byte length field. It is stored low byte first, as E6 03 00 00.
    const uint32_t n = static_cast<uint32_t>(b.size() - 2);
    for (size_t i = 0; i < 4; i++) b[b.size() - 4 + i] = static_cast<uint8_t>(n >> (8 * i));
    cases.push_back({"side-stream length", b, Status::Code::kCorruption, 2});
    // The same in an archive without a check record.
    b = withoutChecks(good);
    // Computed afresh because removing the check options changes the archive's size. The same edit
    // now has to be caught by the length itself, hence kMalformed in place of kCorruption.
    const uint32_t m = static_cast<uint32_t>(b.size() - 2);
    for (size_t i = 0; i < 4; i++) b[b.size() - 4 + i] = static_cast<uint8_t>(m >> (8 * i));
    cases.push_back({"side-stream length, no record", b, Status::Code::kMalformed, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NamedBytes> out;
    Status s = unpack(c.archive, &out);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), c.code) << s.message();
    EXPECT_EQ(exitStatusOf(s.code()), c.exitStatus) << s.message();
    EXPECT_FALSE(s.message().empty());
  }
  // The process goes on: a good archive still reads back.
  std::vector<NamedBytes> out;
  // Uses the same shared word list as the failed reads, so it would show if one of them had left
  // that list damaged.
  EXPECT_TRUE(unpack(good, &out).ok());
}

TEST(Api, MissingDictionaryIsAStatus) {
  std::shared_ptr<const Dictionary> d;
  Status s = Dictionary::load("/nonexistent/kelvra.dic", &d);
  EXPECT_EQ(s.code(), Status::Code::kNotFound);
  // The whole text is compared, including the system's own wording for a missing file, so a change
  // to the message must be made here too.
  EXPECT_EQ(s.message(),
            "Can't open dictionary /nonexistent/kelvra.dic: No such file or directory");
  EXPECT_EQ(exitStatusOf(s.code()), 1);
  EXPECT_EQ(d, nullptr);
}

// With no list named, the one beside the binary is loaded, else the
// installed one; a list that cannot be loaded names every place looked in.
TEST(Api, WordListPlacesAreLookedInInOrder) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::path(::testing::TempDir()) / ("kelvra_places_" + std::to_string(getpid()));
  const std::string bin = (root / "bin").string();
  const std::string beside = bin + "/kelvra.dic";
  const std::string installed = bin + "/../share/kelvra/kelvra.dic";
  const WordListPlaces places(bin);
  EXPECT_EQ(places.places(), (std::vector<std::string>{beside, installed}));
  EXPECT_EQ(WordListPlaces(bin + "/").places(), places.places());

  enum class Form { kNone, kList, kFolder };
  const struct {
    const char* what;
    Form beside, installed;
    std::string chosen, error;  // error: empty when the list loads
  } cases[] = {
      {"neither", Form::kNone, Form::kNone, beside,
       "Can't open dictionary " + beside + ": No such file or directory (also looked for " +
           installed + ")"},
      {"installed only", Form::kNone, Form::kList, installed, ""},
      {"both", Form::kList, Form::kList, beside, ""},
      {"a folder beside", Form::kFolder, Form::kList, beside,
       "Can't open dictionary " + beside + " (also looked for " + installed + ")"},
      {"the installed one a folder", Form::kNone, Form::kFolder, installed,
       "Can't open dictionary " + installed + " (also looked for " + beside + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "kelvra");
    for (const auto& [form, path] :
         {std::pair{c.beside, beside}, std::pair{c.installed, installed}}) {
      if (form == Form::kFolder) fs::create_directory(path);
      if (form == Form::kList) std::ofstream(path) << "alpha\nbeta\n";
    }
    EXPECT_EQ(places.chosen(), c.chosen);
    std::shared_ptr<const Dictionary> d;
    Status s = places.load(&d);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error);
    EXPECT_EQ(d != nullptr, c.error.empty());
  }
  fs::remove_all(root);
}

TEST(Api, TwoFaxImageLengthMembers) {
  // Each member of this length gets a fresh image model; the first one's
  // tables go back when the second is made.
  Options o;
  o.level = 0;
  // The length is what selects the image model, so it must stay exact for this test to reach that
  // code.
  Bytes image(513216);
  Xorshift32 rng{14 * 2654435761u + 1};
  for (size_t i = 0; i < image.size(); i++) image[i] = (rng.next() % 16 == 0) ? 0xFF : 0;
  Bytes second = image;
  // One differing byte makes the members distinguishable, so contents swapped or carried over from
  // the first would fail the comparison.
  second[1000] ^= 0x55;
  const std::vector<NamedBytes> members = {{"pic1", image}, {"pic2", second}};
  std::vector<NamedBytes> out;
  Status s = unpack(pack(o, members), &out);
  ASSERT_TRUE(s.ok()) << s.message();
  expectSameMembers(members, out);
}

// Records the events of a run, as a display would see them.
class Recorder : public Listener {
 public:
  void memberBegin(const Member& m) override { log += "begin " + m.name + ";"; }
  void progressBegin() override { log += "["; }
  // Updates are counted and not logged, because their number depends on the data and would make
  // the expected log brittle.
  void progress(int64_t done, int64_t total) override {
    EXPECT_LE(done, total);
    updates++;
  }
  void progressEnd() override { log += "]"; }
  void memberCoded(int64_t mainBytes, int64_t) override {
    EXPECT_GT(mainBytes, 0);
    log += "coded;";
  }
  std::string log;
  int updates = 0;
};

TEST(Api, ListenerSeesEveryMember) {
  Options o;
  o.level = 0;
  Recorder r;
  pack(o, {{"x.txt", englishText(5000, 15)}, {"y.bin", randomBytes(300, 16)}}, &r);
  // The brackets show that each member's progress is closed before its coded event, and that this
  // comes before the next member begins.
  EXPECT_EQ(r.log, "begin x.txt;[]coded;begin y.bin;[]coded;");
  EXPECT_GE(r.updates, 100);
}

// A Source over a vector the test may change or make fail between the
// writer's two readings.
class VectorSource : public Source {
 public:
  explicit VectorSource(Bytes data) : bytes(std::move(data)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes.size()); }
  int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
    if (failing) return -1;
    // A read near the end is shortened: with 6000 bytes, asking for 4096 at offset 5000 returns
    // 1000. The offset must not exceed size(), or n turns negative and the cast below makes it
    // huge.
    n = std::min(n, size() - offset);
    std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
    return n;
  }
  Bytes bytes;
  bool failing = false;
};

TEST(Api, SourceMemberCodesLikeABuffer) {
  Options o;
  o.level = 0;
  const Bytes text = englishText(6000, 17), noise = randomBytes(800, 18);
  VectorSource source(text);
  ArchiveWriter writer(o, shippedDictionary());
  ASSERT_TRUE(writer.addBuffer("n.bin", noise.data(), noise.size()).ok());
  ASSERT_TRUE(writer.addSource("-", source).ok());
  MemorySink sink;
  ASSERT_TRUE(writer.write(sink).ok());
  // Members are added in the same order on both sides, so equal bytes mean the archive keeps no
  // trace of whether a member came from a buffer or a source.
  EXPECT_EQ(sink.bytes, pack(o, {{"n.bin", noise}, {"-", text}}));
}

TEST(Api, SourceMemberThatChangesOrFailsIsRefused) {
  Options o;
  o.level = 0;
  for (int threads : {1, 2, 3, 4}) {
    // Found while the models may be bytes ahead of the coder.
    SCOPED_TRACE(threads);
    o.threads = threads;
    VectorSource source(englishText(3000, 19));
    ArchiveWriter writer(o, shippedDictionary());
    ASSERT_TRUE(writer.addSource("-", source).ok());
    source.bytes[100] ^= 1;
    MemorySink sink;
    Status s = writer.write(sink);
    EXPECT_EQ(s.code(), Status::Code::kInputChanged);
    EXPECT_EQ(s.message(), "- has changed since it was examined");
  }
  {
    VectorSource source(englishText(3000, 20));
    source.failing = true;
    ArchiveWriter writer(o, shippedDictionary());
    EXPECT_EQ(writer.addSource("-", source).message(), "Cannot read file, skipping: -");
    EXPECT_EQ(writer.memberCount(), 0u);
  }
}

// Records what the writer tells of changed inputs.
struct ChangeRecorder : Listener {
  void inputChanged(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

Bytes readWhole(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return out;
}

// A source whose bytes change between the examination and the coding: a
// member whose bytes are not those examined is left out and the rest packed
// (into a file of the writer's, or block by block), one that only grew is
// packed at its examined length; each is told. Where the archive cannot be
// written again (a plain one onto a Sink) or the member is a part of a
// larger one, the write fails and nothing wrong is written.
TEST(Api, ChangedInputIsLeftOutOrPackedAsExamined) {
  enum class Change { kRewritten, kShorter, kGrown };
  struct Case {
    const char* what;
    uint64_t blockSize;  // 0: one archive
    bool toFile;
    size_t sourceBytes;
    size_t lastBytes;  // of the member after the source
    Change change;
    bool written;  // the write succeeds
    const char* message;
  };
  const Case cases[] = {
      {"plain file, rewritten", 0, true, 3000, 2000, Change::kRewritten, true,
       "- has changed since it was examined; left out of the archive"},
      {"plain file, shorter", 0, true, 3000, 2000, Change::kShorter, true,
       "- has become shorter since it was examined; left out of the archive"},
      {"plain file, grown", 0, true, 3000, 2000, Change::kGrown, true,
       "- has grown since it was examined; its first 3000 bytes are packed"},
      {"plain onto a sink, rewritten", 0, false, 3000, 2000, Change::kRewritten, false,
       "- has changed since it was examined"},
      {"plain onto a sink, grown", 0, false, 3000, 2000, Change::kGrown, true,
       "- has grown since it was examined; its first 3000 bytes are packed"},
      {"block shared with the next member, rewritten", 6000, false, 3000, 2000, Change::kRewritten,
       true, "- has changed since it was examined; left out of the archive"},
      {"block of its own, shorter", 6000, false, 3000, 4000, Change::kShorter, true,
       "- has become shorter since it was examined; left out of the archive"},
      {"cut into parts, grown", 6000, true, 9000, 2000, Change::kGrown, true,
       "- has grown since it was examined; its first 9000 bytes are packed"},
      {"cut into parts, rewritten", 6000, true, 9000, 2000, Change::kRewritten, false,
       "- has changed since it was examined"},
  };
  char folder[] = "/tmp/kelvra_changed_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a.kel";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.level = 0;
    o.blockSize = c.blockSize;
    const Bytes first = englishText(5000, 30), examined = englishText(c.sourceBytes, 31),
                last = englishText(c.lastBytes, 32);
    VectorSource source(examined);
    ArchiveWriter writer(o, shippedDictionary());
    ASSERT_TRUE(writer.addBuffer("a.txt", first.data(), first.size()).ok());
    ASSERT_TRUE(writer.addSource("-", source).ok());
    ASSERT_TRUE(writer.addBuffer("c.txt", last.data(), last.size()).ok());
    switch (c.change) {
      case Change::kRewritten:
        source.bytes[100] ^= 1;
        break;
      case Change::kShorter:
        source.bytes.resize(1000);
        break;
      case Change::kGrown:
        source.bytes.resize(c.sourceBytes + 500, 'x');
        break;
    }
    ChangeRecorder told;
    Bytes archive;
    Status s;
    if (c.toFile) {
      std::remove(path.c_str());
      s = writer.writeFile(path, &told);
      archive = readWhole(path);
    } else {
      MemorySink sink;
      s = writer.write(sink, &told);
      archive = sink.bytes;
    }
    if (!c.written) {
      EXPECT_EQ(s.code(), Status::Code::kInputChanged);
      EXPECT_EQ(s.message(), c.message);
      if (c.toFile) {
        EXPECT_TRUE(archive.empty());
      }
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(told.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(writer.inputsChanged(), 1u);
    std::vector<NamedBytes> want = {{"a.txt", first}, {"c.txt", last}};
    if (c.change == Change::kGrown) want.push_back({"-", examined});
    EXPECT_EQ(writer.membersLeftOut(), c.change == Change::kGrown ? 0u : 1u);
    int64_t total = 0;
    for (const NamedBytes& m : want) total += static_cast<int64_t>(m.bytes.size());
    EXPECT_EQ(writer.inputBytes(), total);
    std::vector<NamedBytes> out;
    Status r = unpack(archive, &out);
    ASSERT_TRUE(r.ok()) << r.message();
    expectSameMembers(want, out);
  }
  std::remove(path.c_str());
  rmdir(folder);
}

// The transform reads a member's last two bytes ahead, as its coding
// begins (a member ending in a line feed and a space is coded without the
// line-start swap). A source that gives other bytes there then than at the
// end is a member that changed: left out, never an archive that fails.
TEST(Api, InputWhoseTailChangedWhileReadAheadIsLeftOut) {
  struct PeekedOtherwise : VectorSource {
    using VectorSource::VectorSource;
    int64_t readAt(int64_t offset, void* buffer, int64_t n) override {
      if (n == 2 && offset == size() - 2) {
        std::memcpy(buffer, "ab", 2);
        return 2;
      }
      return VectorSource::readAt(offset, buffer, n);
    }
  };
  std::string indented = "the river";
  for (int i = 0; i < 1000; i++) indented += "\n the river";
  indented += "\n ";
  Options o;
  o.level = 0;
  const Bytes first = englishText(3000, 33);
  PeekedOtherwise source(Bytes(indented.begin(), indented.end()));
  ArchiveWriter writer(o, shippedDictionary());
  ASSERT_TRUE(writer.addBuffer("a.txt", first.data(), first.size()).ok());
  ASSERT_TRUE(writer.addSource("-", source).ok());
  char folder[] = "/tmp/kelvra_tail_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a.kel";
  ChangeRecorder told;
  Status s = writer.writeFile(path, &told);
  const Bytes archive = readWhole(path);
  std::remove(path.c_str());
  rmdir(folder);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(told.messages,
            std::vector<std::string>{"- has changed since it was examined; left out of the archive"});
  std::vector<NamedBytes> out;
  Status r = unpack(archive, &out);
  ASSERT_TRUE(r.ok()) << r.message();
  expectSameMembers({{"a.txt", first}}, out);
}

TEST(Api, ReaderOfASourceNamesItAsTold) {
  const Bytes junk = englishText(100, 21);
  std::unique_ptr<Source> source = memorySource(junk.data(), junk.size());
  ArchiveReader reader(shippedDictionary());
  Status s = reader.open(*source, "(standard input)");
  EXPECT_EQ(s.code(), Status::Code::kNotArchive);
  // Only the start of the message is matched, up to "not in ", so the format name that follows is
  // left open.
  EXPECT_NE(s.message().find("Archive file (standard input) not in "), std::string::npos)
      << s.message();
}

TEST(Api, WritingNothingIsRefused) {
  ArchiveWriter writer(Options(), shippedDictionary());
  MemorySink sink;
  Status s = writer.write(sink);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "No members to write");
  EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace
}  // namespace kelvra
