"""kelvra.Archive: the member list of an archive the programs made, and
extraction of all members or some into a folder, as the programs do it."""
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

    def test_not_an_archive(self):
        with open(self.path("plain.txt"), "wb") as f:
            f.write(b"not an archive at all\n")
        with assertRaisesCode(self, kelvra.Code.NOT_ARCHIVE):
            kelvra.Archive(self.path("plain.txt")).infolist()
        with self.assertRaises(FileNotFoundError):
            kelvra.Archive(self.path("missing.kel"))
