// The C interface (kelvra_c.h) of this variant, on what its Python and C
// clients do not reach: a fed reader before and after its input ends, a
// stream reader fed whole, joined, cut and damaged archives, a reader for
// listing only, settings refused once bytes are in or out of range, the
// one-shot with settings, cancel functions, selected extraction, members
// extraction leaves out, the packer of files, and calls made without a
// place for the message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/kelvra.h"
#include "kelvra/kelvra_c.h"

#if KELVRA_CC
// Token pasting puts the prefix before the name: KC(reader_t) is kelvracc_reader_t here and
// kelvra_reader_t in the other branch. The setting type, the parameters and the result codes have
// one name for both variants and are written without KC.
#define KC(name) kelvracc_##name
#else
#define KC(name) kelvra_##name
#endif

namespace {

using Dictionary = KC(dictionary_t);

// Owns the dictionary for the length of one test. It is declared before the readers and writers
// that are given it, and the tests free those in their bodies, so the dictionary goes last.
struct Words {
  Words() {
    // EXPECT and not ASSERT: a fatal assertion expands to a return with an expression, which a
    // constructor may not contain.
    EXPECT_EQ(KC(dictionary_load)(KELVRA_SOURCE_DIR "/data/kelvra.dic", &d, nullptr), KELVRA_OK);
  }
  ~Words() { KC(dictionary_free)(d); }
  Dictionary* d = nullptr;
};

// 138 bytes (74 and 64). The block counts in the tests below follow from this length, so a change
// here changes them too.
const std::string kText =
    "Every morning the old ferryman walked out to look at the water, and every\n"
    "evening he told the people in the inn that the rain would come.\n";

// Makes the reference archive, one member named "-". Other tests compare it byte for byte with a
// writer and a one-shot set to level 1, so other arguments here would break them.
std::string pack(const Words& w, const std::string& text) {
  void* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(KC(compress)(w.d, text.data(), text.size(), 1, 1, &out, &size, nullptr), KELVRA_OK);
  // Built from pointer and size, because an archive may hold zero bytes. The copy has to come
  // before the library's buffer is freed.
  std::string archive(static_cast<char*>(out), size);
  KC(free)(out);
  return archive;
}

// Reads until a call fails or gives no bytes; code keeps the status of the last call and tells an
// end from a failure. A fed reader also answers OK with no bytes while it waits for input, so call
// this after reader_feed_end.
std::string readAll(KC(reader_t) * r, int* code) {
  std::string out;
  // Smaller than the test text on purpose of the loop: 138 bytes need at least four reads, so a
  // member has to carry on correctly from one call to the next.
  char buffer[37];
  size_t got = 0;
  do {
    *code = KC(reader_read)(r, buffer, sizeof buffer, &got, nullptr);
    // Appended before the status is looked at, so bytes handed out together with an error would
    // show up in the result and fail the damage test.
    out.append(buffer, got);
  } while (*code == KELVRA_OK && got != 0);
  return out;
}

// Feeds one archive in two pieces and checks what the reader answers in each state: before input,
// with part of it, after its end, and once the data has been read.
TEST(CInterface, FedReaderWaitsForTheEndOfItsInput) {
  Words w;
  const std::string archive = pack(w, kText);
  KC(reader_t)* r = nullptr;
  ASSERT_EQ(KC(reader_create)(w.d, &r, nullptr), KELVRA_OK);
  size_t count = 0;
  char* message = nullptr;
  EXPECT_EQ(KC(reader_member_count)(r, &count, &message), KELVRA_INVALID_ARGUMENT);
  ASSERT_NE(message, nullptr);
  KC(free)(message);
  // Only the first ten bytes; the second feed goes on from offset 10, so the two together give the
  // archive exactly once.
  ASSERT_EQ(KC(reader_feed)(r, archive.data(), 10, nullptr), KELVRA_OK);
  char buffer[16];
  // Starts at 1, so that the 0 expected below must have been written by the call.
  size_t got = 1;
  EXPECT_EQ(KC(reader_read)(r, buffer, sizeof buffer, &got, nullptr), KELVRA_OK);
  EXPECT_EQ(got, 0u);
  // OK with no bytes means both "feed me more" and "finished"; reader_eof is what tells them
  // apart, 0 here and 1 after the last read.
  EXPECT_EQ(KC(reader_eof)(r), 0);
  ASSERT_EQ(KC(reader_feed)(r, archive.data() + 10, archive.size() - 10, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(reader_feed_end)(r, nullptr), KELVRA_OK);
  EXPECT_EQ(KC(reader_feed)(r, "x", 1, nullptr), KELVRA_INVALID_ARGUMENT);
  ASSERT_EQ(KC(reader_member_count)(r, &count, nullptr), KELVRA_OK);
  EXPECT_EQ(count, 1u);
  // Data packed without a name is listed as "-". An index past the last member gives null, which
  // ends a walk over the names.
  EXPECT_STREQ(KC(reader_member_name)(r, 0), "-");
  EXPECT_EQ(KC(reader_member_name)(r, 1), nullptr);
  int code = 0;
  EXPECT_EQ(readAll(r, &code), kText);
  EXPECT_EQ(code, KELVRA_OK);
  EXPECT_EQ(KC(reader_eof)(r), 1);
  // Read, so no longer extracted.
  EXPECT_EQ(KC(reader_extract)(r, nullptr, 0, nullptr, 0, nullptr), KELVRA_INVALID_ARGUMENT);
  KC(reader_free)(r);
}

// Runs sound, joined, plain, cut and damaged archives through a stream reader, reading after each
// feed, and compares both the data and the final status.
TEST(CInterface, StreamDecodesAsItIsFed) {
  Words w;
  std::string text;
  // The size ends the loop, not i: 22 copies of 138 bytes make 3036, the first total that is not
  // below 3000.
  for (int i = 0; text.size() < 3000; i++) text += kText;
  // 3036 bytes in blocks of 700 give four full blocks and one of 236, so a damaged container can
  // still have sound blocks in front.
  std::vector<kelvra_setting> settings = {{KELVRA_PARAM_LEVEL, 0}, {KELVRA_PARAM_BLOCK_SIZE, 700}};
  void* packed = nullptr;
  size_t size = 0;
  ASSERT_EQ(KC(compress_settings)(w.d, text.data(), text.size(), settings.data(), settings.size(),
                                  &packed, &size, nullptr),
            KELVRA_OK);
  const std::string container(static_cast<char*>(packed), size);
  KC(free)(packed);

  // (archive, fed in pieces of, its data, the code at the end)
  std::string damaged = container;
  // The exclusive or changes the byte whatever its value was and leaves the length alone, so the
  // damage has to be found from the content.
  damaged[damaged.size() / 2] ^= 0x20;
  const struct {
    std::string archive;
    size_t piece;
    std::string data;
    int code;
  } cases[] = {
      {container, 97, text, KELVRA_OK},
      {container + container, 1000, text + text, KELVRA_OK},
      {pack(w, kText), 10, kText, KELVRA_OK},
      {container.substr(0, container.size() - 5), 500, text, KELVRA_CORRUPTION},
      {damaged, 500, text, KELVRA_CORRUPTION},
  };
  for (const auto& c : cases) {
    KC(reader_t)* r = nullptr;
    ASSERT_EQ(KC(reader_create_stream)(w.d, &r, nullptr), KELVRA_OK);
    std::string out;
    int code = KELVRA_OK;
    char buffer[300];
    size_t got = 0;
    // The last piece is cut to what remains. The first feed that fails ends the loop, and its code
    // is kept for the comparison below.
    for (size_t at = 0; at < c.archive.size() && code == KELVRA_OK; at += c.piece) {
      code = KC(reader_feed)(r, c.archive.data() + at, std::min(c.piece, c.archive.size() - at),
                             nullptr);
      // Takes out all that this feed made ready. A failed read only ends the inner loop and leaves
      // code as it was; the failure must then come back from a later feed, from reader_feed_end or
      // from readAll.
      while (code == KELVRA_OK &&
             KC(reader_read)(r, buffer, sizeof buffer, &got, nullptr) == KELVRA_OK && got > 0) {
        out.append(buffer, got);
      }
    }
    // The end is announced only if every feed went well. It may release more data or report a cut
    // archive, and readAll then replaces code with the final status.
    if (code == KELVRA_OK) code = KC(reader_feed_end)(r, nullptr);
    if (code == KELVRA_OK) out += readAll(r, &code);
    EXPECT_EQ(code, c.code);
    if (c.code == KELVRA_OK) {
      EXPECT_EQ(out, c.data);
    } else {
      // The sound blocks before the damage may have come; never a wrong byte.
      EXPECT_LT(out.size(), c.data.size());
      // Compares only as many bytes as came out, so any correct beginning passes, an empty one
      // included.
      EXPECT_EQ(c.data.compare(0, out.size(), out), 0);
    }
    // A failed stream never reports its end, so a caller that looks only at reader_eof does not
    // take partial data for the whole.
    EXPECT_EQ(KC(reader_eof)(r), c.code == KELVRA_OK ? 1 : 0);
    size_t count = 0;
    // A stream reader refuses listing and extraction even after a sound archive was read to its
    // end; these need a reader of the other kinds.
    EXPECT_EQ(KC(reader_member_count)(r, &count, nullptr), KELVRA_INVALID_ARGUMENT);
    EXPECT_EQ(KC(reader_extract)(r, nullptr, 0, nullptr, 0, nullptr), KELVRA_INVALID_ARGUMENT);
    KC(reader_free)(r);
  }

  // Bytes of another kind are refused at once.
  KC(reader_t)* r = nullptr;
  ASSERT_EQ(KC(reader_create_stream)(w.d, &r, nullptr), KELVRA_OK);
  // 23 is the length of the literal without its closing zero. The refusal comes from the feed
  // itself, before any reader_feed_end.
  EXPECT_EQ(KC(reader_feed)(r, "Plain text, no archive.", 23, nullptr), KELVRA_NOT_ARCHIVE);
  KC(reader_free)(r);
  EXPECT_EQ(KC(reader_create_stream)(nullptr, &r, nullptr), KELVRA_INVALID_ARGUMENT);
}

TEST(CInterface, DamagedMemberFailsBeforeItsEnd) {
  Words w;
  std::string archive = pack(w, kText);
  archive[archive.size() / 2] ^= 0x08;
  KC(reader_t)* r = nullptr;
  // Opening succeeds although a byte in the middle is wrong: the damage shows only when the member
  // is decoded, so the status of each read matters.
  ASSERT_EQ(KC(reader_open_buffer)(w.d, archive.data(), archive.size(), &r, nullptr), KELVRA_OK);
  int code = 0;
  EXPECT_EQ(readAll(r, &code), "");  // the member's only piece is held back
  EXPECT_NE(code, KELVRA_OK);
  EXPECT_EQ(KC(reader_eof)(r), 0);
  KC(reader_free)(r);
}

// Follows a writer through its states: settings until the first push, data until finish, nothing
// after. Then come the container setting and a write function that refuses.
TEST(CInterface, WriterSettingsComeFirst) {
  Words w;
  std::string out;
  // The write function gets its target through the opaque pointer, since a lambda that captures
  // could not be passed as a C function. Returning 0 accepts the bytes.
  auto append = [](void* o, const void* data, size_t n) {
    static_cast<std::string*>(o)->append(static_cast<const char*>(data), n);
    return 0;
  };
  KC(writer_t)* wr = nullptr;
  ASSERT_EQ(KC(writer_create)(w.d, append, &out, &wr, nullptr), KELVRA_OK);
  // A refused setting does not spoil the writer: the valid level set below is taken and the run
  // succeeds.
  EXPECT_EQ(KC(writer_set)(wr, KELVRA_PARAM_LEVEL, 10, nullptr), KELVRA_INVALID_ARGUMENT);
  EXPECT_EQ(KC(writer_set)(wr, 999, 1, nullptr), KELVRA_INVALID_ARGUMENT);
  EXPECT_EQ(KC(writer_set_name)(wr, "a\tb", nullptr), KELVRA_INVALID_ARGUMENT);
  ASSERT_EQ(KC(writer_set)(wr, KELVRA_PARAM_LEVEL, 1, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_push)(wr, kText.data(), kText.size(), nullptr), KELVRA_OK);
  // Refused for its timing: the same parameter was accepted before the push.
  EXPECT_EQ(KC(writer_set)(wr, KELVRA_PARAM_LEVEL, 2, nullptr), KELVRA_INVALID_ARGUMENT);
  ASSERT_EQ(KC(writer_finish)(wr, nullptr), KELVRA_OK);
  EXPECT_EQ(KC(writer_push)(wr, "x", 1, nullptr), KELVRA_INVALID_ARGUMENT);
  EXPECT_EQ(KC(writer_input_bytes)(wr), static_cast<int64_t>(kText.size()));
  EXPECT_EQ(KC(writer_output_bytes)(wr), static_cast<int64_t>(out.size()));
  EXPECT_EQ(out, pack(w, kText));  // the one-shot archive, byte for byte
  KC(writer_free)(wr);

  // A container even for one block: its first frame has the magic with
  // the block letter last.
  out.clear();
  ASSERT_EQ(KC(writer_create)(w.d, append, &out, &wr, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_set)(wr, KELVRA_PARAM_CONTAINER, 1, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_push)(wr, kText.data(), kText.size(), nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_finish)(wr, nullptr), KELVRA_OK);
  // A copy, so that its last character can be changed: "Kelvra44" becomes "Kelvra4B", and
  // "KelvraCC44" becomes "KelvraCC4B".
  std::string frame = KC(magic)();
  frame.back() = 'B';
  EXPECT_EQ(out.substr(0, frame.size()), frame);
  KC(writer_free)(wr);

  // A write function that refuses fails the run.
  ASSERT_EQ(KC(writer_create)(
                w.d, [](void*, const void*, size_t) { return 1; }, nullptr, &wr, nullptr),
            KELVRA_OK);
  // Nothing was pushed, yet finish still has an archive of the empty input to write, so it meets
  // the refusal.
  EXPECT_EQ(KC(writer_finish)(wr, nullptr), KELVRA_IO_ERROR);
  KC(writer_free)(wr);
}

// Checks that the one-shot with settings agrees with the plain one, that its containers can be
// decompressed, and that bad settings are refused.
TEST(CInterface, OneShotTakesTheWriterSettings) {
  Words w;
  auto packWith = [&](std::vector<kelvra_setting> settings, int* code) {
    void* out = nullptr;
    size_t size = 0;
    *code = KC(compress_settings)(w.d, kText.data(), kText.size(), settings.data(), settings.size(),
                                  &out, &size, nullptr);
    // After a failure out may still be null; the length is then 0 whatever size holds, and the
    // result is an empty string.
    std::string archive(static_cast<char*>(out), out != nullptr ? size : 0);
    KC(free)(out);
    return archive;
  };
  int code = KELVRA_OK;
  EXPECT_EQ(packWith({{KELVRA_PARAM_LEVEL, 1}}, &code), pack(w, kText));
  EXPECT_EQ(code, KELVRA_OK);

  // Several blocks, and one block framed as a container: both read back
  // whole, and two containers joined read as one.
  std::string frame = KC(magic)();
  frame.back() = 'B';
  const std::string blocks =
      packWith({{KELVRA_PARAM_LEVEL, 1}, {KELVRA_PARAM_BLOCK_SIZE, 50}}, &code);
  EXPECT_EQ(code, KELVRA_OK);
  const std::string framed =
      packWith({{KELVRA_PARAM_LEVEL, 1}, {KELVRA_PARAM_CONTAINER, 1}}, &code);
  EXPECT_EQ(code, KELVRA_OK);
  // The first container holds the 138 bytes in blocks of 50, 50 and 38, the second in a single
  // block. Joined, they must give the text twice.
  const std::pair<std::string, std::string> cases[] = {
      {blocks, kText}, {framed, kText}, {blocks + framed, kText + kText}};
  for (const auto& [archive, expected] : cases) {
    EXPECT_EQ(archive.substr(0, frame.size()), frame);
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(KC(decompress)(w.d, archive.data(), archive.size(), &out, &size, nullptr), KELVRA_OK);
    EXPECT_EQ(std::string(static_cast<char*>(out), size), expected);
    KC(free)(out);
  }

  // One bad value in each list. The negative size must not turn into a huge unsigned one, the
  // limit is exceeded by exactly one, and a valid first setting does not excuse an unknown second.
  const std::vector<kelvra_setting> refused[] = {
      {{KELVRA_PARAM_LEVEL, 10}},
      {{KELVRA_PARAM_BLOCK_SIZE, -1}},
      {{KELVRA_PARAM_BLOCK_SIZE, static_cast<int64_t>(kelvra::MAX_BLOCK_BYTES) + 1}},
      {{KELVRA_PARAM_LEVEL, 1}, {999, 1}},
  };
  for (const auto& settings : refused) {
    packWith(settings, &code);
    EXPECT_EQ(code, KELVRA_INVALID_ARGUMENT);
  }
  void* out = nullptr;
  size_t size = 0;
  // A count of 1 with no list behind it has to be refused, not read.
  EXPECT_EQ(
      KC(compress_settings)(w.d, kText.data(), kText.size(), nullptr, 1, &out, &size, nullptr),
      KELVRA_INVALID_ARGUMENT);
}

// Cancels a writer and then an extraction with the same function, and checks that the cancelled
// state lasts and that no member is left on disk.
TEST(CInterface, CancelFunctionStopsWritersAndReaders) {
  Words w;
  std::string text;
  for (int i = 0; text.size() < 3000; i++) text += kText;
  auto append = [](void* o, const void* data, size_t n) {
    static_cast<std::string*>(o)->append(static_cast<const char*>(data), n);
    return 0;
  };
  int asked = 0;
  // Says no to the first question and yes from the second on; with >= the answer stays yes however
  // often it is asked again.
  auto stop = [](void* count) { return ++*static_cast<int*>(count) >= 2 ? 1 : 0; };

  // A writer of several blocks: asked per block, stopped at the second.
  std::string archive;
  KC(writer_t)* wr = nullptr;
  ASSERT_EQ(KC(writer_create)(w.d, append, &archive, &wr, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_set)(wr, KELVRA_PARAM_LEVEL, 0, nullptr), KELVRA_OK);
  // 3036 bytes make six blocks of 500 and one of 36, enough for a second question to be asked.
  ASSERT_EQ(KC(writer_set)(wr, KELVRA_PARAM_BLOCK_SIZE, 500, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(writer_set_cancel)(wr, stop, &asked, nullptr), KELVRA_OK);
  // The cancellation may come out of the push or only at finish, so finish is called only after a
  // good push and code keeps the first failure.
  int code = KC(writer_push)(wr, text.data(), text.size(), nullptr);
  if (code == KELVRA_OK) code = KC(writer_finish)(wr, nullptr);
  char* message = nullptr;
  EXPECT_EQ(code, KELVRA_CANCELLED);
  // Cancelling is final: a later push gets the same code and message again.
  EXPECT_EQ(KC(writer_push)(wr, "x", 1, &message), KELVRA_CANCELLED);
  EXPECT_STREQ(message, "Cancelled\n");
  KC(free)(message);
  KC(writer_free)(wr);

  // The extraction of a container: stopped, nothing left behind.
  std::vector<kelvra_setting> settings = {{KELVRA_PARAM_LEVEL, 0}, {KELVRA_PARAM_BLOCK_SIZE, 500}};
  void* packed = nullptr;
  size_t size = 0;
  ASSERT_EQ(KC(compress_settings)(w.d, text.data(), text.size(), settings.data(), settings.size(),
                                  &packed, &size, nullptr),
            KELVRA_OK);
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char folder[] = "/tmp/kelvra_c_cancel.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a.kel";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(packed), static_cast<std::streamsize>(size));
  KC(free)(packed);
  KC(reader_t)* r = nullptr;
  ASSERT_EQ(KC(reader_open_file)(w.d, path.c_str(), &r, nullptr), KELVRA_OK);
  // The writer has already counted past 2; without the reset the very first question of the reader
  // would be answered yes.
  asked = 0;
  ASSERT_EQ(KC(reader_set_cancel)(r, stop, &asked, nullptr), KELVRA_OK);
  const std::string out = std::string(folder) + "/out";
  EXPECT_EQ(KC(reader_extract)(r, out.c_str(), 0, nullptr, 0, nullptr), KELVRA_CANCELLED);
  KC(reader_free)(r);
  struct stat st;
  // The member is named "-", so this is the path it would have been extracted to; a result other
  // than 0 means there is no such file.
  EXPECT_NE(stat((out + "/-").c_str(), &st), 0);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(CInterface, ListingOnlyAndSelectedExtraction) {
  Words w;
  char folder[] = "/tmp/kelvra_c_api.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string archivePath = std::string(folder) + "/a.kel";
  { std::ofstream(archivePath, std::ios::binary) << pack(w, kText); }
  KC(reader_t)* r = nullptr;
  // Without a dictionary the reader can still list names and lengths, but the read below is
  // refused.
  ASSERT_EQ(KC(reader_open_file)(nullptr, archivePath.c_str(), &r, nullptr), KELVRA_OK);
  EXPECT_EQ(KC(reader_member_length)(r, 0), static_cast<int64_t>(kText.size()));
  uint32_t mode = 0;
  int64_t mtime = 0;
  EXPECT_EQ(KC(reader_member_attributes)(r, 0, &mode, &mtime), 0);  // none from a buffer
  int code = 0;
  readAll(r, &code);
  EXPECT_EQ(code, KELVRA_INVALID_ARGUMENT);
  KC(reader_free)(r);

  const std::string out = std::string(folder) + "/out";
  // One byte for each member, 0 to leave it out. Choosing nothing is still a successful
  // extraction; a null selection with count 0, used below, takes every member.
  const unsigned char none[] = {0};
  ASSERT_EQ(KC(reader_open_file)(w.d, archivePath.c_str(), &r, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(reader_extract)(r, out.c_str(), 0, none, 1, nullptr), KELVRA_OK);
  KC(reader_free)(r);
  struct stat st;
  EXPECT_NE(stat((out + "/-").c_str(), &st), 0);
  ASSERT_EQ(KC(reader_open_file)(w.d, archivePath.c_str(), &r, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(reader_extract)(r, out.c_str(), 0, nullptr, 0, nullptr), KELVRA_OK);
  KC(reader_free)(r);
  std::ifstream in(out + "/-", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kText);

  char* message = nullptr;
  // r still holds the reader freed above, so the check for null proves that a failed open
  // overwrites it.
  EXPECT_EQ(KC(reader_open_file)(w.d, (std::string(folder) + "/missing.kel").c_str(), &r, &message),
            KELVRA_NOT_FOUND);
  EXPECT_EQ(r, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::strstr(message, "missing.kel"), nullptr);
  KC(free)(message);
  std::string cleanup = std::string("rm -rf ") + folder;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(CInterface, MembersNotWrittenFailTheExtraction) {
  // As the programs end with status 1: the members that can be written
  // are, the others are named, and the call fails.
  Words w;
  char folder[] = "/tmp/kelvra_c_api.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string archivePath = std::string(folder) + "/a.kel";
  std::shared_ptr<const kelvra::Dictionary> words;
  ASSERT_TRUE(kelvra::Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &words).ok());
  kelvra::ArchiveWriter writer(kelvra::Options{}, words);
  // Longer than the 255 bytes that common file systems allow for one name, so creating the file
  // fails although the archive can store the member.
  const std::string longName(300, 'n');
  // The good member stands between the two bad ones, so extraction has to go on after a failure to
  // reach it.
  for (const std::string& name : {std::string("up/../evil.txt"), std::string("ok.txt"), longName}) {
    ASSERT_TRUE(writer.addBuffer(name, kText.data(), kText.size()).ok());
  }
  ASSERT_TRUE(writer.writeFile(archivePath).ok());

  const std::string out = std::string(folder) + "/out";
  KC(reader_t)* r = nullptr;
  ASSERT_EQ(KC(reader_open_file)(w.d, archivePath.c_str(), &r, nullptr), KELVRA_OK);
  char* message = nullptr;
  EXPECT_EQ(KC(reader_extract)(r, out.c_str(), 0, nullptr, 0, &message), KELVRA_NOT_RESTORED);
  ASSERT_NE(message, nullptr);
  // One line for each member left out, in archive order, then their number. The text in brackets
  // is the system's own error message.
  EXPECT_EQ(std::string(message),
            "up/../evil.txt: name has a '..' component, skipping...\n" + longName +
                ": cannot create, skipping... (File name too long)\n2 members not restored\n");
  KC(free)(message);
  EXPECT_STREQ(KC(reader_not_restored)(r, 0), "up/../evil.txt");
  // The index counts only the members left out: the long name is the third in the archive but
  // number 1 here. Null ends the list.
  EXPECT_EQ(KC(reader_not_restored)(r, 1), longName);
  EXPECT_EQ(KC(reader_not_restored)(r, 2), nullptr);
  KC(reader_free)(r);
  std::ifstream in(out + "/ok.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kText);
  struct stat st;
  // Looks in the folder above the target and, next, in the target itself, where "up/../evil.txt"
  // would lead once resolved.
  EXPECT_NE(stat((std::string(folder) + "/evil.txt").c_str(), &st), 0);
  EXPECT_NE(stat((out + "/evil.txt").c_str(), &st), 0);

  // Those not selected are not counted; nothing left out is a success.
  const unsigned char onlyTheSoundOne[] = {0, 1, 0};
  ASSERT_EQ(KC(reader_open_file)(w.d, archivePath.c_str(), &r, nullptr), KELVRA_OK);
  // Only "ok.txt" is selected, so the two bad names are not even reported. A second folder keeps
  // the files of the first extraction out of the way.
  EXPECT_EQ(KC(reader_extract)(r, (out + "2").c_str(), 0, onlyTheSoundOne, 3, nullptr), KELVRA_OK);
  EXPECT_EQ(KC(reader_not_restored)(r, 0), nullptr);
  KC(reader_free)(r);
  std::string cleanup = std::string("rm -rf ") + folder;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// Packs a file and an empty folder with known modes, then reads the archive back to compare names,
// modes, the file's time and its data.
TEST(CInterface, PackerKeepsModesTimesAndFolders) {
  Words w;
  char folder[] = "/tmp/kelvra_c_api.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/notes.txt";
  const std::string empty = std::string(folder) + "/empty";
  { std::ofstream(file, std::ios::binary) << kText; }
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  // Set explicitly, because the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Has to follow the writing, which would set the time to now. The nanoseconds are 0, so whole
  // seconds compare exactly.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  KC(packer_t)* p = nullptr;
  ASSERT_EQ(KC(packer_create)(w.d, &p, nullptr), KELVRA_OK);
  // Settings come before the first file; the same call after the files were added is refused
  // below.
  ASSERT_EQ(KC(packer_set)(p, KELVRA_PARAM_CONTAINER, 1, nullptr), KELVRA_OK);
  ASSERT_EQ(KC(packer_add_file)(p, file.c_str(), "notes.txt", nullptr), KELVRA_OK);
  ASSERT_EQ(KC(packer_add_file)(p, empty.c_str(), "empty/", nullptr), KELVRA_OK);
  char* message = nullptr;
  // A file that is missing does not spoil the packer: the write below succeeds with the two
  // members already added.
  EXPECT_EQ(KC(packer_add_file)(p, (empty + "/missing").c_str(), "missing", &message),
            KELVRA_NOT_FOUND);
  KC(free)(message);
  EXPECT_EQ(KC(packer_set)(p, KELVRA_PARAM_LEVEL, 2, nullptr), KELVRA_INVALID_ARGUMENT);
  std::string archive;
  const auto append = [](void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
  };
  ASSERT_EQ(KC(packer_write)(p, append, &archive, nullptr), KELVRA_OK);
  // A packer writes once; the second call is refused.
  EXPECT_EQ(KC(packer_write)(p, append, &archive, nullptr), KELVRA_INVALID_ARGUMENT);
  KC(packer_free)(p);
  EXPECT_NE(archive.compare(0, std::strlen(KC(magic)()), KC(magic)()), 0);  // a container

  KC(reader_t)* r = nullptr;
  ASSERT_EQ(KC(reader_open_buffer)(w.d, archive.data(), archive.size(), &r, nullptr), KELVRA_OK);
  size_t count = 0;
  ASSERT_EQ(KC(reader_member_count)(r, &count, nullptr), KELVRA_OK);
  ASSERT_EQ(count, 2u);
  std::vector<std::pair<std::string, uint32_t>> seen;
  for (size_t i = 0; i < count; i++) {
    uint32_t mode = 0;
    int64_t mtime = 0;
    EXPECT_EQ(KC(reader_member_attributes)(r, i, &mode, &mtime), 1);
    seen.emplace_back(KC(reader_member_name)(r, i), mode);
    // Only the file was given a fixed time, so the folder's is not compared.
    if (seen.back().first == "notes.txt") {
      EXPECT_EQ(mtime, 1000000000);
    }
  }
  // Sorted first, so the check does not depend on the order in which the archive holds its
  // members.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"empty/", 0700u},
                                                                 {"notes.txt", 0600u}}));
  int code = 0;
  EXPECT_EQ(readAll(r, &code), kText);
  EXPECT_EQ(code, KELVRA_OK);
  KC(reader_free)(r);
  std::string cleanup = std::string("rm -rf ") + folder;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(CInterface, FreedWhileDecodingAhead) {
  // Eight members: the reader's queue fills and its thread waits, until
  // freeing the reader stops it. Reading the whole gives every member in
  // order.
  Words w;
  std::shared_ptr<const kelvra::Dictionary> words;
  ASSERT_TRUE(kelvra::Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &words).ok());
  kelvra::Options options;
  options.level = 0;
  kelvra::ArchiveWriter writer(options, words);
  std::string all;
  for (int i = 0; i < 8; i++) {
    // The number in front makes the members differ, so two that came out in the wrong order would
    // be noticed.
    const std::string member = std::to_string(i) + ": " + kText;
    all += member;
    ASSERT_TRUE(writer.addBuffer("m" + std::to_string(i), member.data(), member.size()).ok());
  }
  kelvra::MemorySink archive;
  ASSERT_TRUE(writer.write(archive).ok());
  for (bool whole : {false, true}) {
    KC(reader_t)* r = nullptr;
    ASSERT_EQ(KC(reader_open_buffer)(w.d, archive.bytes.data(), archive.bytes.size(), &r, nullptr),
              KELVRA_OK);
    if (whole) {
      int code = 0;
      EXPECT_EQ(readAll(r, &code), all);
      EXPECT_EQ(code, KELVRA_OK);
    } else {
      char buffer[10];
      size_t got = 0;
      ASSERT_EQ(KC(reader_read)(r, buffer, sizeof buffer, &got, nullptr), KELVRA_OK);
      // A read may give fewer bytes than asked for, so only the got bytes are compared with the
      // beginning of the whole.
      EXPECT_EQ(std::string(buffer, got), all.substr(0, got));
    }
    KC(reader_free)(r);
  }
}

TEST(CInterface, NamesOfTheVariant) {
  EXPECT_STREQ(KC(variant)(), KELVRA_CC ? "KelvraCC" : "Kelvra");
  EXPECT_STREQ(KC(magic)(), KELVRA_CC ? "KelvraCC44" : "Kelvra44");
  char* path = KC(dictionary_default_path)();
  ASSERT_NE(path, nullptr);
  EXPECT_NE(std::strstr(path, "kelvra.dic"), nullptr);
  KC(free)(path);

  // The same rule from another folder: beside it, else the installed list.
  char folder[] = "/tmp/kelvra_c_places.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string beside = std::string(folder) + "/kelvra.dic";
  const std::string installed = std::string(folder) + "/other/kelvra.dic";
  // Turns a null result into visible text, since a std::string must not be built from a null
  // pointer, and frees the path once it is copied.
  const auto chosen = [&](const char* relative) {
    char* p = KC(dictionary_path_in)(folder, relative);
    const std::string s = p != nullptr ? p : "(null)";
    KC(free)(p);
    return s;
  };
  // The list beside wins if it exists, then the installed one; with neither, the path beside is
  // returned although no file is there. The steps below create the files one by one to reach each
  // case.
  EXPECT_EQ(chosen("other/kelvra.dic"), beside);  // neither exists
  EXPECT_EQ(chosen(nullptr), beside);
  ASSERT_EQ(mkdir((std::string(folder) + "/other").c_str(), 0700), 0);
  std::ofstream(installed) << "alpha\n";
  EXPECT_EQ(chosen("other/kelvra.dic"), installed);
  std::ofstream(beside) << "alpha\n";
  EXPECT_EQ(chosen("other/kelvra.dic"), beside);
  // rmdir removes only empty folders, so the files go first, then the inner folder, then the outer
  // one.
  std::remove(beside.c_str());
  std::remove(installed.c_str());
  rmdir((std::string(folder) + "/other").c_str());
  rmdir(folder);
}

}  // namespace
