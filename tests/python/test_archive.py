"""kelvra.Archive: the member list of an archive the programs made, one
member read or extracted, the archive tested, and extraction of all
members or some into a folder, as the programs do it."""
import io
import os

import kelvra
from support import ScratchTest, assertRaisesCode, binary, program, run, text

FILES = {"a.txt": text(2500, seed=51), "sub/b.bin": binary(1500, seed=52), "c.txt": b""}
TIME = 1000000000


class ArchiveMembers(ScratchTest):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("in", "sub"))
        for name, data in FILES.items():
            with open(self.path("in", name), "wb") as f:
                f.write(data)
            os.chmod(self.path("in", name), 0o640)
            os.utime(self.path("in", name), (TIME, TIME))

    def pack(self, variant):
        prog = program(variant)
        if prog is None:
            self.skipTest("the programs are not there (KELVRA_BIN_DIR)")
        archive = self.path(variant + ".kel")
        run([prog, "-1", archive] + sorted(FILES), cwd=self.path("in"))
        return archive

    def test_list_and_extract(self):
        for variant in kelvra.VARIANTS:
            with self.subTest(variant=variant):
                with kelvra.Archive(self.pack(variant)) as archive:
                    self.assertEqual(archive.variant, variant)
                    self.assertEqual(sorted(archive.namelist()), sorted(FILES))
                    for member in archive.infolist():
                        self.assertEqual(member.length, len(FILES[member.name]))
                        self.assertEqual((member.mode, member.mtime), (0o640, TIME))
                    out = self.path("out_" + variant)
                    archive.extractall(out)
                for name, data in FILES.items():
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), data)
                    self.assertEqual(os.stat(os.path.join(out, name)).st_mtime, TIME)

    def test_some_members_and_existing_files(self):
        archive = kelvra.Archive(self.pack("Kelvra"))
        out = self.path("out")
        archive.extractall(out, members=["sub/b.bin"])
        self.assertEqual(sorted(os.listdir(out)), ["sub"])
        with open(self.path("out", "sub", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), FILES["sub/b.bin"])
        with assertRaisesCode(self, kelvra.Code.EXISTS):
            archive.extractall(out)
        with open(self.path("out", "sub", "b.bin"), "wb") as f:
            f.write(b"changed")
        archive.extractall(out, replace=True)
        with open(self.path("out", "sub", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), FILES["sub/b.bin"])
        with self.assertRaises(KeyError):
            archive.extractall(out, members=["no such member"])

    def test_one_member(self):
        # read/open/extract/test as tarfile and zipfile users know them.
        names = sorted(FILES)
        with kelvra.Archive(self.pack("KelvraCC")) as archive:
            for member in [*names, archive.getmember("c.txt")]:
                with self.subTest(member=member):
                    name = member.name if isinstance(member, kelvra.MemberInfo) else member
                    self.assertEqual(archive.read(member), FILES[name])
            with archive.open("sub/b.bin") as f:
                self.assertEqual(f.read(10), FILES["sub/b.bin"][:10])
                f.seek(1000)
                self.assertEqual(f.read(), FILES["sub/b.bin"][1000:])
                f.seek(5)
                self.assertEqual(f.read(3), FILES["sub/b.bin"][5:8])
            archive.extract("sub/b.bin", self.path("one"))
            self.assertEqual(os.listdir(self.path("one")), ["sub"])
            with open(self.path("one", "sub", "b.bin"), "rb") as f:
                self.assertEqual(f.read(), FILES["sub/b.bin"])
            archive.test()
            for call in (archive.read, archive.open, archive.extract, archive.getmember):
                with self.subTest(call=call.__name__), self.assertRaises(KeyError):
                    call("no such member")

    def test_damage_is_found(self):
        packed = bytearray(kelvra.compress(text(6000, seed=55), level=1))
        packed[len(packed) // 2] ^= 0x20
        with open(self.path("damaged.kel"), "wb") as f:
            f.write(packed)
        archive = kelvra.Archive(self.path("damaged.kel"))
        for call in (archive.test, lambda: archive.read("-")):
            with assertRaisesCode(self, kelvra.Code.CORRUPTION):
                call()

    def test_members_not_written_raise(self):
        # As the programs end with status 1, and as tarfile refuses such a
        # member: every other member is written, then the call raises and
        # names those left out.
        long_name = "n" * 300
        names = ["ok.txt", "up/../evil.txt", long_name, "last.txt"]
        with open(self.path("bad.kel"), "wb") as f:
            for name in names:
                c = kelvra.KelvraCompressor(level=1, name=name, container=True)
                f.write(c.compress(name.encode()[:20]) + c.flush())
        archive = kelvra.Archive(self.path("bad.kel"))
        self.assertEqual(archive.namelist(), names)
        out = self.path("out")
        with assertRaisesCode(self, kelvra.Code.NOT_RESTORED) as raised:
            archive.extractall(out)
        self.assertEqual(raised.error.not_restored, ["up/../evil.txt", long_name])
        self.assertIn("up/../evil.txt: name has a '..' component", str(raised.error))
        self.assertTrue(str(raised.error).endswith("2 members not restored"))
        self.assertEqual(sorted(os.listdir(out)), ["last.txt", "ok.txt"])
        self.assertFalse(os.path.exists(self.path("evil.txt")))
        with assertRaisesCode(self, kelvra.Code.NOT_RESTORED):
            archive.extract("up/../evil.txt", self.path("one"))
        archive.extract("ok.txt", self.path("one"))
        with self.assertRaisesRegex(ValueError, "null"):
            archive.extractall(self.path("cut\0here"))
        self.assertFalse(os.path.exists(self.path("cut")))

    def test_written_here(self):
        # Files, a folder (empty too) and a link packed as the programs pack
        # them: the programs read the archive back with modes and times.
        os.makedirs(self.path("in", "empty"))
        os.symlink("a.txt", self.path("in", "link"))
        os.chmod(self.path("in", "empty"), 0o700)
        os.utime(self.path("in", "empty"), (TIME, TIME))
        for target, kwargs in ((self.path("w.kel"), {"mode": "w"}), (io.BytesIO(), {"mode": "x", "container": True})):
            with self.subTest(**kwargs), kelvra.Archive(target, level=1, **kwargs) as archive:
                archive.add(self.path("in"), "in")
            if isinstance(target, io.BytesIO):
                packed = target.getvalue()
                self.assertTrue(packed.startswith(b"KelvraCC4") and not packed.startswith(kelvra._kelvracc.magic()))
        archive = kelvra.Archive(self.path("w.kel"))
        self.assertEqual(sorted(archive.namelist()), sorted(["in/", "in/empty/", "in/link", "in/sub/"]
                                                             + ["in/" + n for n in FILES]))
        self.assertEqual(archive.getmember("in/a.txt")[2:], (0o640, TIME))
        prog = program("KelvraCC")
        if prog is not None:
            run([prog, "-q", "-C", self.path("out"), self.path("w.kel")])
            for name, data in FILES.items():
                with open(self.path("out", "in", name), "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(os.stat(self.path("out", "in", name)).st_mtime, TIME)
            self.assertEqual(os.stat(self.path("out", "in", "empty")).st_mode & 0o777, 0o700)
            self.assertEqual(os.readlink(self.path("out", "in", "link")), "a.txt")
        with self.assertRaises(FileExistsError):
            kelvra.Archive(self.path("w.kel"), "x")
        with kelvra.Archive(self.path("new.kel"), "w") as archive:
            with assertRaisesCode(self, kelvra.Code.NOT_FOUND):
                archive.add(self.path("missing"))
            archive.add(self.path("in", "c.txt"), "c.txt")
        self.assertEqual(kelvra.Archive(self.path("new.kel")).namelist(), ["c.txt"])
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".kelvra.")], [])

    def test_not_an_archive(self):
        with open(self.path("plain.txt"), "wb") as f:
            f.write(b"not an archive at all\n")
        with assertRaisesCode(self, kelvra.Code.NOT_ARCHIVE):
            kelvra.Archive(self.path("plain.txt")).infolist()
        with self.assertRaises(FileNotFoundError):
            kelvra.Archive(self.path("missing.kel"))
