"""Kelvra, the context-mixing compressor tuned for English text, for Python.

Shaped as the standard lzma and bz2 modules are:

    kelvra.compress(data, level=5, threads=0, variant="KelvraCC", block_size=None, container=False)
    kelvra.decompress(data)
    kelvra.open(filename, "rb" | "wb" | "xb" | "ab" | "rt" | "wt" | "xt" | "at", ...)
    KelvraFile, KelvraCompressor, KelvraDecompressor
    Archive(filename): .infolist() .namelist() .read(m) .open(m) .extract(m) .extractall() .test()
    KelvraError (its .code a Code)

Data written here is an archive of one member (named "-" as the programs
name standard input, or as name= says); reading gives the bytes of every
member of an archive, one after another, as `KelvraCC -dc` does. Two
variants write different archives: "KelvraCC" (the default, as for the
programs: when in doubt, KelvraCC) and "Kelvra", named in any case;
readers tell them apart by their first bytes. preset= is another name for
level=, as lzma calls it. The word list is the one
found as the programs find theirs (beside this package, then the
share/kelvra/kelvra.dic of its prefix), or the file given as dictionary=.
Coding runs with the GIL released, so Python threads code in parallel.
"""
import builtins
import collections
import errno
import io
import os
import tempfile
import threading

from kelvra._errors import Code, KelvraError
from kelvra import _kelvra, _kelvracc, _location

__all__ = [
    "Code", "KelvraError", "WordList", "compress", "decompress", "open",
    "KelvraFile", "KelvraCompressor", "KelvraDecompressor", "Archive",
    "MemberInfo", "VARIANTS", "DEFAULT_VARIANT", "MAX_BLOCK_SIZE", "default_dictionary_path",
]

_MODULES = {"Kelvra": _kelvra, "KelvraCC": _kelvracc}
VARIANTS = tuple(_MODULES)
DEFAULT_VARIANT = "KelvraCC"
_VARIANT_NAMES = {name.lower(): name for name in VARIANTS}
__version__ = _kelvra.version()

# The first bytes of an archive or of a block container, per variant; the
# longer one is tried first ("Kelvra4" is not a prefix of "KelvraCC4").
_SIGNATURES = (("KelvraCC", b"KelvraCC4"), ("Kelvra", b"Kelvra4"))
_SIGNATURE_BYTES = max(len(s) for _, s in _SIGNATURES)
_BUFFER_SIZE = 1 << 16
# The largest block a writer takes (1 GiB, the library's MAX_BLOCK_BYTES).
MAX_BLOCK_SIZE = 1 << 30
# The long-range layer's windows (long_window=): 0 turns it off.
MIN_LONG_WINDOW = 8 << 20
MAX_LONG_WINDOW = 1 << 42


def _variant(variant):
    """The variant's own name for a name given in any case (None stays)."""
    if variant is None:
        return None
    try:
        return _VARIANT_NAMES[variant.lower()]
    except (AttributeError, KeyError):
        raise ValueError("variant must be one of %s, not %r" % (", ".join(VARIANTS), variant)) from None


def _module(variant):
    return _MODULES[_variant(variant)]


def _variant_of(head, default=DEFAULT_VARIANT):
    """The variant whose archives start like head; default if none does."""
    for variant, signature in _SIGNATURES:
        if bytes(head[:len(signature)]) == signature:
            return variant
    return default


