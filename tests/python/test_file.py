"""kelvra.open and KelvraFile against what io promises of a binary file:
read/readinto/readline/peek, lines through io.TextIOWrapper, seek and
tell, with, shutil.copyfileobj, file objects as well as paths, and
tarfile over a Kelvra file."""
import io
import os
import shutil
import tarfile

import kelvra
from support import ScratchTest, assertRaisesCode, binary, program, run, text

LINES = ["First line of the text.\n", "Second line, a little longer than the first.\n", "\n",
         "After an empty line: the last one, with no line feed"]


class FileObject(ScratchTest):
    def test_text_lines(self):
        name = self.path("lines.kel")
        for variant in kelvra.VARIANTS:
            with self.subTest(variant=variant):
                with kelvra.open(name, "wt", encoding="utf-8", variant=variant, level=1) as f:
                    self.assertIsInstance(f, io.TextIOWrapper)
                    f.writelines(LINES)
                with kelvra.open(name, "rt", encoding="utf-8") as f:
                    self.assertEqual(list(f), LINES)
                with kelvra.open(name, "rb") as f:
                    self.assertEqual(f.readline(), LINES[0].encode())
                    self.assertEqual(f.readlines(), [line.encode() for line in LINES[1:]])
                    self.assertEqual(f.read(), b"")

    def test_reading(self):
        data = binary(36000, seed=21) + text(4000)
        name = self.path("data.kel")
        with kelvra.open(name, "wb", level=1) as f:
            self.assertEqual(f.write(data[:1000]), 1000)
            self.assertEqual(f.write(memoryview(data)[1000:]), len(data) - 1000)
            self.assertEqual(f.tell(), len(data))
            self.assertTrue(f.writable())
            self.assertFalse(f.readable())
            self.assertFalse(f.seekable())
            with self.assertRaises(io.UnsupportedOperation):
                f.read(1)
            with self.assertRaises(io.UnsupportedOperation):
                f.seek(0)
        self.assertTrue(f.closed)
        with self.assertRaises(ValueError):
            f.write(b"x")

        with kelvra.open(name) as f:
            self.assertTrue(f.readable() and f.seekable() and not f.writable())
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"x")
            self.assertEqual(f.read(0), b"")
            self.assertEqual(f.read(10), data[:10])
            self.assertTrue(data[10:].startswith(f.peek(1)[:1]))
            buffer = bytearray(5000)
            self.assertEqual(f.readinto(buffer), 5000)
            self.assertEqual(bytes(buffer), data[10:5010])
            self.assertEqual(f.tell(), 5010)
            self.assertTrue(len(f.read1(100)) > 0)
            # Forward, back and from the end.
            self.assertEqual(f.seek(30000), 30000)
            self.assertEqual(f.read(3), data[30000:30003])
            self.assertEqual(f.seek(-5, io.SEEK_CUR), 29998)
            self.assertEqual(f.read(5), data[29998:30003])
            self.assertEqual(f.seek(20), 20)
            self.assertEqual(f.read(4), data[20:24])
            self.assertEqual(f.seek(-4, io.SEEK_END), len(data) - 4)
            self.assertEqual(f.read(), data[-4:])
            self.assertEqual(f.seek(0), 0)
            self.assertEqual(f.read(), data)
        with self.assertRaises(ValueError):
            f.read()

    def test_file_objects_and_copyfileobj(self):
        data = text(20000, seed=22)
        packed = io.BytesIO()
        with kelvra.KelvraFile(packed, "wb", variant="KelvraCC", level=1) as f:
            shutil.copyfileobj(io.BytesIO(data), f, 3000)
        self.assertFalse(packed.closed)  # a file object given stays open
        self.assertEqual(kelvra.decompress(packed.getvalue()), data)
        out = io.BytesIO()
        with kelvra.KelvraFile(io.BytesIO(packed.getvalue())) as f:
            shutil.copyfileobj(f, out, 1000)
        self.assertEqual(out.getvalue(), data)

    def test_modes(self):
        name = self.path("once.kel")
        with kelvra.open(name, "xb") as f:
            f.write(b"once")
        with self.assertRaises(FileExistsError):
            kelvra.open(name, "xb")
        with self.assertRaises(FileNotFoundError):
            kelvra.open(self.path("missing.kel"))
        for mode in ("rw", "r+", "wbt", "a+"):
            with self.subTest(mode=mode), self.assertRaises(ValueError):
                kelvra.open(name, mode)
        with self.assertRaises(ValueError):
            kelvra.open(name, "rb", encoding="utf-8")
        with self.assertRaises(TypeError):
            kelvra.KelvraFile(12.5)

    def test_append(self):
        # "ab" adds a container at the end (lzma's "ab" adds a stream): the
        # file reads as every piece in turn, here and in the programs.
        name = self.path("log.kel")
        pieces = [text(2000, seed=25), b"", binary(3000, seed=26)]
        for piece in pieces:
            with kelvra.open(name, "ab", preset=1) as f:
                f.write(piece)
        with kelvra.open(name, "at", encoding="utf-8") as f:
            f.write("the last line\n")
        whole = b"".join(pieces) + b"the last line\n"
        with kelvra.open(name) as f:
            self.assertEqual(f.read(), whole)
        prog = program(kelvra.DEFAULT_VARIANT)
        if prog is not None:
            self.assertEqual(run([prog, "-dc", name]), whole)
        # A plain archive, another variant's container or another file is
        # refused before anything is written.
        for variant, packed in (("KelvraCC", kelvra.compress(b"plain")),
                                ("Kelvra", kelvra.compress(b"x", container=True)), (None, b"not an archive")):
            with self.subTest(packed=packed[:12]):
                with open(name, "wb") as f:
                    f.write(packed)
                with assertRaisesCode(self, kelvra.Code.INVALID_ARGUMENT):
                    kelvra.open(name, "ab", variant=variant)
                with open(name, "rb") as f:
                    self.assertEqual(f.read(), packed)

    def test_the_programs_read_it(self):
        data = text(9000, seed=23)
        for variant in kelvra.VARIANTS:
            prog = program(variant)
            if prog is None:
                self.skipTest("the programs are not there (KELVRA_BIN_DIR)")
            with self.subTest(variant=variant):
                name = self.path(variant + ".kel")
                with kelvra.open(name, "wb", variant=variant, name="notes.txt") as f:
                    f.write(data)
                os.mkdir(self.path(variant))
                run([prog, name], cwd=self.path(variant))
                with open(self.path(variant, "notes.txt"), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_damaged_file_raises(self):
        data = text(8000, seed=24)
        packed = bytearray(kelvra.compress(data, level=1, threads=1))
        packed[len(packed) // 2] ^= 0x04
        name = self.path("damaged.kel")
        with open(name, "wb") as f:
            f.write(packed)
        with kelvra.open(name) as f, assertRaisesCode(self, kelvra.Code.CORRUPTION):
            got = b""
            while True:
                piece = f.read(1000)
                self.assertEqual(piece, data[len(got):len(got) + len(piece)], "wrong bytes given")
                if not piece:
                    break
                got += piece

    def test_members_one_after_another(self):
        # An archive of several files reads as their bytes in member order;
        # closing before the end stops the decoding that runs ahead.
        prog = program("KelvraCC")
        if prog is None:
            self.skipTest("the programs are not there (KELVRA_BIN_DIR)")
        parts = [text(1500 + 100 * i, seed=40 + i) for i in range(8)]
        names = ["part%d.txt" % i for i in range(8)]
        for name, data in zip(names, parts):
            with open(self.path(name), "wb") as f:
                f.write(data)
        run([prog, "-1", "parts.kel"] + names, cwd=self.dir)
        with kelvra.open(self.path("parts.kel")) as f:
            self.assertEqual(f.read(), b"".join(parts))
        with kelvra.open(self.path("parts.kel")) as f:
            self.assertEqual(f.read(100), parts[0][:100])


class Tar(ScratchTest):
    def test_tarfile_over_kelvra(self):
        files = {"notes/a.txt": text(3000, seed=31), "notes/b.bin": binary(2000, seed=32), "empty": b""}
        for name, data in files.items():
            os.makedirs(os.path.dirname(self.path("in", name)), exist_ok=True)
            with open(self.path("in", name), "wb") as f:
                f.write(data)
        archive = self.path("notes.tar.kel")
        with kelvra.open(archive, "wb", level=1) as f, tarfile.open(fileobj=f, mode="w") as tar:
            for name in files:
                tar.add(self.path("in", name), arcname=name)
        for mode in ("r", "r|"):
            with self.subTest(mode=mode), kelvra.open(archive) as f, tarfile.open(fileobj=f, mode=mode) as tar:
                seen = {}
                for member in tar:
                    if member.isfile():
                        seen[member.name] = tar.extractfile(member).read()
                self.assertEqual(seen, files)
        prog = program("KelvraCC")
        if prog is not None:
            # The same tar to tar -I KelvraCC (the default variant): the
            # program's -dc writes the tar.
            with tarfile.open(fileobj=io.BytesIO(run([prog, "-dc", archive]))) as tar:
                self.assertEqual(sorted(tar.getnames()), sorted(files))
