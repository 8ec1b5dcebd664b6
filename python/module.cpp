// The compiled part of the Python package kelvra, over the C interface of
// one variant: built twice, as kelvra._kelvra (Kelvra archives) and
// kelvra._kelvracc (KelvraCC archives). Every call that codes, waits or
// touches files runs with the GIL released. The package's Python code
// (kelvra/__init__.py) gives it the shape of the lzma and bz2 modules.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/kelvra_c.h"

#if KELVRA_CC
#define KC(name) kelvracc_##name
#define KELVRA_PY_MODULE _kelvracc
#else
#define KC(name) kelvra_##name
#define KELVRA_PY_MODULE _kelvra
#endif

namespace py = pybind11;

namespace {

using Dictionary = KC(dictionary_t);
using Writer = KC(writer_t);
using Reader = KC(reader_t);
using Packer = KC(packer_t);

// kelvra._errors.KelvraError, set when the module is imported.
py::object* errorType = nullptr;

// Raises KelvraError(message, code) for a failed call.
[[noreturn]] void raise(int code, char* message) {
  std::string text = message != nullptr ? message : "";
  KC(free)(message);
  // The programs' lines without their line breaks.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  while (!text.empty() && text.front() == '\n') text.erase(0, 1);
  PyErr_SetObject(errorType->ptr(), py::make_tuple(text, code).ptr());
  throw py::error_already_set();
}

void check(int code, char* message) {
  if (code != KELVRA_OK) raise(code, message);
}

// The ident of Python's main thread, the only one that runs signal
// handlers; set when the module is imported.
unsigned long mainThread = 0;

// The cancel function of every writer and reader: in the main thread, runs
// the Python signal handlers that are due and stops the call when one
// raised, as KeyboardInterrupt does on Ctrl-C (the exception stays set for
// unlockedCall to raise); other threads, which run none, never wait for
// the GIL here.
int interrupted(void*) {
  if (PyThread_get_thread_ident() != mainThread) return 0;
  py::gil_scoped_acquire locked;
  return PyErr_CheckSignals() != 0 ? 1 : 0;
}

// Runs a call of the C interface with the GIL released (other Python
// threads go on while it codes or waits), then raises what it reports (or
// the exception of a signal handler that stopped it): `call` is given
// where to put the message and returns the code.
template <typename Call>
void unlockedCall(Call call) {
  char* message = nullptr;
  int code;
  {
    py::gil_scoped_release unlocked;
    code = call(&message);
  }
  if (code == KELVRA_CANCELLED && PyErr_Occurred() != nullptr) {
    KC(free)(message);
    throw py::error_already_set();
  }
  check(code, message);
}

// A text for the C interface, which ends it at its first NUL: one with a
// NUL inside is refused, as Python's own calls refuse such a path, rather
// than cut there.
const char* cText(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) {
    throw py::value_error(std::string("embedded null character in ") + what);
  }
  return text.c_str();
}

// A contiguous byte view of any object with the buffer protocol.
class Bytes {
 public:
  explicit Bytes(const py::object& o, bool writable = false) {
    if (PyObject_GetBuffer(o.ptr(), &view_, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  char* data() const { return static_cast<char*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_;
};

class WordList {
 public:
  explicit WordList(const std::string& path) {
    const char* file = cText(path, "path");
    unlockedCall([&](char** message) { return KC(dictionary_load)(file, &words_, message); });
  }
  ~WordList() { KC(dictionary_free)(words_); }
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;
  const Dictionary* get() const { return words_; }

 private:
  Dictionary* words_ = nullptr;
};

// The writer's settings the package passes on; block_size -1 keeps the
// library's.
struct WriterSettings {
  int level = 5;
  int threads = 0;
  int64_t blockSize = -1;
  bool container = false;
  bool x86 = false;

  std::vector<kelvra_setting> list() const {
    std::vector<kelvra_setting> out = {{KELVRA_PARAM_LEVEL, level},
                                       {KELVRA_PARAM_THREADS, threads},
                                       {KELVRA_PARAM_X86, x86 ? 1 : 0},
                                       {KELVRA_PARAM_CONTAINER, container ? 1 : 0}};
    if (blockSize >= 0) out.push_back({KELVRA_PARAM_BLOCK_SIZE, blockSize});
    return out;
  }
};

// An archive of one member from bytes pushed in; its output collects here
// until take().
class PyWriter {
 public:
  PyWriter(std::shared_ptr<WordList> words, const WriterSettings& settings, const std::string& name)
      : words_(std::move(words)) {
    const char* member = cText(name, "member name");
    char* message = nullptr;
    check(KC(writer_create)(words_->get(), &PyWriter::collect, this, &writer_, &message), message);
    int code = KC(writer_set_name)(writer_, member, &message);
    for (const kelvra_setting& setting : settings.list()) {
      if (code == KELVRA_OK) code = KC(writer_set)(writer_, setting.param, setting.value, &message);
    }
    if (code == KELVRA_OK) code = KC(writer_set_cancel)(writer_, &interrupted, nullptr, &message);
    if (code != KELVRA_OK) {
      KC(writer_free)(writer_);
      raise(code, message);
    }
  }
  ~PyWriter() { KC(writer_free)(writer_); }

  void push(const py::object& data) {
    Bytes in(data);
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(writer_push)(writer_, in.data(), in.size(), message);
    });
  }

  void finish() {
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(writer_finish)(writer_, message);
    });
  }

