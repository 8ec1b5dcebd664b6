#!/usr/bin/env python3
"""-M: the blocks a run packs or decodes at once, and what it refuses.

A block costs its coder (the level's tables, the x86 filter's buffers of
its largest member) and the bytes it holds in flight (a writer's input and
coded archive, a reader's archive and decoded members); every writer and
reader takes as many workers as the limit holds of those, and refuses a
block that cannot fit alone before it takes it. Each row runs one shell
command (P is the program with -T1; a later -T wins) in a fresh folder
holding a fixture, and checks the exit status, standard error (regular
expressions, "%P" the program name, "^$" nothing at all) and the row's own
check.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import re
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import cli_run  # noqa: E402
from cli_run import BIN, read, write  # noqa: E402


def code(n, prog):
    """n bytes of machine code and data: the program itself, repeated."""
    data = read(os.path.join(BIN, prog))
    return (data * (n // len(data) + 1))[:n]


def magic(prog):
    return b"KelvraCC44" if prog == "KelvraCC" else b"Kelvra44"


def frame(prog, numbers):
    """A block frame (the magic with its last letter B, flags, the block's
    number, archive and input bytes, the archive's CRC), sound itself."""
    body = magic(prog)[:-1] + b"B" + bytes(4) + b"".join(
        n.to_bytes(8, "little") for n in numbers[:3]) + numbers[3].to_bytes(4, "little")
    return body + zlib.crc32(body).to_bytes(4, "little")


# ---- fixtures -------------------------------------------------------------

def code_file(prog, d):
    write(os.path.join(d, "code.bin"), code(1 << 20, prog))


def code_container(prog, d):
    """code.bin packed with -0e in blocks of 256 KiB."""
    code_file(prog, d)
    assert cli_run.shell("'%s' -q -0e -B256K -T4 c.kel code.bin" % os.path.join(BIN, prog), d,
                         os.environ).returncode == 0


def plain_magic(prog, d):
    """The magic of a plain archive, and a small archive of text."""
    write(os.path.join(d, "magic"), magic(prog))
    write(os.path.join(d, "t.txt"), b"the ferry left the island at dawn\n" * 300)
    assert cli_run.shell("'%s' -q -0 -T1 p.kel t.txt" % os.path.join(BIN, prog), d,
                         os.environ).returncode == 0


def lone_frame(prog, d):
    """A frame claiming a block of 1 GiB, nothing of the block after it."""
    write(os.path.join(d, "frame"), frame(prog, (0, 1 << 30, 1 << 30, 0)))


# ---- checks ---------------------------------------------------------------

def same(a, b):
    def check(d):
        return [] if read(os.path.join(d, a)) == read(os.path.join(d, b)) else ["%s differs from %s" % (a, b)]
    return check


def absent_or_empty(name):
    def check(d):
        p = os.path.join(d, name)
        return [] if not os.path.exists(p) or os.path.getsize(p) == 0 else ["%s was written" % name]
    return check


def nothing_in(folder):
    def check(d):
        left = os.listdir(os.path.join(d, folder))
        return [] if not left else ["%s holds %s" % (folder, left)]
    return check


LOWERED_PACKING = r"\A%%P: Packing %d blocks? at once, not 4: each takes %s MiB of memory, the limit is %d MiB\n\Z"
LOWERED_DECODING = r"\A%%P: Decoding %d blocks? at once: more would pass the memory limit\n\Z"
REFUSED = r"\A%%P: Level 0 needs %s MiB of memory, more than the limit of %d MiB\n\Z"

# (name, fixture, command, status, stderr patterns, check)
CASES = [
    cli_run.Theme("packing"),
    # Level 0 takes 19.9 MiB of tables; an x86 block of 256 KiB adds 0.9 MiB
    # of filter buffers and 0.3 MiB for its coded archive: two fit in 60 MiB,
    # where the tables alone would let three.
    ("x86 blocks packed at once", code_file, "$P -0e -B256K -T4 -M60M c.kel code.bin", 0,
     [LOWERED_PACKING % (2, "21", 60)], None),
    # Two blocks' tables fit in 41,700,000 bytes, in both programs, not the
    # two blocks' input and coded archives beside them with the one being
    # filled.
    ("packing a stream: its blocks' input counts", code_file,
     "cat code.bin | $P -0 -B256K -T4 -M41700000 -c > s.kel && $P -d < s.kel | cmp - code.bin", 0,
     [LOWERED_PACKING % (1, "2[01]", 40)], None),
    # The stream's first block, held until a byte beyond it comes, may not
    # grow past what the limit leaves beside the tables.
    ("a stream's block larger than the limit holds", code_file,
     "head -c 50000000 /dev/zero | $P -0 -B64M -M40M -c > s.kel", 1, [REFUSED % ("4[01]", 40)],
     absent_or_empty("s.kel")),
    cli_run.Theme("extracting-files"),
    ("and decoded at once: its archive and data count", code_container,
     "mkdir out && $P -T4 -M60M -C out c.kel > /dev/null && cmp out/code.bin code.bin", 0,
     [LOWERED_DECODING % 2], None),
    ("a block that cannot fit is refused, from a file", code_container,
     "mkdir out && $P -T4 -M20M -C out c.kel", 1,
     [r"%P: Level 0 needs 2[12] MiB of memory, more than the limit of 20 MiB\n"], nothing_in("out")),
    cli_run.Theme("extracting-pipes"),
    ("the same from a pipe", code_container, "$P -d -T4 -M60M < c.kel > out && cmp out code.bin", 0,
     [LOWERED_DECODING % 2], None),
    ("one block at a time", code_container, "$P -d -T4 -M24M < c.kel > out && cmp out code.bin", 0,
     [LOWERED_DECODING % 1], None),
    cli_run.Theme("pipe-refusals"),
    ("and from a pipe", code_container, "$P -d -T4 -M20M < c.kel > out", 1,
     [REFUSED % ("2[12]", 20)], absent_or_empty("out")),
    # A plain archive on a pipe is held to its end (its side stream is
    # there): in memory and the temporary file together, no more than -M.
    ("a plain archive held from a pipe", plain_magic, "cat p.kel | $P -d -M40M | cmp - t.txt", 0,
     ["^$"], None),
    ("and one larger than -M", plain_magic, "(cat magic; head -c 100000000 /dev/zero) | $P -d -M40M > out",
     1, [r"\A%P: Cannot keep standard input in a temporary file: File too large\n\Z"],
     absent_or_empty("out")),
    # A frame's claim is judged when the block's first bytes are in, before
    # the rest is gathered: nothing like 1 GiB is held for it.
    ("a lone frame claiming 1 GiB", lone_frame,
     "(cat frame; head -c 100000000 /dev/zero) | $P -d -T2 -M300M > out", 1,
     [REFUSED % ("2068", 300)], absent_or_empty("out")),
]


def run_case(prog, case, d):
    name, fixture, cmd, want_status, err_pats, check = case
    fixture(prog, d)
    env = dict(os.environ, P=os.path.join(BIN, prog) + " -T1", PATH=BIN + ":" + os.environ["PATH"])
    p = cli_run.shell(cmd, d, env)
    problems = cli_run.status_problems(p.returncode, want_status)
    t = p.stderr.decode("latin-1")
    for pat in err_pats:
        if not re.search(pat.replace("%P", prog), t):
            problems.append("stderr lacks %r" % pat)
    if check is not None:
        problems += check(d)
    if problems:
        problems.append("stderr: %r" % t[:400])
    return problems


if __name__ == "__main__":
    cli_run.run_cases(CASES, run_case, "kelvra_memory_limit_")
