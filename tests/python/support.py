"""What the Python tests share: sample data made here (no corpus), the
programs of the build (KELVRA_BIN_DIR), and a scratch folder per test."""
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import kelvra

BIN = os.environ.get("KELVRA_BIN_DIR", "")
WORDS = ("the river was low that summer and boats used to carry grain down to coast "
         "stood on mud below town every morning old ferryman walked out look at water "
         "evening he told people in inn rain would come within week").split()


def text(size, seed=1):
    """English-like text of exactly size bytes, in lines."""
    rng = random.Random(seed)
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line = line[0].upper() + line[1:] + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def binary(size, seed=2):
    """Bytes of no text: random runs and noise."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += bytes([rng.randrange(256)]) * rng.randint(1, 40)
        else:
            out += rng.randbytes(rng.randint(1, 200))
    return bytes(out[:size])


def program(variant):
    """The path of the variant's program, or None outside the build."""
    path = os.path.join(BIN, variant)
    return path if BIN and os.access(path, os.X_OK) else None


def run(args, data=None, cwd=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=cwd, check=True).stdout


class ScratchTest(unittest.TestCase):
    """A test with a fresh folder of its own, self.dir."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvra_py_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)


def assertRaisesCode(test, code):
    """Context: a KelvraError with this code."""
    class Check:
        def __enter__(self):
            return self

        def __exit__(self, kind, error, tb):
            test.assertIsNotNone(kind, "no KelvraError raised")
            test.assertTrue(issubclass(kind, kelvra.KelvraError), "%s raised: %s" % (kind.__name__, error))
            test.assertEqual(error.code, code, str(error))
            self.error = error
            return True
    return Check()