  py::bytes take() {
    std::string out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out.swap(output_);
    }
    return py::bytes(out);
  }

  int64_t inputBytes() const { return KC(writer_input_bytes)(writer_); }

 private:
  static int collect(void* opaque, const void* data, size_t size) {
    PyWriter* self = static_cast<PyWriter*>(opaque);
    try {
      self->output_.append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    return 0;
  }

  std::shared_ptr<WordList> words_;
  Writer* writer_ = nullptr;
  std::string output_;
  std::mutex mutex_;  // one call at a time, whichever Python thread makes it
};

// An archive of files packed as the programs pack them, written at the
// end to a Python callable (a file's write), called with the GIL held.
class PyPacker {
 public:
  PyPacker(std::shared_ptr<WordList> words, const WriterSettings& settings)
      : words_(std::move(words)) {
    char* message = nullptr;
    check(KC(packer_create)(words_->get(), &packer_, &message), message);
    int code = KELVRA_OK;
    for (const kelvra_setting& setting : settings.list()) {
      if (code == KELVRA_OK) code = KC(packer_set)(packer_, setting.param, setting.value, &message);
    }
    if (code == KELVRA_OK) code = KC(packer_set_cancel)(packer_, &interrupted, nullptr, &message);
    if (code != KELVRA_OK) {
      KC(packer_free)(packer_);
      raise(code, message);
    }
  }
  ~PyPacker() { KC(packer_free)(packer_); }
  PyPacker(const PyPacker&) = delete;
  PyPacker& operator=(const PyPacker&) = delete;

  void addFile(const std::string& path, const std::string& name) {
    const char* file = cText(path, "path");
    const char* member = cText(name, "member name");
    unlockedCall([&](char** message) { return KC(packer_add_file)(packer_, file, member, message); });
  }

  void write(const py::object& writeTo) {
    Target target{writeTo, nullptr};
    char* message = nullptr;
    int code;
    {
      py::gil_scoped_release unlocked;
      code = KC(packer_write)(packer_, &PyPacker::give, &target, &message);
    }
    // The exception of a write that failed, or of a signal handler that
    // stopped the run, is the one to see.
    if (target.error != nullptr) {
      KC(free)(message);
      throw py::error_already_set(std::move(*target.error));
    }
    if (code == KELVRA_CANCELLED && PyErr_Occurred() != nullptr) {
      KC(free)(message);
      throw py::error_already_set();
    }
    check(code, message);
  }

 private:
  struct Target {
    py::object write;
    std::unique_ptr<py::error_already_set> error;
  };
  static int give(void* opaque, const void* data, size_t size) {
    Target* target = static_cast<Target*>(opaque);
    py::gil_scoped_acquire locked;
    try {
      target->write(py::bytes(static_cast<const char*>(data), size));
    } catch (py::error_already_set& e) {
      target->error = std::make_unique<py::error_already_set>(std::move(e));
      return 1;
    }
    return 0;
  }

  std::shared_ptr<WordList> words_;
  Packer* packer_ = nullptr;
};

