#!/usr/bin/env python3
"""Peak resident memory of runs under -M, against the limit and the word list.

Every run is timed by GNU time (/usr/bin/time -v, "Maximum resident set
size"); its peak is set against the -M of the run plus what a run takes
beside its tables and buffers (the word list's store and index, the program:
measured here as the peak of testing a tiny level-0 archive less the
level's tables, 19.9 MiB). Cases, each for -T 1, 2, 4, 8 and 16:

  x86        -0e -B4M -M100M on 24 MiB of the system's programs: packing,
             extracting into a folder, and -d from a pipe
  256M-file  a container of four crafted 256 MiB blocks (each one member
             whose coded data goes on with random bytes, so that it decodes
             at the coder's speed to its end): -t of the file
  256M-pipe  the same on a pipe (-d)
  1G-file, 1G-pipe   two such blocks of 1 GiB
  lone-frame one 46-byte frame claiming a block of 1 GiB, then 1.2 GB of
             zeros, on a pipe (-d -T2 -M300M)
  pack-pipe  700 MiB of random bytes packed from a pipe, -0 -B256M -M1G

Runs that would decode for hours are ended after --seconds (the peak is
reached long before: the blocks in flight are gathered at the pipe's or the
disk's speed). The crafted files need about 3.1 GB in --work.

  bench/memory_limit_runs.py --bin build/bin          every case
  bench/memory_limit_runs.py --cases x86,lone-frame   some of them
  bench/memory_limit_runs.py --threads 2              one thread count

Writes a table to standard output and --work/memory_limit_runs.txt.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import zlib

MiB = 1 << 20
LEVEL0_TABLES = 20817856  # memoryForLevel(0)


def magic(prog):
    return b"KelvraCC44" if prog == "KelvraCC" else b"Kelvra44"


def frame(prog, kind, numbers, last):
    body = magic(prog)[:-1] + kind + bytes(4) + b"".join(
        n.to_bytes(8, "little") for n in numbers) + last.to_bytes(4, "little")
    return body + zlib.crc32(body).to_bytes(4, "little")


def coded_prefix(prog_path, work):
    """The main stream of a binary member packed at -0: what the crafted
    blocks start with, so that their member decodes as raw bytes."""
    with open(os.path.join(work, "m"), "wb") as f:
        f.write(random.Random(7).randbytes(4096))
    subprocess.run([prog_path, "-q", "-0", "-T1", "-f", "m.kel", "m"], cwd=work, check=True)
    with open(os.path.join(work, "m.kel"), "rb") as f:
        data = f.read()
    side = int.from_bytes(data[-4:], "little")
    return data[data.index(b"\x1a") + 1:len(data) - 4 - side]


def crafted_block(prog, prefix, data_bytes, archive_bytes, seed):
    """A plain archive (no check options) of one binary member listed at
    data_bytes, whose main stream goes on with random bytes: it decodes at
    the coder's speed to its end."""
    rng = random.Random(seed)
    head = magic(prog) + b" -0\r\n" + b"%d\tm\r\n" % data_bytes + b"\x1a" + prefix
    chunks = [head]
    left = archive_bytes - len(head) - 4
    while left > 0:
        n = min(left, 16 * MiB)
        chunks.append(rng.randbytes(n))
        left -= n
    chunks.append(bytes(4))  # no side stream
    return b"".join(chunks)


def write_container(prog, prefix, path, blocks, block_bytes):
    if os.path.exists(path) and os.path.getsize(path) > blocks * block_bytes:
        return
    total_archive = 0
    with open(path, "wb") as f:
        for i in range(blocks):
            block = crafted_block(prog, prefix, block_bytes, block_bytes, i + 1)
            total_archive += len(block)
            f.write(frame(prog, b"B", (i, len(block), block_bytes), zlib.crc32(block)))
            f.write(block)
            del block
        f.write(frame(prog, b"E", (blocks, total_archive, blocks * block_bytes), 0))


def x86_input(path, size=24 * MiB):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    out = bytearray()
    for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu"):
        for name in sorted(os.listdir(folder)):
            p = os.path.join(folder, name)
            if os.path.isfile(p) and not os.path.islink(p):
                try:
                    with open(p, "rb") as f:
                        out += f.read()
                except OSError:
                    continue
            if len(out) >= size:
                break
        if len(out) >= size:
            break
    with open(path, "wb") as f:
        f.write(bytes(out[:size]))


