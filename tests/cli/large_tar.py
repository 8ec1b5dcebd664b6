#!/usr/bin/env python3
"""`tar -I KelvraCC` round-trips a tree larger than 2 GiB: packed from a
pipe block by block and unpacked from a pipe, at -0 with a worker for every
processor.

The tree is generated: two large files of English-like text (words of a
seeded generator, cut into sentences and lines) that span many blocks, one
of incompressible bytes that spans a few, and a few small files. It is
written to a scratch folder under the build tree, beside the archive and
the unpacked copy (about three times its size on disk), and removed after.

Every byte is modelled. On a quiet machine of 15 processors, KelvraCC with
13 workers packed the tree in 29 minutes (about 99 kB/s a worker) and
unpacked it in 32 minutes: some 13 processor-hours per program. 11
workers beside other long runs packed about 40 kB/s each, so a busy machine
takes two to three times as long. It is outside `make test`, in
`make test-large` or ctest -L large, and wants the machine to itself.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used).
Settings: KELVRA_LARGE_WORKERS, the -T of both runs (default: a worker per
processor); KELVRA_LARGE_PROGRAMS, the programs to run, separated by
spaces (default: KelvraCC Kelvra)."""

import hashlib
import os
import random
import shutil
import subprocess
import sys
import time

BIN = os.path.abspath(sys.argv[1])
MIB = 1 << 20
# Over 2 GiB in all, with as little more as shows it.
TEXT_FILES = {"books/one.txt": 1100 * MIB, "books/two.txt": 980 * MIB}
NOISE_FILES = {"noise.bin": 48 * MIB}
SMALL_FILES = 20

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there been one all we their has would when if so "
         "no will more what can said out who up about into them some could him time than other its "
         "then these two may first any like now my such over only our very after most also made "
         "harbour lamp boat river morning garden letter window evening silence winter mountain "
         "question journey answer market village stranger kitchen promise shadow").split()


def text_pool(rng, size):
    """size bytes of sentences of words drawn with Zipf's frequencies."""
    weights = [1.0 / (rank + 1) for rank in range(len(WORDS))]
    out = []
    n = 0
    line = 0
    while n < size:
        words = rng.choices(WORDS, weights, k=rng.randint(4, 18))
        sentence = " ".join(words).capitalize() + rng.choice([". ", ". ", ", ", "; ", "? "])
        line += len(sentence)
        if line > 70:
            sentence += "\n"
            line = 0
        out.append(sentence)
        n += len(sentence)
    return "".join(out).encode()[:size]


def write_text(path, size, rng, pool):
    """size bytes made of pieces of the pool taken at random places, so that
    the file does not repeat at any short period."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            at = rng.randrange(len(pool) - MIB)
            piece = pool[at:at + min(left, rng.randint(64 << 10, MIB))]
            f.write(piece)
            left -= len(piece)


def make_tree(root):
    rng = random.Random(23)
    pool = text_pool(rng, 16 * MIB)
    for name, size in TEXT_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        write_text(os.path.join(root, name), size, rng, pool)
    for name, size in NOISE_FILES.items():
        with open(os.path.join(root, name), "wb") as f:
            for _ in range(size // MIB):
                f.write(rng.randbytes(MIB))
    os.makedirs(os.path.join(root, "small"))
    for i in range(SMALL_FILES):
        with open(os.path.join(root, "small", "f%02d" % i), "wb") as f:
            f.write(pool[i * 1000:i * 1000 + rng.randint(0, 5000)])


def digests(root):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            h = hashlib.sha256()
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(4 * MIB)
                    if not chunk:
                        break
                    h.update(chunk)
            out[os.path.relpath(path, root)] = (os.path.getsize(path), h.hexdigest())
    return out


def main():
    if shutil.which("tar") is None:
        print("no tar: skipped")
        sys.exit(77)
    scratch = os.path.join(os.path.dirname(BIN), "large_tar_scratch")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    failures = 0
    try:
        tree = os.path.join(scratch, "tree")
        make_tree(tree)
        want = digests(tree)
        total = sum(size for size, _ in want.values())
        assert total > 2 * 1024 * MIB, total
        print("tree: %d files, %d bytes" % (len(want), total), flush=True)
        workers = int(os.environ.get("KELVRA_LARGE_WORKERS") or os.cpu_count() or 1)
        programs = (os.environ.get("KELVRA_LARGE_PROGRAMS") or "KelvraCC Kelvra").split()
        for prog in programs:
            archive = os.path.join(scratch, "tree.tar.kel")
            out = os.path.join(scratch, "out")
            os.makedirs(out)
            filt = "%s -0 -T %d" % (os.path.join(BIN, prog), workers)
            started = time.time()
            packed = subprocess.run(["tar", "-I", filt, "-cf", archive, "-C", tree, "."])
            pack_s = time.time() - started
            print("%s: packed in %.0f s, status %d" % (prog, pack_s, packed.returncode), flush=True)
            started = time.time()
            unpacked = subprocess.run(["tar", "-I", filt, "-xf", archive, "-C", out])
            unpack_s = time.time() - started
            size = os.path.getsize(archive) if os.path.exists(archive) else -1
            got = digests(out) if unpacked.returncode == 0 else {}
            ok = packed.returncode == 0 and unpacked.returncode == 0 and got == want
            print("%s %s: %d -> %d bytes, packed in %.0f s, unpacked in %.0f s (-T %d)" %
                  ("ok  " if ok else "FAIL", prog, total, size, pack_s, unpack_s, workers), flush=True)
            if not ok:
                failures += 1
                print("  tar status %d, %d; %d files differ" % (
                    packed.returncode, unpacked.returncode,
                    len(set(want.items()) ^ set(got.items()))))
            shutil.rmtree(out)
            if os.path.exists(archive):
                os.remove(archive)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
