"""examples/dask_shards.py: a folder of shards packed by Dask worker
processes, one task each, into one archive; the module and the programs
extract it into a fresh folder and every shard comes back byte for byte,
with its mode and time, and the folders (an empty one too) and links with
theirs."""
import logging
import os
import subprocess
import sys
import unittest

import kelvra
from support import ScratchTest, binary, program, text

try:
    import distributed
except ImportError:
    distributed = None

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "dask_shards.py")

# Shards of a few kinds; at 16 KiB per block the largest is three blocks.
SHARDS = {
    "a.txt": text(12000, seed=51),
    "b/c.txt": text(40000, seed=52),
    "b/d.bin": binary(5000, seed=53),
    "empty": b"",
    "e.txt": text(3000, seed=54),
}
BLOCK = 16384
# Modes and times of some of them, and of folders (one of them empty).
MODES = {"a.txt": 0o600, "b/d.bin": 0o750, "b": 0o700, "f/empty": 0o750}
TIME = 1200000000
LINK = ("b/to_a", "../a.txt")


@unittest.skipIf(distributed is None, "Dask distributed is not installed (Debian python3-distributed)")
class Shards(ScratchTest):
    def setUp(self):
        super().setUp()
        for name, data in SHARDS.items():
            os.makedirs(os.path.dirname(self.path("shards", name)), exist_ok=True)
            with open(self.path("shards", name), "wb") as f:
                f.write(data)
        os.makedirs(self.path("shards", "f", "empty"))
        os.symlink(LINK[1], self.path("shards", LINK[0]))
        for top, folders, files in os.walk(self.path("shards"), topdown=False):
            for name in files + folders + [""]:
                path = os.path.join(top, name)
                member = os.path.relpath(path, self.path("shards"))
                if member in MODES:
                    os.chmod(path, MODES[member])
                if not os.path.islink(path):
                    os.utime(path, (TIME, TIME + len(member)))

    def pack(self, output, *options):
        return subprocess.run([sys.executable, SCRIPT, "-l", "1", "--block-size", str(BLOCK)] + list(options)
                              + [self.path("shards"), output], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=300)

    def extracted(self, folder):
        found = {}
        for top, _, files in os.walk(folder):
            for name in files:
                if not os.path.islink(os.path.join(top, name)):
                    with open(os.path.join(top, name), "rb") as f:
                        found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
        self.assertEqual(os.readlink(os.path.join(folder, LINK[0])), LINK[1])
        for member in list(SHARDS) + ["b", "f", "f/empty"]:
            st = os.stat(os.path.join(folder, member))
            self.assertEqual((member, st.st_mode & 0o7777, st.st_mtime),
                             (member, MODES.get(member, os.stat(self.path("shards", member)).st_mode & 0o7777),
                              TIME + len(member)))
        self.assertEqual(os.listdir(os.path.join(folder, "f", "empty")), [])
        return found

    def check(self, output, variant):
        names = sorted(SHARDS)
        archive = kelvra.Archive(output)
        self.assertEqual(archive.variant, variant)
        self.assertEqual(sorted(archive.namelist()), sorted(names + ["b/", "f/", "f/empty/", LINK[0]]))
        self.assertEqual([n for n in archive.namelist() if n in SHARDS], names)
        with kelvra.open(output) as f:
            self.assertEqual(f.read(), LINK[1].encode() + b"".join(SHARDS[name] for name in names))
        archive.extractall(self.path("by_module"))
        self.assertEqual(self.extracted(self.path("by_module")), SHARDS)
        prog = program(variant)
        if prog is not None:
            os.mkdir(self.path("by_program"))
            subprocess.run([prog, "-q", "-T2", "-C", self.path("by_program"), output], check=True)
            self.assertEqual(self.extracted(self.path("by_program")), SHARDS)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

    def test_own_local_cluster(self):
        output = self.path("all.kel")
        run = self.pack(output, "--workers", "2", "--variant", "KelvraCC")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("5 shards", run.stderr)
        self.check(output, "KelvraCC")

    def test_scheduler_of_a_cluster(self):
        # The path of a real cluster: the scheduler's address, here of
        # worker processes on this machine (ports chosen by the system).
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None, scheduler_port=0,
                                           silence_logs=logging.ERROR)
        self.addCleanup(cluster.close)
        address = cluster.scheduler_address
        output = self.path("all.kel")
        run = self.pack(output, "--scheduler", address, "--variant", "Kelvra")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.check(output, "Kelvra")

        # An existing output stays unless --force; a failing task leaves
        # the output as it was and no temporary file.
        with open(output, "rb") as f:
            before = f.read()
        run = self.pack(output, "--scheduler", address)
        self.assertEqual(run.returncode, 1)
        self.assertIn("already exists", run.stderr)
        run = self.pack(output, "--scheduler", address, "--force", "--dictionary", self.path("missing.dic"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("missing.dic", run.stderr)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])


if __name__ == "__main__":
    unittest.main()