def default_dictionary_path():
    """The word list the package uses when given none: kelvra.dic beside the
    package, else the installed one, found as the library finds its own."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = _kelvra.dictionary_path_in(os.fsencode(here), os.fsencode(_location.DICTIONARY))
    return os.path.normpath(os.fsdecode(path))


class WordList:
    """The word list archives are coded with, loaded once per variant when
    first used and then shared by every call given it."""

    def __init__(self, path=None):
        self.path = os.fspath(path) if path is not None else default_dictionary_path()
        self._loaded = {}
        self._lock = threading.Lock()

    def _for(self, variant):
        with self._lock:
            words = self._loaded.get(variant)
            if words is None:
                words = self._loaded[variant] = _module(variant).WordList(self.path)
            return words

    def __repr__(self):
        return "WordList(%r)" % self.path


_word_lists = {}
_word_lists_lock = threading.Lock()


def _words(dictionary, variant):
    """The loaded word list of the variant for a dictionary= argument."""
    if isinstance(dictionary, WordList):
        return dictionary._for(variant)
    path = default_dictionary_path() if dictionary is None else os.fspath(dictionary)
    with _word_lists_lock:
        word_list = _word_lists.get(path)
        if word_list is None:
            word_list = _word_lists[path] = WordList(path)
    return word_list._for(variant)


def _level(level, preset):
    """The level asked for as level= or as preset= (lzma's name); 5 if neither."""
    if level is not None and preset is not None and level != preset:
        raise ValueError("level and preset are one setting: give one of them")
    return 5 if level is None and preset is None else level if level is not None else preset


def _check_level(level, threads):
    if not isinstance(level, int) or isinstance(level, bool) or not 0 <= level <= 9:
        raise ValueError("level must be an integer from 0 to 9, not %r" % (level,))
    if not isinstance(threads, int) or threads < 0:
        raise ValueError("threads must be 0 (the machine's choice) or more, not %r" % (threads,))


def _settings(variant, level, threads, block_size, container, x86=False, long_window=None):
    """The writer's settings, checked."""
    _check_level(level, threads)
    if block_size is not None and (not isinstance(block_size, int) or isinstance(block_size, bool)
                                   or not 0 <= block_size <= MAX_BLOCK_SIZE):
        raise ValueError("block_size must be None (the library's), 0 (one archive) or up to %d bytes, not %r"
                         % (MAX_BLOCK_SIZE, block_size))
    settings = _module(variant).WriterSettings()
    settings.level = level
    settings.threads = threads
    settings.block_size = -1 if block_size is None else block_size
    settings.container = bool(container)
    settings.x86 = bool(x86)
    if long_window is not None and (not isinstance(long_window, int) or isinstance(long_window, bool)
                                    or not (long_window == 0 or MIN_LONG_WINDOW <= long_window <= MAX_LONG_WINDOW)):
        raise ValueError("long_window must be None (the library's, 128 MiB), 0 (off) or %d to %d bytes, not %r"
                         % (MIN_LONG_WINDOW, MAX_LONG_WINDOW, long_window))
    settings.long_window = -1 if long_window is None else long_window
    return settings


def compress(data, level=None, threads=0, variant=DEFAULT_VARIANT, *, preset=None, dictionary=None,
             block_size=None, container=False, long_window=None):
    """An archive of one member holding data (any bytes-like object).
    level (or preset): 0 to 9, default 5. block_size: input bytes per block
    (None: the library's 20 MiB; 0: one archive whatever the size); a
    larger input is a block container, its blocks coded threads at a time.
    container: a container even for one block, so that archives made apart
    and joined end to end are one. long_window: how far back a repeat may
    lie for the long-range layer (None: 128 MiB; 0: off)."""
    variant = _variant(variant)
    settings = _settings(variant, _level(level, preset), threads, block_size, container,
                         long_window=long_window)
    return _module(variant).compress(_words(dictionary, variant), data, settings)


def decompress(data, *, dictionary=None, variant=None):
    """The bytes of every member of the archive data, one after another;
    of archives joined end to end, of each in turn (as lzma.decompress
    reads joined streams). A damaged archive raises KelvraError and gives
    no bytes."""
    view = memoryview(data).cast("B")
    variant = _variant(variant) or _variant_of(view[:_SIGNATURE_BYTES])
    module, words = _module(variant), _words(dictionary, variant)
    try:
        return module.decompress(words, data)
    except KelvraError as whole:
        if whole.code not in (Code.CORRUPTION, Code.NOT_ARCHIVE):
            raise
        parts = _joined(module, words, variant, view)
        if parts is None:
            raise
        return b"".join(parts)


def _joined(module, words, variant, view):
    """The data of archives joined end to end: containers join by
    themselves, but a plain archive ends with its side stream, so a plain
    archive and what follows it are read as one only when the bytes before
    a later start of an archive are one sound archive on their own, and
    the rest is sound too. None where no such cut is found."""
    signature = dict(_SIGNATURES)[variant]
    data = view.tobytes()
    at = data.find(signature, 1)
    while at > 0:
        try:
            first = module.decompress(words, view[:at])
        except KelvraError:
            at = data.find(signature, at + 1)
            continue
        try:
            rest = [module.decompress(words, view[at:])]
        except KelvraError:
            rest = _joined(module, words, variant, view[at:])
        if rest is not None:
            return [first] + rest
        at = data.find(signature, at + 1)
    return None


class KelvraCompressor:
    """Incremental compression of one member: compress() the pieces, then
    flush() once for the rest of the archive. The archive comes out a block
    at a time (a block is 20 MiB of input by default, or block_size); an
    input within one block comes out at flush(), as its header gives its
    length. block_size, container and long_window as for compress()."""

    def __init__(self, level=None, threads=0, variant=DEFAULT_VARIANT, *, preset=None, dictionary=None, name="-",
                 x86=False, block_size=None, container=False, long_window=None):
        variant = _variant(variant)
        settings = _settings(variant, _level(level, preset), threads, block_size, container, x86, long_window)
        self._writer = _module(variant).Writer(_words(dictionary, variant), settings, name)
        self._flushed = False

    def compress(self, data):
        if self._flushed:
            raise ValueError("Compressor has been flushed")
        self._writer.push(data)
        return self._writer.take()

    def flush(self):
        if self._flushed:
            raise ValueError("Repeated call to flush()")
        self._flushed = True
        self._writer.finish()
        return self._writer.take()


class KelvraDecompressor:
    """Incremental decompression: decompress() the archive's pieces as they
    come, flush() when the input ends; both give the data that is ready:
    the blocks of a container as each is decoded and checked (several at
    once, in the background: decompress(b"") gives those done since the
    last call), a plain archive's data at flush() (it keeps its side stream
    at its end). The variant is told by the first bytes unless given."""

    def __init__(self, *, dictionary=None, variant=None):
        self._dictionary = dictionary
        self._variant = _variant(variant)
        self._head = b""
        self._reader = None
        self._ended = False
        self._pending = b""
        self.unused_data = b""

    @property
    def eof(self):
        return self._ended and not self._pending and self._reader is not None and self._reader.eof

    @property
    def needs_input(self):
        return not self._ended and not self._pending

    def _start(self, force):
        if self._reader is None and (force or len(self._head) >= _SIGNATURE_BYTES):
            variant = self._variant or _variant_of(self._head)
            self._reader = _module(variant).Reader.create_stream(_words(self._dictionary, variant))
            self._reader.feed(self._head)
            self._head = b""

    def _output(self, max_length):
        chunks = [self._pending]
        size = len(self._pending)
        while self._reader is not None and (max_length < 0 or size < max_length):
            piece = self._reader.read(_BUFFER_SIZE if max_length < 0 else max(1, max_length - size))
            if not piece:
                break
            chunks.append(piece)
            size += len(piece)
        out = b"".join(chunks)
        if 0 <= max_length < len(out):
            out, self._pending = out[:max_length], out[max_length:]
        else:
            self._pending = b""
        return out

    def decompress(self, data, max_length=-1):
        if self._ended:
            raise EOFError("End of stream already reached")
        if self._reader is None:
            self._head += bytes(data)
            self._start(False)
        else:
            self._reader.feed(data)
        return self._output(max_length)

    def flush(self, max_length=-1):
        if not self._ended:
            self._start(True)
            self._ended = True
            self._reader.feed_end()
        return self._output(max_length)


_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class _MemberStream(io.RawIOBase):
    """The members' bytes of an archive as a raw stream (or, given start
    and length, the bytes of one member); seeking forward decodes up to
    the place, backward starts over."""

    def __init__(self, open_reader, start=0, length=-1):
        self._open_reader = open_reader
        self._start = start
        self._length = length
        self._reader = self._open()
        self._pos = 0
        self._size = -1

    def _open(self):
        reader = self._open_reader()
        if self._start and reader.skip(self._start) != self._start:
            raise EOFError("The archive ended before its member")
        return reader

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            if self._length >= 0:
                byte_view = byte_view[:max(0, self._length - self._pos)]
            n = self._reader.readinto(byte_view) if len(byte_view) else 0
        if n == 0 and len(b) > 0:
            self._size = self._pos
        self._pos += n
        return n

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(_BUFFER_SIZE):
                    pass
            target = self._size + offset
        else:
            raise ValueError("Invalid value for whence: %r" % (whence,))
        if target < self._pos:
            self._reader = None
            self._reader = self._open()
            self._pos = 0
        target = max(target, 0)
        scratch = bytearray(min(_BUFFER_SIZE, max(target - self._pos, 1)))
        while self._pos < target:
            with memoryview(scratch)[:min(len(scratch), target - self._pos)] as piece:
                if not self.readinto(piece):
                    break
        return self._pos

    def close(self):
        self._reader = None
        super().close()


class KelvraFile(io.BufferedIOBase):
    """A file of Kelvra data, as lzma.LZMAFile is one of xz data.

    filename: a path (str, bytes or os.PathLike) or a file object to read
    from or write to. mode: "r"/"rb" to read, "w"/"wb" to write a new file
    (replacing one there), "x"/"xb" to write one that must not exist yet,
    "a"/"ab" to add an archive at the end of a file (made if missing).
    Writing takes level (or preset), threads, variant, name (the member's
    name), x86, block_size, container and long_window (as compress()
    takes them);
    reading tells the variant from the first bytes. Appending writes a
    block container, to a file that is empty or ends one: containers
    joined end to end are one, so the file reads as all its archives'
    data, one after another (a plain archive is read only on its own, so
    appending to one is refused; the variant is the file's). Reading a path
    reads the file in place; reading a file object reads it to its end
    first (the reader starts from the archive's end). Written data goes
    out a block at a time; at most a block of it is held until close().
    """

    def __init__(self, filename, mode="r", *, level=None, threads=0, variant=None, preset=None,
                 dictionary=None, name="-", x86=False, block_size=None, container=False, long_window=None):
        self._fp = None
        self._close_fp = False
        self._mode = _MODE_CLOSED
        self._stream = None
        self._writer = None
        self._pos = 0
        variant = _variant(variant)
        if mode in ("", "r", "rb"):
            self._mode = _MODE_READ
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            self._mode = _MODE_WRITE
        else:
            raise ValueError("Invalid mode: %r" % (mode,))
        appending = mode[:1] == "a"
        if appending and isinstance(filename, (str, bytes, os.PathLike)):
            variant = _appended_variant(os.fsdecode(filename), variant)
        if self._mode == _MODE_WRITE:
            variant = variant or DEFAULT_VARIANT
            settings = _settings(variant, _level(level, preset), threads, block_size, container or appending, x86,
                                 long_window)
            self._writer = _module(variant).Writer(_words(dictionary, variant), settings, name)
        if isinstance(filename, (str, bytes, os.PathLike)):
            path = os.fsdecode(filename)
            self.name = path
            if self._mode == _MODE_READ:
                with builtins.open(path, "rb") as f:  # the usual OSError for a missing file
                    head = f.read(_SIGNATURE_BYTES)
                variant = variant or _variant_of(head)
                words = _words(dictionary, variant)
                reader = _module(variant).Reader
                self._stream = _MemberStream(lambda: reader.open_file(words, path))
            else:
                self._fp = builtins.open(path, mode[0] + "b")
                self._close_fp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
            self.name = getattr(filename, "name", "")
            if self._mode == _MODE_READ:
                data = filename.read()
                variant = variant or _variant_of(data[:_SIGNATURE_BYTES])
                words = _words(dictionary, variant)
                reader = _module(variant).Reader
                self._stream = _MemberStream(lambda: reader.open_buffer(words, data))
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        if self._mode == _MODE_READ:
            self._buffer = io.BufferedReader(self._stream, _BUFFER_SIZE)

    def close(self):
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE:
                writer, self._writer = self._writer, None
                writer.finish()
                self._fp.write(writer.take())
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._close_fp = False
                self._mode = _MODE_CLOSED

    def __exit__(self, kind, value, tb):
        try:
            self.close()
        except KelvraError as e:
            # A writer stopped by the exception under way (KeyboardInterrupt)
            # cannot end its archive: that exception is the one to see.
            if kind is None or e.code != Code.CANCELLED:
                raise

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self):
        self._check_open()
        if self._mode != _MODE_READ:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_writable(self):
        self._check_open()
        if self._mode != _MODE_WRITE:
            raise io.UnsupportedOperation("File not open for writing")

    def fileno(self):
        self._check_open()
        if self._fp is None:
            raise io.UnsupportedOperation("fileno")
        return self._fp.fileno()

    def readable(self):
        self._check_open()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_open()
        return self._mode == _MODE_WRITE

    def seekable(self):
        self._check_open()
        return self._mode == _MODE_READ

    def peek(self, size=-1):
        self._check_readable()
        return self._buffer.peek(size)

    def read(self, size=-1):
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_readable()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_readable()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_readable()
        return self._buffer.readline(size)

    def write(self, data):
        self._check_writable()
        with memoryview(data) as view:
            length = view.nbytes
        self._writer.push(data)
        out = self._writer.take()
        if out:
            self._fp.write(out)
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_open()
        if self._mode != _MODE_READ:
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading")
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_open()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def _appended_variant(path, variant):
    """The variant of what is appended to the file at path: the file's own
    where it holds a container; a file that holds something else is
    refused, as what was added after it would not be read."""
    try:
        with builtins.open(path, "rb") as f:
            head = f.read(_SIGNATURE_BYTES + 1)
    except FileNotFoundError:
        return variant
    if not head:
        return variant
    found = _variant_of(head, None)
    if found is None:
        problem = "it is no archive"
    elif head.startswith(_MODULES[found].magic()):
        problem = "it is a plain archive, read only on its own (write it with container=True to add to it)"
    elif variant is not None and variant != found:
        problem = "it holds %s archives, not %s ones" % (found, variant)
    else:
        return found
    raise KelvraError("Cannot add to %s: %s" % (path, problem), Code.INVALID_ARGUMENT)