// A reader of an archive file, of a buffer, or of bytes fed in.
class PyReader {
 public:
  // Over the file at path; without words, for listing only.
  static std::unique_ptr<PyReader> openFile(std::shared_ptr<WordList> words,
                                            const std::string& path) {
    std::unique_ptr<PyReader> r(new PyReader(words));
    const char* file = cText(path, "path");
    unlockedCall([&](char** message) {
      return KC(reader_open_file)(words ? words->get() : nullptr, file, &r->reader_, message);
    });
    r->cancelByInterrupt();
    return r;
  }
  static std::unique_ptr<PyReader> openBuffer(std::shared_ptr<WordList> words,
                                              const py::object& data) {
    std::unique_ptr<PyReader> r(new PyReader(words));
    Bytes in(data);
    unlockedCall([&](char** message) {
      return KC(reader_open_buffer)(words->get(), in.data(), in.size(), &r->reader_, message);
    });
    r->cancelByInterrupt();
    return r;
  }
  // Decoding the bytes fed as they come.
  static std::unique_ptr<PyReader> createStream(std::shared_ptr<WordList> words) {
    std::unique_ptr<PyReader> r(new PyReader(words));
    char* message = nullptr;
    check(KC(reader_create_stream)(words->get(), &r->reader_, &message), message);
    r->cancelByInterrupt();
    return r;
  }
  static std::unique_ptr<PyReader> create(std::shared_ptr<WordList> words) {
    std::unique_ptr<PyReader> r(new PyReader(words));
    char* message = nullptr;
    check(KC(reader_create)(words->get(), &r->reader_, &message), message);
    r->cancelByInterrupt();
    return r;
  }
  ~PyReader() {
    py::gil_scoped_release unlocked;  // freeing waits for the decoding thread
    KC(reader_free)(reader_);
  }

  void feed(const py::object& data) {
    Bytes in(data);
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(reader_feed)(reader_, in.data(), in.size(), message);
    });
  }

  void feedEnd() {
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(reader_feed_end)(reader_, message);
    });
  }

  // Up to n bytes; b"" at the end (or while a fed reader needs input).
  py::bytes read(size_t n) {
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    if (out == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(out);
    size_t got = 0;
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(reader_read)(reader_, PyBytes_AS_STRING(out), n, &got, message);
    });
    if (got == n) return py::reinterpret_borrow<py::bytes>(owned);
    return py::bytes(PyBytes_AS_STRING(out), got);
  }

  size_t readinto(const py::object& buffer) {
    Bytes out(buffer, true);
    size_t got = 0;
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      return KC(reader_read)(reader_, out.data(), out.size(), &got, message);
    });
    return got;
  }

  // Every member's bytes to the end.
  py::bytes readAll() {
    std::string out;
    readOn(&out, -1);
    return py::bytes(out);
  }

  // Decodes and drops up to n bytes (n < 0: to the end), checking them as
  // reading does; returns how many there were.
  int64_t skip(int64_t n) { return readOn(nullptr, n); }

  void extract(const std::string& folder, bool replace, bool attributes,
               const py::object& selected) {
    const char* where = cText(folder, "path");
    std::string flags;
    const bool some = !selected.is_none();
    if (some) {
      for (const py::handle& h : selected) flags.push_back(py::cast<bool>(h) ? 1 : 0);
    }
    unsigned how =
        (replace ? KELVRA_EXTRACT_REPLACE : 0u) | (attributes ? 0u : KELVRA_EXTRACT_NO_ATTRIBUTES);
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* picked = some ? reinterpret_cast<const unsigned char*>(flags.data()) : nullptr;
      return KC(reader_extract)(reader_, where, how, picked, flags.size(), message);
    });
  }

  // After extract(): the names of the members it did not write.
  py::list notRestored() const {
    py::list out;
    for (size_t i = 0; const char* name = KC(reader_not_restored)(reader_, i); i++) {
      out.append(py::str(name));
    }
    return out;
  }

  bool eof() const { return KC(reader_eof)(reader_) != 0; }

  // (name, length, mode or None, mtime or None) per member.
  py::list members() const {
    size_t count = 0;
    char* message = nullptr;
    check(KC(reader_member_count)(reader_, &count, &message), message);
    py::list out;
    for (size_t i = 0; i < count; i++) {
      uint32_t mode = 0;
      int64_t mtime = 0;
      const bool stored = KC(reader_member_attributes)(reader_, i, &mode, &mtime) != 0;
      out.append(py::make_tuple(py::str(KC(reader_member_name)(reader_, i)),
                                KC(reader_member_length)(reader_, i),
                                stored ? py::object(py::int_(mode)) : py::object(py::none()),
                                stored ? py::object(py::int_(mtime)) : py::object(py::none())));
    }
    return out;
  }

 private:
  explicit PyReader(std::shared_ptr<WordList> words) : words_(std::move(words)) {}

  // Reads on until `limit` bytes (below 0: the end), into out where
  // given; returns the count.
  int64_t readOn(std::string* out, int64_t limit) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::string scratch;
    int64_t total = 0;
    unlockedCall([&](char** message) {
      std::lock_guard<std::mutex> lock(mutex_);
      int code = KELVRA_OK;
      size_t got = 0;
      do {
        // Bytes may keep coming without a wait, so the signals are asked
        // here too.
        if (interrupted(nullptr) != 0) return static_cast<int>(KELVRA_CANCELLED);
        const size_t want = limit < 0 ? kPiece
                                      : static_cast<size_t>(std::min<int64_t>(
                                            static_cast<int64_t>(kPiece), limit - total));
        if (want == 0) break;
        std::string& into = out != nullptr ? *out : scratch;
        const size_t at = out != nullptr ? out->size() : 0;
        into.resize(at + want);
        code = KC(reader_read)(reader_, &into[at], want, &got, message);
        into.resize(at + got);
        total += static_cast<int64_t>(got);
      } while (code == KELVRA_OK && got != 0);
      return code;
    });
    return total;
  }

  void cancelByInterrupt() {
    char* message = nullptr;
    check(KC(reader_set_cancel)(reader_, &interrupted, nullptr, &message), message);
  }

  std::shared_ptr<WordList> words_;
  Reader* reader_ = nullptr;
  std::mutex mutex_;
};

