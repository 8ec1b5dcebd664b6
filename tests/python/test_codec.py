"""kelvra.compress/decompress and the incremental objects: round trips of
text and binary data in both variants, the archives the programs make and
read, damaged data, and coding in two threads at once."""
import pickle
import threading
import time
import unittest

import kelvra
from support import ScratchTest, assertRaisesCode, binary, program, run, text

# (what, data, level): sizes 0, 1, a few KB and a few hundred KB.
CASES = [
    ("empty", b"", 5),
    ("one byte", b"x", 5),
    ("text 4 KB", text(4096), 5),
    ("binary 4 KB", binary(4096), 2),
    ("text 200 KB", text(200 * 1024, seed=3), 1),
    ("binary 60 KB", binary(60 * 1024, seed=4), 0),
]


class RoundTrip(ScratchTest):
    def test_both_variants(self):
        for variant in kelvra.VARIANTS:
            for what, data, level in CASES:
                with self.subTest(variant=variant, data=what):
                    packed = kelvra.compress(data, level=level, threads=1, variant=variant)
                    self.assertTrue(packed.startswith(kelvra._MODULES[variant].magic()))
                    self.assertEqual(kelvra.decompress(packed), data)

    def test_buffer_types_and_threads(self):
        data = text(3000)
        for argument in (bytearray(data), memoryview(data)):
            self.assertEqual(kelvra.decompress(bytearray(kelvra.compress(argument, threads=2))), data)
        with self.assertRaises(TypeError):
            kelvra.compress("text is not bytes")

    def test_same_archive_as_the_programs(self):
        # The archive of a member from a pipe is byte for byte the module's,
        # and each side reads the other's.
        data = text(5000, seed=7)
        for variant in kelvra.VARIANTS:
            prog = program(variant)
            if prog is None:
                self.skipTest("the programs are not there (KELVRA_BIN_DIR)")
            with self.subTest(variant=variant):
                ours = kelvra.compress(data, level=3, threads=1, variant=variant)
                self.assertEqual(run([prog, "-3", "-c"], data), ours)
                self.assertEqual(run([prog, "-d"], ours), data)

    def test_settings_refused(self):
        for kwargs in ({"level": 10}, {"level": -1}, {"level": True}, {"preset": 10}, {"level": 3, "preset": 4},
                       {"threads": -1}, {"variant": "Zip"}, {"variant": 1}):
            with self.subTest(**kwargs), self.assertRaises(ValueError):
                kelvra.compress(b"abc", **kwargs)
        with assertRaisesCode(self, kelvra.Code.INVALID_ARGUMENT):
            kelvra.KelvraCompressor(name="two\tfields")
        # A NUL would end the name where the library reads it: refused.
        with self.assertRaisesRegex(ValueError, "null"):
            kelvra.KelvraCompressor(name="cut\0here")

    def test_settings_as_lzma_names_them(self):
        # preset= is level=; variants in any case; KelvraCC by default, as
        # the programs advise (a tar written here goes to tar -I KelvraCC).
        data = text(3000, seed=8)
        packed = kelvra.compress(data, level=3, variant="KelvraCC")
        self.assertTrue(packed.startswith(kelvra._kelvracc.magic()))
        for kwargs in ({"preset": 3}, {"level": 3, "preset": 3}, {"preset": 3, "variant": "kelvracc"},
                       {"level": 3, "variant": "KELVRACC"}):
            with self.subTest(**kwargs):
                self.assertEqual(kelvra.compress(data, **kwargs), packed)
                c = kelvra.KelvraCompressor(**kwargs)
                self.assertEqual(c.compress(data) + c.flush(), packed)
        self.assertEqual(kelvra.compress(data, 3, variant="kelvra"), kelvra.compress(data, 3, variant="Kelvra"))
        self.assertEqual(kelvra.decompress(packed, variant="kelvracc"), data)

    def test_word_list_by_path(self):
        words = kelvra.WordList(kelvra.default_dictionary_path())
        packed = kelvra.compress(b"a word list given by path\n", dictionary=words)
        self.assertEqual(kelvra.decompress(packed, dictionary=kelvra.default_dictionary_path()),
                         b"a word list given by path\n")
        with assertRaisesCode(self, kelvra.Code.NOT_FOUND) as raised:
            kelvra.compress(b"abc", dictionary=self.path("missing.dic"))
        self.assertIn("missing.dic", str(raised.error))