def open(filename, mode="rb", *, level=None, threads=0, variant=None, preset=None, dictionary=None, name="-",
         x86=False, block_size=None, container=False, long_window=None, encoding=None, errors=None, newline=None):
    """A KelvraFile in binary mode ("r", "rb", "w", "wb", "x", "xb", "a",
    "ab"), or an io.TextIOWrapper over one in text mode ("rt", "wt", "xt",
    "at")."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: %r" % (mode,))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = KelvraFile(filename, mode.replace("t", ""), level=level, threads=threads, variant=variant,
                        preset=preset, dictionary=dictionary, name=name, x86=x86, block_size=block_size,
                        container=container, long_window=long_window)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary


MemberInfo = collections.namedtuple("MemberInfo", "name length mode mtime")
MemberInfo.__doc__ = """A member of an archive: its name and length in bytes, and its permission
bits and modification time (seconds since 1970) where the archive stores
them (None otherwise)."""


class Archive:
    """An archive file, as tarfile.TarFile and zipfile.ZipFile are.

    Mode "r": its members listed (without loading the word list), read,
    tested and extracted into files as the programs do; the members are
    coded one after another, so reading one decodes those before it.
    Mode "w" (replacing a file there) or "x" (a new file): files, folders
    and links added with add() as the programs pack them, with their modes
    and times, and coded when the archive is closed, with level (or
    preset), threads, variant, x86, block_size and container as compress()
    takes them. filename: a path, or for writing a file object. A path is
    written under a temporary name beside it and gets its name once the
    archive is complete."""

    def __init__(self, filename, mode="r", *, dictionary=None, variant=None, level=None, preset=None, threads=0,
                 x86=False, block_size=None, container=False, long_window=None):
        self._dictionary = dictionary
        self._members = None
        self._packer = None
        self._mode = mode
        if mode == "r":
            self.filename = os.fsdecode(filename)
            with builtins.open(self.filename, "rb") as f:  # the usual OSError for a missing file
                head = f.read(_SIGNATURE_BYTES)
            self.variant = _variant(variant) or _variant_of(head)
            return
        if mode not in ("w", "x"):
            raise ValueError("Invalid mode: %r" % (mode,))
        self.variant = _variant(variant) or DEFAULT_VARIANT
        settings = _settings(self.variant, _level(level, preset), threads, block_size, container, x86, long_window)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self.filename = os.fsdecode(filename)
            if mode == "x" and os.path.lexists(self.filename):
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.filename)
            self._fileobj = None
        elif hasattr(filename, "write"):
            self.filename = getattr(filename, "name", None)
            self._fileobj = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._packer = _module(self.variant).Packer(_words(dictionary, self.variant), settings)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None and self._packer is not None:
            self._packer = None  # an archive of what was added before the failure is not written
        self.close()

    def close(self):
        """Writes an archive open for writing (once); nothing for reading."""
        packer, self._packer = self._packer, None
        if packer is None:
            return
        if self._fileobj is not None:
            packer.write(self._fileobj.write)
            return
        folder = os.path.dirname(os.path.abspath(self.filename))
        fd, temporary = tempfile.mkstemp(prefix=".kelvra.", dir=folder)
        try:
            with builtins.open(fd, "wb") as out:
                packer.write(out.write)
            if self._mode == "x":
                os.link(temporary, self.filename)  # never over a file made meanwhile
                os.unlink(temporary)
            else:
                os.replace(temporary, self.filename)
        except BaseException:
            if os.path.lexists(temporary):
                os.unlink(temporary)
            raise

    def add(self, name, arcname=None, *, recursive=True):
        """Adds the file, folder or symbolic link at name (a link as a link,
        not followed) as the member arcname (default: name, without leading
        "/"), with its mode and time; a folder as a folder entry and then,
        with recursive, everything below it in name order, as the programs
        and tarfile pack a folder. A file that cannot be added raises (it is
        left out; the archive stays usable)."""
        if self._packer is None:
            raise ValueError("Archive not open for writing")
        path = os.fsdecode(name)
        member = (os.fsdecode(arcname) if arcname is not None else path).lstrip("/")
        folder = os.path.isdir(path) and not os.path.islink(path)
        if folder and not member.endswith("/"):
            member += "/"
        self._packer.add_file(path, member)
        if folder and recursive:
            for entry in sorted(os.listdir(path)):
                self.add(os.path.join(path, entry), member + entry, recursive=True)

    def _reader(self):
        self._check_reading()
        return _module(self.variant).Reader.open_file(_words(self._dictionary, self.variant), self.filename)

    def _check_reading(self):
        if self._mode != "r":
            raise ValueError("Archive not open for reading")

    def infolist(self):
        self._check_reading()
        if self._members is None:
            reader = _module(self.variant).Reader.open_file(None, self.filename)
            self._members = [MemberInfo(*m) for m in reader.members()]
        return list(self._members)

    def namelist(self):
        return [m.name for m in self.infolist()]

    def getmember(self, name):
        """The MemberInfo of the member of that name (KeyError if none)."""
        return self.infolist()[self._index(name)]

    def _index(self, member):
        """The place in the list of a member given by name or MemberInfo."""
        name = member.name if isinstance(member, MemberInfo) else member
        for i, listed in enumerate(self.infolist()):
            if listed == member or listed.name == name:
                return i
        raise KeyError("no member named %s" % name)

    def _place(self, member):
        i = self._index(member)
        members = self.infolist()
        return sum(m.length for m in members[:i]), members[i].length

    def open(self, member):
        """The bytes of one member (a name or a MemberInfo) as a file object
        open for reading, as ZipFile.open and TarFile.extractfile give; its
        checks agree before its last bytes are given."""
        start, length = self._place(member)
        stream = _MemberStream(self._reader, start, length)
        return io.BufferedReader(stream, _BUFFER_SIZE)

    def read(self, member):
        """The bytes of one member (a name or a MemberInfo)."""
        with self.open(member) as f:
            return f.read()

    def extract(self, member, path=None, *, replace=False, attributes=True):
        """Writes one member into a file below path, as extractall does."""
        self.extractall(path, [member], replace=replace, attributes=attributes)

    def extractall(self, path=None, members=None, *, replace=False, attributes=True):
        """Writes the members (all, or those named or given as MemberInfo)
        into files below path (default: the current folder), under their
        stored names; an existing file stops the run unless replace is
        true. Members that cannot be written (names with a ".." component,
        through a symbolic link, files that cannot be made) are left out
        while every other member is written; then KelvraError is raised
        (code NOT_RESTORED, its .not_restored naming them), as the programs
        end with status 1, and as tarfile raises rather than pass over a
        member it will not write."""
        reader = self._reader()
        selected = None
        if members is not None:
            listed = self.infolist()
            wanted = {self._index(m) for m in members}
            selected = [i in wanted for i in range(len(listed))]
        try:
            reader.extract(os.fsdecode(path) if path is not None else "", replace, attributes, selected)
        except KelvraError as e:
            if e.code != Code.NOT_RESTORED:
                raise
            raise KelvraError(e.message, e.code, reader.not_restored()) from None

    def test(self):
        """Decodes every member and checks it, writing nothing, as the
        programs' -t does; a damaged archive raises KelvraError."""
        self._reader().skip(-1)