def measured(command, cwd):
    """(peak RSS in bytes, exit status, first line of the run's errors)."""
    shell = "exec /usr/bin/time -v -o time.txt bash -c " + quote(command)
    p = subprocess.run(["bash", "-c", shell], cwd=cwd, capture_output=True)
    peak = 0
    timing = os.path.join(cwd, "time.txt")
    if os.path.exists(timing):
        with open(timing) as f:
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        peak = int(m.group(1)) * 1024 if m else 0
        os.remove(timing)
    lines = [l for l in p.stderr.decode(errors="replace").splitlines()
             if l and not l.startswith("Command ")]
    return peak, p.returncode, lines[0] if lines else ""


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--prog", default="KelvraCC")
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                   "kelvra-memory-runs"))
    ap.add_argument("--cases", default="x86,256M-file,256M-pipe,1G-file,1G-pipe,lone-frame,pack-pipe")
    ap.add_argument("--threads", default="1,2,4,8,16")
    ap.add_argument("--seconds", type=int, default=20)
    args = ap.parse_args()
    prog = os.path.join(os.path.abspath(args.bin), args.prog)
    work = args.work
    os.makedirs(work, exist_ok=True)
    cases = args.cases.split(",")
    threads = [int(t) for t in args.threads.split(",")]

    # What a run takes beside its tables: a tiny level-0 archive tested.
    with open(os.path.join(work, "tiny"), "wb") as f:
        f.write(b"x")
    subprocess.run([prog, "-q", "-0", "-T1", "-f", "tiny.kel", "tiny"], cwd=work, check=True)
    peak, _, _ = measured("%s -q -t -T1 tiny.kel" % prog, work)
    word_list = peak - LEVEL0_TABLES
    rows = []

    def run(case, t, limit, command, seconds=0):
        # A run cut off is ended by timeout, which reaps it: its peak counts.
        if seconds:
            command = command.replace(prog, "timeout -s TERM %d %s" % (seconds, prog))
        peak, status, err = measured(command, work)
        over = peak - limit - word_list
        rows.append((case, t, limit // MiB, peak / MiB, over / MiB, status, err))
        print("%-10s -T%-2d -M%5dM  peak %7.1f MiB  above limit+word list %7.1f MiB  status %3d  %s"
              % rows[-1], flush=True)

    if "x86" in cases:
        x86_input(os.path.join(work, "x86.bin"))
        for t in threads:
            limit = 100 * MiB
            run("x86-pack", t, limit, "rm -f x86.kel && %s -q -0e -B4M -T%d -M100M x86.kel x86.bin"
                % (prog, t))
            run("x86-x", t, limit, "rm -rf out && mkdir out && %s -q -T%d -M100M -C out -x x86.kel"
                % (prog, t))
            run("x86-pipe", t, limit, "cat x86.kel | %s -d -T%d -M100M > /dev/null" % (prog, t))
    for size, name, blocks, limit in ((256 * MiB, "256M", 4, 1200 * MiB),
                                      (1024 * MiB, "1G", 2, 3 * 1024 * MiB)):
        if name + "-file" not in cases and name + "-pipe" not in cases:
            continue
        path = "blocks-%s.kel" % name
        write_container(args.prog, coded_prefix(prog, work), os.path.join(work, path), blocks, size)
        m = "-M%dM" % (limit // MiB)
        for t in threads:
            if name + "-file" in cases:
                run(name + "-file", t, limit, "%s -q -t -T%d %s %s" % (prog, t, m, path), args.seconds)
            if name + "-pipe" in cases:
                run(name + "-pipe", t, limit, "cat %s | %s -d -T%d %s > /dev/null" % (path, prog, t, m),
                    args.seconds)
    if "lone-frame" in cases:
        with open(os.path.join(work, "lone-frame"), "wb") as f:
            f.write(frame(args.prog, b"B", (0, 1 << 30, 1 << 30), 0))
        run("lone-frame", 2, 300 * MiB,
            "(cat lone-frame; head -c 1200000000 /dev/zero) | %s -d -T2 -M300M > /dev/null" % prog,
            args.seconds)
    if "pack-pipe" in cases:
        for t in threads:
            run("pack-pipe", t, 1024 * MiB,
                "head -c %d /dev/urandom | %s -0 -B256M -T%d -M1G -c > /dev/null" % (700 * MiB, prog, t),
                args.seconds)

    with open(os.path.join(work, "memory_limit_runs.txt"), "w") as f:
        f.write("word list and program: %.1f MiB\n" % (word_list / MiB))
        for r in rows:
            f.write("%-10s -T%-2d -M%5dM  peak %7.1f MiB  above %7.1f MiB  status %3d  %s\n" % r)
    print("word list and program: %.1f MiB" % (word_list / MiB))
    worst = max((r[4] for r in rows), default=0)
    print("largest excess over limit + word list: %.1f MiB" % worst)
    return 0 if worst <= 0 else 1


if __name__ == "__main__":
    sys.exit(main())