class Blocks(ScratchTest):
    """block_size and container: blocks coded apart, and archives made
    apart that join end to end into one container."""

    def test_block_sizes(self):
        # (block_size, container, a container comes out): 30 KB of input.
        data = text(30000, seed=14)
        cases = [(None, False, False), (0, False, False), (8192, False, True), (8192, True, True),
                 (None, True, True), (0, True, True)]
        for variant in kelvra.VARIANTS:
            plain = kelvra._MODULES[variant].magic()
            for block_size, container, framed in cases:
                with self.subTest(variant=variant, block_size=block_size, container=container):
                    packed = kelvra.compress(data, level=1, threads=2, variant=variant, block_size=block_size,
                                             container=container)
                    self.assertEqual(not packed.startswith(plain), framed)
                    self.assertEqual(kelvra.decompress(packed), data)
                    c = kelvra.KelvraCompressor(level=1, threads=2, variant=variant, block_size=block_size,
                                                container=container)
                    pieces = [c.compress(data[i:i + 5000]) for i in range(0, len(data), 5000)]
                    self.assertEqual(b"".join(pieces) + c.flush(), packed)
                    d = kelvra.KelvraDecompressor()
                    out = b"".join(d.decompress(packed[i:i + 999]) for i in range(0, len(packed), 999))
                    self.assertEqual(out + d.flush(), data)
                    self.assertTrue(d.eof)
        self.assertEqual(kelvra.compress(data, level=1, block_size=None), kelvra.compress(data, level=1))

    def test_joined_containers_are_one(self):
        # Shards packed apart (one of them empty, one of several blocks),
        # joined by concatenation: the module and the program read all of it.
        shards = [text(3000, seed=15), b"", text(20000, seed=16), binary(2000, seed=17)]
        for variant in kelvra.VARIANTS:
            with self.subTest(variant=variant):
                joined = b"".join(kelvra.compress(s, level=1, threads=1, variant=variant, block_size=8192,
                                                  container=True) for s in shards)
                self.assertEqual(kelvra.decompress(joined), b"".join(shards))
                prog = program(variant)
                if prog is not None:
                    self.assertEqual(run([prog, "-T2", "-dc"], joined), b"".join(shards))

    def test_joined_plain_archives(self):
        # As lzma.decompress reads joined streams: a plain archive followed
        # by another archive, plain or container, reads as both; a damaged
        # or cut one still raises, with no bytes.
        a, b = text(3000, seed=19), binary(2000, seed=20)
        plain = [kelvra.compress(x, level=1) for x in (a, b)]
        framed = [kelvra.compress(x, level=1, container=True) for x in (a, b)]
        for first, second in ((plain[0], plain[1]), (plain[0], framed[1]), (framed[0], plain[1]),
                              (plain[0] + plain[1], plain[0])):
            with self.subTest(lengths=(len(first), len(second))):
                self.assertEqual(kelvra.decompress(first + second),
                                 kelvra.decompress(first) + kelvra.decompress(second))
        joined = plain[0] + plain[1]
        broken = bytearray(joined)
        broken[len(plain[0]) // 2] ^= 0x08
        for damaged in (bytes(broken), joined[:-1], joined + b"x", plain[0] + kelvra.compress(b, variant="Kelvra")):
            with self.subTest(length=len(damaged)), self.assertRaises(kelvra.KelvraError):
                kelvra.decompress(damaged)

    def test_file_with_blocks(self):
        data = text(25000, seed=18)
        name = self.path("blocks.kel")
        with kelvra.open(name, "wb", level=1, block_size=10000, container=True, name="notes.txt") as f:
            f.write(data)
        with kelvra.open(name) as f:
            self.assertEqual(f.read(), data)
        self.assertEqual([m.name for m in kelvra.Archive(name).infolist()], ["notes.txt"])

    def test_block_sizes_refused(self):
        for block_size in (-1, kelvra.MAX_BLOCK_SIZE + 1, "16M", 1.5, True):
            with self.subTest(block_size=block_size), self.assertRaises(ValueError):
                kelvra.compress(b"abc", block_size=block_size)
            with self.subTest(block_size=block_size), self.assertRaises(ValueError):
                kelvra.KelvraCompressor(block_size=block_size)
        kelvra.compress(b"abc", block_size=kelvra.MAX_BLOCK_SIZE)


class Incremental(unittest.TestCase):
    def test_pieces(self):
        data = text(30000, seed=5)
        for variant in kelvra.VARIANTS:
            with self.subTest(variant=variant):
                c = kelvra.KelvraCompressor(level=2, threads=1, variant=variant)
                packed = b"".join(c.compress(data[i:i + 7000]) for i in range(0, len(data), 7000))
                packed += c.flush()
                self.assertEqual(packed, kelvra.compress(data, level=2, threads=1, variant=variant))
                with self.assertRaises(ValueError):
                    c.compress(b"more")
                with self.assertRaises(ValueError):
                    c.flush()

                d = kelvra.KelvraDecompressor()
                self.assertTrue(d.needs_input)
                out = b"".join(d.decompress(packed[i:i + 999]) for i in range(0, len(packed), 999))
                first = d.flush(max_length=1000)
                self.assertEqual(len(first), 1000)
                self.assertFalse(d.eof)
                out += first + d.flush()
                self.assertEqual(out, data)
                self.assertTrue(d.eof)
                with self.assertRaises(EOFError):
                    d.decompress(b"x")

    def test_blocks_come_out_once_checked(self):
        # Containers joined end to end, fed up to the last one's end, give
        # the blocks' bytes before flush(), each once it is decoded and
        # checked (a member split over blocks would wait for its last part).
        shards = [text(10000, seed=21 + i) for i in range(4)]
        data = b"".join(shards)
        packed = b"".join(kelvra.compress(s, level=0, threads=1, container=True) for s in shards)
        d = kelvra.KelvraDecompressor()
        cut = len(packed) - 100
        out = b"".join(d.decompress(packed[i:min(i + 4096, cut)]) for i in range(0, cut, 4096))
        deadline = time.monotonic() + 120
        while len(out) < 3 * 10000 and time.monotonic() < deadline:
            time.sleep(0.05)
            out += d.decompress(b"")
        self.assertGreaterEqual(len(out), 3 * 10000)
        self.assertTrue(data.startswith(out))
        out += d.decompress(packed[cut:]) + d.flush()
        self.assertEqual(out, data)
        self.assertTrue(d.eof)

    def test_short_input(self):
        d = kelvra.KelvraDecompressor()
        d.decompress(b"Kel")
        with assertRaisesCode(self, kelvra.Code.NOT_ARCHIVE):
            d.flush()


class Damaged(unittest.TestCase):
    """A damaged archive raises; it never gives wrong bytes."""

    def test_flipped_and_cut(self):
        data = text(6000, seed=9)
        for variant in kelvra.VARIANTS:
            packed = kelvra.compress(data, level=1, threads=1, variant=variant)
            header = packed.index(b"\x1a") + 1
            for at in sorted({header + 3, header + 40, len(packed) // 2, len(packed) - 30}):
                broken = bytearray(packed)
                broken[at] ^= 0x10
                with self.subTest(variant=variant, flipped=at):
                    with self.assertRaises(kelvra.KelvraError) as raised:
                        kelvra.decompress(bytes(broken))
                    self.assertIn(raised.exception.code, (kelvra.Code.CORRUPTION, kelvra.Code.NOT_ARCHIVE))
            for keep in (len(packed) - 1, len(packed) // 2, 5):
                with self.subTest(variant=variant, cut=keep), self.assertRaises(kelvra.KelvraError):
                    kelvra.decompress(packed[:keep])

    def test_first_frame_magic_damaged(self):
        # A container whose first frame's magic has a flipped bit is a
        # damaged container, not another kind of file: every reader raises
        # CORRUPTION, and none gives a byte of the lost first block.
        shards = [text(10000, seed=30), text(10000, seed=31)]
        packed = bytearray(b"".join(kelvra.compress(s, level=0, threads=1, container=True) for s in shards))
        packed[2] ^= 0x04
        d = kelvra.KelvraDecompressor()
        for read in (lambda: kelvra.decompress(bytes(packed)),
                     lambda: d.decompress(bytes(packed)) + d.flush()):
            with self.assertRaises(kelvra.KelvraError) as raised:
                read()
            self.assertEqual(raised.exception.code, kelvra.Code.CORRUPTION)
            self.assertIn("block 1 at byte 0: block frame with a damaged magic", str(raised.exception))

    def test_header_and_trailer_damage_never_gives_other_bytes(self):
        # The text header and the side stream's length at the end: every
        # flip is refused, or (where the byte does not matter) changes
        # nothing.
        data = text(2000, seed=10)
        packed = kelvra.compress(data, level=1, threads=1, variant="Kelvra")
        trailer = range(len(packed) - 4, len(packed))
        for at in list(range(0, packed.index(b"\x1a") + 1)) + list(trailer):
            broken = bytearray(packed)
            broken[at] ^= 0x01
            with self.subTest(flipped=at):
                try:
                    out = kelvra.decompress(bytes(broken), variant="Kelvra")
                except kelvra.KelvraError:
                    continue
                self.assertEqual(out, data)

    def test_not_an_archive(self):
        with assertRaisesCode(self, kelvra.Code.NOT_ARCHIVE) as raised:
            kelvra.decompress(b"plain text, not an archive")
        self.assertTrue(str(raised.error))
        copy = pickle.loads(pickle.dumps(raised.error))  # as it crosses to another process
        self.assertEqual((str(copy), copy.code), (str(raised.error), kelvra.Code.NOT_ARCHIVE))
        packed = kelvra.compress(b"abc", variant="Kelvra")
        with assertRaisesCode(self, kelvra.Code.NOT_ARCHIVE):
            kelvra.decompress(packed, variant="KelvraCC")


class Threads(unittest.TestCase):
    def test_two_at_once(self):
        inputs = [text(40000, seed=11), binary(20000, seed=12)]
        results = [None, None]
        errors = []

        def work(i, variant):
            try:
                packed = kelvra.compress(inputs[i], level=1, threads=1, variant=variant)
                results[i] = kelvra.decompress(packed)
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(0, "Kelvra")),
                   threading.Thread(target=work, args=(1, "KelvraCC"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(results, inputs)

    def test_gil_released_while_coding(self):
        # While a thread codes, this one keeps running Python code: it could
        # not if the call held the GIL.
        data = text(60000, seed=13)
        started, done = threading.Event(), threading.Event()

        def work():
            started.set()
            kelvra.decompress(kelvra.compress(data, level=1, threads=1))
            done.set()

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        turns = 0
        while not done.is_set():
            turns += 1
        t.join()
        self.assertGreater(turns, 10000)


if __name__ == "__main__":
    unittest.main()
