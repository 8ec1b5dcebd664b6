// The C interface of include/kelvra/kelvra_c.h over the library's classes.
// Compiled into each variant, where its names take the variant's prefix:
// kelvracc_... with KELVRA_CC=1, kelvra_... with KELVRA_CC=0.
#include "kelvra/kelvra_c.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capi/pull_reader.h"
#include "capi/word_list_path.h"
#include "kelvra/kelvra.h"

#if KELVRA_CC
// The ## operator pastes its argument unexpanded onto the prefix, so KC(free) becomes
// kelvracc_free here. Types, functions and even the constructor of the reader go through the
// macro; a name written without it would be the same in both variants and clash where they are
// linked together.
#define KC(name) kelvracc_##name
#else
#define KC(name) kelvra_##name
#endif

using kelvra::Status;

// The handle only wraps a shared pointer. Writers, packers and readers copy that pointer, so the
// caller may free the dictionary handle while they are still in use and the words stay alive until
// the last of them is gone.
struct KC(dictionary_t) {
  std::shared_ptr<const kelvra::Dictionary> words;
};

namespace {

// A Sink over the caller's write function.
class CallbackSink : public kelvra::Sink {
 public:
  // The count belongs to whoever makes the sink and must outlive it, since only its address is
  // kept here.
  CallbackSink(kelvra_write_fn writeFn, void* opaque, int64_t* count)
      : write_(writeFn), opaque_(opaque), count_(count) {}
  // The caller's function returns 0 for success; anything else becomes false. The count grows only
  // after a successful call, so a refused piece of 100 bytes leaves it unchanged.
  bool write(const void* data, size_t n) override {
    if (write_(opaque_, data, n) != 0) return false;
    *count_ += static_cast<int64_t>(n);
    return true;
  }

 private:
  kelvra_write_fn write_;
  void* opaque_;
  int64_t* count_;
};

// Asks the caller's cancel function, where one is set.
class Canceller : public kelvra::Listener {
 public:
  void set(kelvra_cancel_fn fn, void* opaque) {
    fn_ = fn;
    opaque_ = opaque;
  }
  // With no function set the answer is false, so a writer or packer can hand over its canceller
  // unconditionally and the caller may set or clear the function later.
  bool cancelled() override { return fn_ != nullptr && fn_(opaque_) != 0; }

 private:
  kelvra_cancel_fn fn_ = nullptr;
  void* opaque_ = nullptr;
};

}  // namespace

// The writer's settings before any is set: the library's, coding in the
// caller's thread.
static kelvra::Options writerDefaults() {
  kelvra::Options options;
  options.threads = 1;
  return options;
}

// The state behind one streaming writer. It goes through two stages: while stream is null the
// settings and the name may change; once it exists they are fixed, because the stream was built
// from them.
struct KC(writer_t) {
  std::shared_ptr<const kelvra::Dictionary> words;
  kelvra_write_fn write = nullptr;
  void* opaque = nullptr;
  kelvra::Options options = writerDefaults();
  std::string name = "-";
  // Declared before stream so that it is destroyed after it: the stream is built over a reference
  // to this sink.
  std::unique_ptr<kelvra::Sink> sink;
  // Made at the first push (or at finish), when the settings are final.
  std::unique_ptr<kelvra::StreamWriter> stream;
  Canceller canceller;
  // Set as soon as finish is called, whether or not it succeeds; from then on pushes, settings and
  // a second finish are refused.
  bool finished = false;
  // The sink adds to this through a pointer. That works because the struct is created on the heap
  // and never moved.
  int64_t outputBytes = 0;
};

// Like the streaming writer, but for an archive of several files: options may change until writer
// exists, members are added to writer, and a single write ends its use.
struct KC(packer_t) {
  std::shared_ptr<const kelvra::Dictionary> words;
  kelvra::Options options = writerDefaults();
  // Made at the first member, when the settings are final.
  std::unique_ptr<kelvra::ArchiveWriter> writer;
  Canceller canceller;
  bool written = false;
};

// Wraps a PullReader. The canceller sits beside it because the reader is given only its address,
// so both must share one lifetime.
struct KC(reader_t) {
  explicit KC(reader_t)(std::shared_ptr<const kelvra::Dictionary> words)
      : reader(std::move(words)) {}
  kelvra::PullReader reader;
  Canceller canceller;
};