// The one-shots, over a writer and a reader (which a KeyboardInterrupt
// stops).
py::bytes compress(std::shared_ptr<WordList> words, const py::object& data,
                   const WriterSettings& settings) {
  PyWriter writer(std::move(words), settings, "-");
  writer.push(data);
  writer.finish();
  return writer.take();
}

py::bytes decompress(std::shared_ptr<WordList> words, const py::object& data) {
  return PyReader::openBuffer(std::move(words), data)->readAll();
}

}  // namespace

PYBIND11_MODULE(KELVRA_PY_MODULE, m) {
  m.doc() = "Kelvra's library for one variant; use the package kelvra.";
  errorType = new py::object(py::module_::import("kelvra._errors").attr("KelvraError"));
  mainThread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

  m.def("version", [] { return std::string(KC(version)()); });
  m.def("variant", [] { return std::string(KC(variant)()); });
  m.def("magic", [] { return py::bytes(KC(magic)()); });
  // Paths as bytes, so that a folder whose name is not UTF-8 goes through.
  m.def("dictionary_path_in", [](const py::bytes& folder, const py::bytes& installed) {
    char* path =
        KC(dictionary_path_in)(std::string(folder).c_str(), std::string(installed).c_str());
    py::bytes chosen(path);
    KC(free)(path);
    return chosen;
  });

  py::class_<WordList, std::shared_ptr<WordList>>(m, "WordList")
      .def(py::init<const std::string&>());

  py::class_<WriterSettings>(m, "WriterSettings")
      .def(py::init<>())
      .def_readwrite("level", &WriterSettings::level)
      .def_readwrite("threads", &WriterSettings::threads)
      .def_readwrite("block_size", &WriterSettings::blockSize)
      .def_readwrite("container", &WriterSettings::container)
      .def_readwrite("x86", &WriterSettings::x86);

  m.def("compress", &compress, py::arg("words"), py::arg("data"), py::arg("settings"));
  m.def("decompress", &decompress, py::arg("words"), py::arg("data"));

  py::class_<PyWriter>(m, "Writer")
      .def(py::init<std::shared_ptr<WordList>, const WriterSettings&, const std::string&>(),
           py::arg("words"), py::arg("settings"), py::arg("name"))
      .def("push", &PyWriter::push)
      .def("finish", &PyWriter::finish)
      .def("take", &PyWriter::take)
      .def_property_readonly("input_bytes", &PyWriter::inputBytes);

  py::class_<PyPacker>(m, "Packer")
      .def(py::init<std::shared_ptr<WordList>, const WriterSettings&>(), py::arg("words"),
           py::arg("settings"))
      .def("add_file", &PyPacker::addFile, py::arg("path"), py::arg("name"))
      .def("write", &PyPacker::write, py::arg("write"));

  py::class_<PyReader>(m, "Reader")
      .def_static("open_file", &PyReader::openFile, py::arg("words"), py::arg("path"))
      .def_static("open_buffer", &PyReader::openBuffer, py::arg("words"), py::arg("data"))
      .def_static("create", &PyReader::create, py::arg("words"))
      .def_static("create_stream", &PyReader::createStream, py::arg("words"))
      .def("feed", &PyReader::feed)
      .def("feed_end", &PyReader::feedEnd)
      .def("read", &PyReader::read)
      .def("readinto", &PyReader::readinto)
      .def("read_all", &PyReader::readAll)
      .def("skip", &PyReader::skip)
      .def("not_restored", &PyReader::notRestored)
      .def_property_readonly("eof", &PyReader::eof)
      .def("members", &PyReader::members)
      .def("extract", &PyReader::extract, py::arg("folder"), py::arg("replace"),
           py::arg("attributes"), py::arg("selected"));
}