namespace {

// Translates the library's status codes to the numbers of the C interface. The mapping is not one
// to one: kMalformed and kCorruption both become KELVRA_CORRUPTION, and a code without a case here
// arrives as KELVRA_INVALID_ARGUMENT, so a new status code needs its own line.
int codeOf(const Status& s) {
  switch (s.code()) {
    case Status::Code::kOk:
      return KELVRA_OK;
    case Status::Code::kNotFound:
      return KELVRA_NOT_FOUND;
    case Status::Code::kNotArchive:
      return KELVRA_NOT_ARCHIVE;
    case Status::Code::kCorruption:
      return KELVRA_CORRUPTION;
    case Status::Code::kIOError:
      return KELVRA_IO_ERROR;
    case Status::Code::kOutOfMemory:
      return KELVRA_OUT_OF_MEMORY;
    case Status::Code::kExists:
      return KELVRA_EXISTS;
    case Status::Code::kInputChanged:
      return KELVRA_INPUT_CHANGED;
    case Status::Code::kInvalidArgument:
      return KELVRA_INVALID_ARGUMENT;
    case Status::Code::kCancelled:
      return KELVRA_CANCELLED;
    case Status::Code::kMalformed:
      return KELVRA_CORRUPTION;
    case Status::Code::kWrongWordList:
      return KELVRA_WRONG_WORD_LIST;
    case Status::Code::kInternal:
      return KELVRA_INTERNAL;
    default:
      return KELVRA_INVALID_ARGUMENT;
  }
}

// The copy is made with malloc, not new, because callers give it back through KC(free), which
// calls free. It includes the closing zero byte, hence size + 1, and the result is null when there
// is no memory.
char* copyOf(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Returns the status's code, storing its message where the caller asked,
// as complete lines.
int report(const Status& s, char** errmsg) {
  // On success *errmsg is not touched, so a caller that means to test or free it must set it to
  // null beforehand. When the copy cannot be made it becomes null while the code still tells the
  // failure.
  if (!s.ok() && errmsg != nullptr) *errmsg = copyOf(s.message() + "\n");
  return codeOf(s);
}

int invalid(const char* message, char** errmsg) {
  return report(Status::invalidArgument(message), errmsg);
}

int outOfMemory(char** errmsg) { return report(Status::outOfMemory(), errmsg); }

// Writes one member of these bytes as an archive onto sink.
// The bytes are read in place (twice: when added and when coded).
Status writeArchive(const kelvra::Options& options, std::shared_ptr<const kelvra::Dictionary> words,
                    const std::string& name, const void* data, size_t size, kelvra::Sink& sink) {
  // The source is a local that lives until write() has returned, which the second reading of the
  // bytes depends on. When addSource fails, the function returns before the sink has been given to
  // anything, so no output appears.
  kelvra::ArchiveWriter writer(options, std::move(words));
  std::unique_ptr<kelvra::Source> source = kelvra::memorySource(data, size);
  Status s = writer.addSource(name, *source);
  return s.ok() ? writer.write(sink) : s;
}

// A kelvra_write_fn that collects output in a vector, used by the one-shot calls. Running out of
// memory is turned into the nonzero return that such a function signals failure with, and
// CallbackSink passes it on as false.
int appendTo(void* opaque, const void* data, size_t size) {
  std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(opaque);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    out->insert(out->end(), p, p + size);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// Hands bytes over as a buffer made with malloc.
int giveBuffer(const std::vector<uint8_t>& bytes, void** out, size_t* outSize, char** errmsg) {
  // malloc(0) may return null, which would look like a lack of memory, so an empty result gets a
  // one-byte block and a size of 0. *out and *outSize are set only once nothing more can fail.
  void* p = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (p == nullptr) return outOfMemory(errmsg);
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  *out = p;
  *outSize = bytes.size();
  return KELVRA_OK;
}

// Sets one writer setting (kelvra_param) in options, refusing a value out
// of its range.
int applySetting(kelvra::Options* options, int param, int64_t value, char** errmsg) {
  // Each range is checked on the 64-bit value before it is narrowed. Cast first, a level of
  // 4294967297 (2^32 + 1) would turn into 1 and be accepted. A refused value leaves options as
  // they were.
  switch (param) {
    case KELVRA_PARAM_LEVEL:
      if (value < 0 || value > 9) return invalid("The level is 0 to 9", errmsg);
      options->level = static_cast<int>(value);
      return KELVRA_OK;
    case KELVRA_PARAM_THREADS:
      // Both ends are included: 0 and 1024 are accepted, 1025 is refused.
      if (value < 0 || value > 1024)
        return invalid("The number of threads is 0 (the machine's choice) or more", errmsg);
      options->threads = static_cast<int>(value);
      return KELVRA_OK;
    case KELVRA_PARAM_X86:
      options->x86 = value != 0;
      return KELVRA_OK;
    case KELVRA_PARAM_MEMORY_LIMIT:
      if (value < 0) return invalid("The memory limit is a number of bytes", errmsg);
      options->memoryLimit = static_cast<uint64_t>(value);
      return KELVRA_OK;
    case KELVRA_PARAM_BLOCK_SIZE:
      // The sign is tested first, so the cast to unsigned for the comparison only ever sees values
      // that keep their meaning.
      if (value < 0 || static_cast<uint64_t>(value) > kelvra::MAX_BLOCK_BYTES) {
        return invalid("The block size is 0 (one archive) to 1 GiB", errmsg);
      }
      options->blockSize = static_cast<uint64_t>(value);
      return KELVRA_OK;
    case KELVRA_PARAM_CONTAINER:
      options->alwaysContainer = value != 0;
      return KELVRA_OK;
    default:
      return invalid("No such writer setting", errmsg);
  }
}

}  // namespace

extern "C" {

const char* KC(version)(void) { return kelvra::versionString(); }
const char* KC(variant)(void) { return kelvra::variantName(); }
const char* KC(magic)(void) { return kelvra::archiveMagic(); }
// Takes back what this interface made with malloc: messages, paths and the buffers of the one-shot
// calls. Handles have their own free functions, since they were made with new.
void KC(free)(void* p) { std::free(p); }

char* KC(dictionary_default_path)(void) { return copyOf(kelvra::defaultWordListPlaces().chosen()); }

// A null folder counts as an empty one, and a null installed path as the library's own. The result
// is the caller's to free.
char* KC(dictionary_path_in)(const char* folder, const char* installed) {
  return copyOf(
      kelvra::WordListPlaces(folder != nullptr ? folder : "",
                             installed != nullptr ? installed : kelvra::WordListPlaces::kInstalled)
          .chosen());
}

// A null path means the default places are searched. *out is cleared first and set only at the
// very end, so after a failure it is null; until then the unique_ptr owns the handle and deletes
// it on every early return.
int KC(dictionary_load)(const char* path, KC(dictionary_t) * *out, char** errmsg) {
  if (out == nullptr) return invalid("No place for the word list was given", errmsg);
  *out = nullptr;
  try {
    std::unique_ptr<KC(dictionary_t)> d(new KC(dictionary_t));
    Status s = path != nullptr ? kelvra::Dictionary::load(path, &d->words)
                               : kelvra::defaultWordListPlaces().load(&d->words);
    if (!s.ok()) return report(s, errmsg);
    *out = d.release();
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
  return KELVRA_OK;
}

void KC(dictionary_free)(KC(dictionary_t) * d) { delete d; }

// The one-shot compress calls: an archive of one member "-" with these options.
static int compressWith(const KC(dictionary_t) * d, const void* data, size_t size,
                        const kelvra::Options& options, void** out, size_t* outSize,
                        char** errmsg) {
  // No exception may cross into C code, so the try block spans all the work that allocates, the
  // final copy included. The archive is first collected whole in memory, and on failure the
  // caller's *out and *outSize keep their old values.
  try {
    std::vector<uint8_t> archive;
    int64_t count = 0;
    CallbackSink sink(appendTo, &archive, &count);
    Status s = writeArchive(options, d->words, "-", data, size, sink);
    if (!s.ok()) return report(s, errmsg);
    return giveBuffer(archive, out, outSize, errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

int KC(compress)(const KC(dictionary_t) * d, const void* data, size_t size, int level, int threads,
                 void** out, size_t* outSize, char** errmsg) {
  // Null data is accepted when size is 0, so empty input can be packed without a dummy pointer.
  if (d == nullptr || out == nullptr || outSize == nullptr || (data == nullptr && size != 0)) {
    return invalid("compress needs a word list, the data and a place for the archive", errmsg);
  }
  if (level < 0 || level > 9) return invalid("The level is 0 to 9", errmsg);
  if (threads < 0)
    return invalid("The number of threads is 0 (the machine's choice) or more", errmsg);
  kelvra::Options options;
  options.level = level;
  options.threads = threads;
  return compressWith(d, data, size, options, out, outSize, errmsg);
}

int KC(compress_settings)(const KC(dictionary_t) * d, const void* data, size_t size,
                          const kelvra_setting* settings, size_t count, void** out, size_t* outSize,
                          char** errmsg) {
  if (d == nullptr || out == nullptr || outSize == nullptr || (data == nullptr && size != 0) ||
      (settings == nullptr && count != 0)) {
    return invalid("compress needs a word list, the data and a place for the archive", errmsg);
  }
  kelvra::Options options = writerDefaults();
  // Settings are applied in order, so a repeated one overrides the earlier: level 3 followed by
  // level 9 codes at level 9. The first refused setting ends the call with its code before
  // anything is compressed. Without a threads setting the count stays 1, from writerDefaults().
  for (size_t i = 0; i < count; i++) {
    const int code = applySetting(&options, settings[i].param, settings[i].value, errmsg);
    if (code != KELVRA_OK) return code;
  }
  return compressWith(d, data, size, options, out, outSize, errmsg);
}

int KC(decompress)(const KC(dictionary_t) * d, const void* data, size_t size, void** out,
                   size_t* outSize, char** errmsg) {
  if (d == nullptr || out == nullptr || outSize == nullptr || (data == nullptr && size != 0)) {
    return invalid("decompress needs a word list, the archive and a place for the data", errmsg);
  }
  try {
    kelvra::ArchiveReader reader(d->words);
    std::unique_ptr<kelvra::Source> source = kelvra::memorySource(data, size);
    Status s = reader.open(*source, "(input)");
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    CallbackSink sink(appendTo, &bytes, &count);
    // The members are appended one after another to the same buffer, so an archive of a 10-byte
    // and a 20-byte member gives 30 bytes with no mark between them. The loop ends at the first
    // failure, and what was decoded until then is dropped.
    for (size_t i = 0; s.ok() && i < reader.members().size(); i++) s = reader.extractNext(&sink);
    if (!s.ok()) return report(s, errmsg);
    return giveBuffer(bytes, out, outSize, errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

// Only records the word list and the write function; no stream is made and nothing is written yet,
// which leaves room for writer_set and writer_set_name. The nothrow new gives null instead of
// throwing, and that is reported as a code.
int KC(writer_create)(const KC(dictionary_t) * d, kelvra_write_fn write, void* opaque,
                      KC(writer_t) * *out, char** errmsg) {
  if (d == nullptr || write == nullptr || out == nullptr) {
    return invalid("A writer needs a word list and a write function", errmsg);
  }
  *out = new (std::nothrow) KC(writer_t);
  if (*out == nullptr) return outOfMemory(errmsg);
  (*out)->words = d->words;
  (*out)->write = write;
  (*out)->opaque = opaque;
  return KELVRA_OK;
}

int KC(writer_set)(KC(writer_t) * w, int param, int64_t value, char** errmsg) {
  if (w == nullptr) return invalid("No writer", errmsg);
  if (w->stream != nullptr || w->finished)
    return invalid("Settings come before the first bytes", errmsg);
  return applySetting(&w->options, param, value, errmsg);
}

int KC(writer_set_name)(KC(writer_t) * w, const char* name, char** errmsg) {
  if (w == nullptr || name == nullptr || name[0] == '\0')
    return invalid("A member needs a name", errmsg);
  if (w->stream != nullptr || w->finished)
    return invalid("Settings come before the first bytes", errmsg);
  // The check comes before the assignment, so a refused name leaves the earlier one, "-" at first,
  // in place. The accepted name is copied into the writer, and the caller's string may go
  // afterwards.
  if (std::strpbrk(name, "\t\r\n") != nullptr) {
    return invalid("A member name holds no tab or line break", errmsg);
  }
  w->name = name;
  return KELVRA_OK;
}

// Starts the stream with the settings as they are now.
static void startStream(KC(writer_t) * w) {
  // Does nothing when the stream exists, so push and finish can both call it. Should making the
  // stream throw, the pointer stays null. The canceller is passed by address, which is why a
  // cancel function set later still takes effect.
  if (w->stream == nullptr) {
    w->sink = std::make_unique<CallbackSink>(w->write, w->opaque, &w->outputBytes);
    w->stream = std::make_unique<kelvra::StreamWriter>(w->options, w->words, *w->sink, w->name,
                                                       &w->canceller);
  }
}

int KC(writer_push)(KC(writer_t) * w, const void* data, size_t size, char** errmsg) {
  if (w == nullptr || (data == nullptr && size != 0))
    return invalid("No writer or no data", errmsg);
  if (w->finished) return invalid("The archive is finished", errmsg);
  try {
    // Even a push of 0 bytes makes the stream and thereby closes the settings.
    startStream(w);
    return report(w->stream->write(data, size), errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

int KC(writer_finish)(KC(writer_t) * w, char** errmsg) {
  if (w == nullptr) return invalid("No writer", errmsg);
  if (w->finished) return invalid("The archive is finished", errmsg);
  // Marked before the work so that a finish that failed halfway cannot be run again over output
  // already handed out.
  w->finished = true;
  try {
    // Without any push the stream is made here, so empty input takes the same path as any other.
    startStream(w);
    return report(w->stream->finish(), errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

int KC(writer_set_cancel)(KC(writer_t) * w, kelvra_cancel_fn cancelled, void* opaque,
                          char** errmsg) {
  if (w == nullptr) return invalid("No writer", errmsg);
  w->canceller.set(cancelled, opaque);
  return KELVRA_OK;
}

int64_t KC(writer_input_bytes)(const KC(writer_t) * w) {
  // Bytes are counted by the stream, hence 0 until the first push; the output count lives in the
  // handle and needs no stream.
  return w == nullptr || w->stream == nullptr ? 0 : w->stream->inputBytes();
}
int64_t KC(writer_output_bytes)(const KC(writer_t) * w) {
  return w == nullptr ? 0 : w->outputBytes;
}
void KC(writer_free)(KC(writer_t) * w) { delete w; }

int KC(packer_create)(const KC(dictionary_t) * d, KC(packer_t) * *out, char** errmsg) {
  if (d == nullptr || out == nullptr) {
    return invalid("A packer needs a word list and a place for it", errmsg);
  }
  *out = new (std::nothrow) KC(packer_t);
  if (*out == nullptr) return outOfMemory(errmsg);
  (*out)->words = d->words;
  return KELVRA_OK;
}

int KC(packer_set)(KC(packer_t) * p, int param, int64_t value, char** errmsg) {
  if (p == nullptr) return invalid("No packer", errmsg);
  if (p->writer != nullptr || p->written)
    return invalid("Settings come before the first member", errmsg);
  return applySetting(&p->options, param, value, errmsg);
}

int KC(packer_add_file)(KC(packer_t) * p, const char* path, const char* memberName,
                        char** errmsg) {
  if (p == nullptr || path == nullptr) return invalid("No packer or no path", errmsg);
  if (p->written) return invalid("The archive is written", errmsg);
  try {
    // The first call builds the archive writer from the options, and it stays even if this file
    // cannot be added. Settings are therefore closed after the first attempt, not the first
    // success.
    if (p->writer == nullptr) p->writer = std::make_unique<kelvra::ArchiveWriter>(p->options, p->words);
    return report(p->writer->addFile(path, memberName != nullptr ? memberName : path), errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

int KC(packer_write)(KC(packer_t) * p, kelvra_write_fn write, void* opaque, char** errmsg) {
  if (p == nullptr || write == nullptr) return invalid("No packer or no write function", errmsg);
  if (p->written) return invalid("The archive is written", errmsg);
  // One write per packer: the flag is set before the attempt, so a failed or cancelled write
  // cannot be repeated on the same handle.
  p->written = true;
  try {
    if (p->writer == nullptr) p->writer = std::make_unique<kelvra::ArchiveWriter>(p->options, p->words);
    int64_t count = 0;
    CallbackSink sink(write, opaque, &count);
    return report(p->writer->write(sink, &p->canceller), errmsg);
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

int KC(packer_set_cancel)(KC(packer_t) * p, kelvra_cancel_fn cancelled, void* opaque,
                          char** errmsg) {
  if (p == nullptr) return invalid("No packer", errmsg);
  p->canceller.set(cancelled, opaque);
  return KELVRA_OK;
}

void KC(packer_free)(KC(packer_t) * p) { delete p; }

// The word list may be left out here and in reader_open_file, which calls this; the reader then
// starts with an empty pointer. The stream and buffer variants insist on one.
int KC(reader_create)(const KC(dictionary_t) * d, KC(reader_t) * *out, char** errmsg) {
  if (out == nullptr) return invalid("No place for the reader was given", errmsg);
  *out = new (std::nothrow) KC(reader_t)(d != nullptr ? d->words : nullptr);
  return *out == nullptr ? outOfMemory(errmsg) : KELVRA_OK;
}

int KC(reader_create_stream)(const KC(dictionary_t) * d, KC(reader_t) * *out, char** errmsg) {
  if (d == nullptr || out == nullptr)
    return invalid("A stream needs a word list and a place for the reader", errmsg);
  int code = KC(reader_create)(d, out, errmsg);
  if (code != KELVRA_OK) return code;
  // report() has copied the message before the reader is deleted, so the caller gets the reason
  // along with a null handle and has nothing to free. The file and buffer variants below follow
  // the same pattern.
  code = report((*out)->reader.makeStream(), errmsg);
  if (code != KELVRA_OK) {
    delete *out;
    *out = nullptr;
  }
  return code;
}

int KC(reader_open_file)(const KC(dictionary_t) * d, const char* path, KC(reader_t) * *out,
                         char** errmsg) {
  if (path == nullptr || out == nullptr)
    return invalid("open_file needs a path and a place for the reader", errmsg);
  int code = KC(reader_create)(d, out, errmsg);
  if (code != KELVRA_OK) return code;
  code = report((*out)->reader.openFile(path), errmsg);
  if (code != KELVRA_OK) {
    delete *out;
    *out = nullptr;
  }
  return code;
}

int KC(reader_open_buffer)(const KC(dictionary_t) * d, const void* data, size_t size,
                           KC(reader_t) * *out, char** errmsg) {
  if (d == nullptr || (data == nullptr && size != 0) || out == nullptr) {
    return invalid("open_buffer needs a word list, the archive and a place for the reader", errmsg);
  }
  int code = KC(reader_create)(d, out, errmsg);
  if (code != KELVRA_OK) return code;
  code = report((*out)->reader.openBuffer(data, size), errmsg);
  if (code != KELVRA_OK) {
    delete *out;
    *out = nullptr;
  }
  return code;
}

int KC(reader_feed)(KC(reader_t) * r, const void* data, size_t size, char** errmsg) {
  if (r == nullptr || (data == nullptr && size != 0))
    return invalid("No reader or no data", errmsg);
  return report(r->reader.feed(data, size), errmsg);
}

int KC(reader_feed_end)(KC(reader_t) * r, char** errmsg) {
  if (r == nullptr) return invalid("No reader", errmsg);
  return report(r->reader.feedEnd(), errmsg);
}

int KC(reader_read)(KC(reader_t) * r, void* buffer, size_t capacity, size_t* got, char** errmsg) {
  if (r == nullptr || got == nullptr || (buffer == nullptr && capacity != 0)) {
    return invalid("read needs a reader, a buffer and a place for the count", errmsg);
  }
  return report(r->reader.read(buffer, capacity, got), errmsg);
}

int KC(reader_set_cancel)(KC(reader_t) * r, kelvra_cancel_fn cancelled, void* opaque,
                          char** errmsg) {
  if (r == nullptr) return invalid("No reader", errmsg);
  r->canceller.set(cancelled, opaque);
  // Clearing the function also takes the canceller away from the reader, so it is not asked at
  // all.
  r->reader.setCanceller(cancelled != nullptr ? &r->canceller : nullptr);
  return KELVRA_OK;
}

int KC(reader_eof)(const KC(reader_t) * r) { return r != nullptr && r->reader.eof() ? 1 : 0; }

int KC(reader_member_count)(const KC(reader_t) * r, size_t* count, char** errmsg) {
  if (r == nullptr || count == nullptr)
    return invalid("No reader or no place for the count", errmsg);
  // The two refusals differ: a stream never lists its members, while a reader whose header is not
  // read yet may answer later.
  if (r->reader.isStream()) return invalid("A stream's members are not listed", errmsg);
  if (!r->reader.opened()) return invalid("The archive's header is not read yet", errmsg);
  *count = r->reader.members().size();
  return KELVRA_OK;
}

// The name is not a malloc copy: it belongs to the reader, must not go to KC(free) and is gone
// once the reader is freed.
const char* KC(reader_member_name)(const KC(reader_t) * r, size_t i) {
  if (r == nullptr || !r->reader.opened() || i >= r->reader.members().size()) return nullptr;
  return r->reader.members()[i].name.c_str();
}

int64_t KC(reader_member_length)(const KC(reader_t) * r, size_t i) {
  // -1 marks a missing member, since 0 is the length of an empty one.
  if (r == nullptr || !r->reader.opened() || i >= r->reader.members().size()) return -1;
  return r->reader.members()[i].length;
}

// Returns 1 when the member carries attributes and 0 otherwise; with 0 neither output is touched.
// Either pointer may be null when only the other value is wanted.
int KC(reader_member_attributes)(const KC(reader_t) * r, size_t i, uint32_t* mode, int64_t* mtime) {
  if (r == nullptr || !r->reader.opened() || i >= r->reader.members().size()) return 0;
  const kelvra::Member& m = r->reader.members()[i];
  if (!m.hasAttributes) return 0;
  if (mode != nullptr) *mode = m.mode;
  if (mtime != nullptr) *mtime = m.modifiedTime;
  return 1;
}

int KC(reader_extract)(KC(reader_t) * r, const char* folder, unsigned flags,
                       const unsigned char* selected, size_t count, char** errmsg) {
  if (r == nullptr) return invalid("No reader", errmsg);
  try {
    kelvra::ExtractSettings settings;
    settings.folder = folder != nullptr ? folder : "";
    // The two flags point in opposite directions: one switches replacing on, the other switches
    // attributes off. With flags 0 replacing is off and attributes are restored.
    settings.replace = (flags & KELVRA_EXTRACT_REPLACE) != 0;
    settings.restoreAttributes = (flags & KELVRA_EXTRACT_NO_ATTRIBUTES) == 0;
    settings.modeMask = kelvra::extractionModeMask();
    // A null selection leaves the settings' own default, and count is then ignored. Otherwise
    // there is one byte per member, any nonzero value meaning selected.
    if (selected != nullptr) {
      settings.selected.resize(count);
      for (size_t i = 0; i < count; i++) settings.selected[i] = selected[i] != 0;
    }
    Status s = r->reader.extract(settings);
    // A failed status takes precedence over the list of members left out, so its message is the
    // one reported.
    if (!s.ok() || r->reader.notRestored().empty()) return report(s, errmsg);
    // The members left out are a failure, as the programs end with status 1.
    const size_t left = r->reader.notRestored().size();
    // The message has one line for each member left out and a closing total: two of them give
    // three lines, the last being "2 members not restored".
    if (errmsg != nullptr) {
      std::string lines;
      for (const kelvra::PullReader::NotRestored& m : r->reader.notRestored()) {
        lines += m.line + "\n";
      }
      lines += std::to_string(left) + (left == 1 ? " member" : " members") + " not restored\n";
      *errmsg = copyOf(lines);
    }
    // Returned directly because no status stands for this outcome: the extraction itself ended
    // well, yet some members were left out.
    return KELVRA_NOT_RESTORED;
  } catch (const std::bad_alloc&) {
    return outOfMemory(errmsg);
  }
}

// There is no separate count: a caller steps i up from 0 until null comes back.
const char* KC(reader_not_restored)(const KC(reader_t) * r, size_t i) {
  if (r == nullptr || i >= r->reader.notRestored().size()) return nullptr;
  return r->reader.notRestored()[i].name.c_str();
}

void KC(reader_free)(KC(reader_t) * r) { delete r; }

}  // extern "C"
