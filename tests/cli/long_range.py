#!/usr/bin/env python3
"""Long-range references through both programs: five versions of one text,
each further back than the history of -0 (64 KiB), packed from files, from
a pipe and through tar -I, at several levels, block sizes and thread
counts; extracted through a file, a pipe and tar -I, byte for byte. The
archive is the same for every thread count and far smaller than with
--no-long; an input without long repeats is the same archive either way.
A reference section damaged with every checksum made right again is
damage: status 2, and no member's bytes passed on wrong.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import random
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import cli_run  # noqa: E402
from cli_run import BIN, read  # noqa: E402

VERSION_BYTES = 80000
FRAME_BYTES_CC = 46  # the frame of KelvraCC; Kelvra's magic is two bytes shorter


def frame_bytes(prog):
    return FRAME_BYTES_CC if prog == "KelvraCC" else FRAME_BYTES_CC - 2


def base_text():
    """Words drawn at random from a vocabulary: text with no repeat longer
    than a few words."""
    rng = random.Random(7)
    vocabulary = [("".join(rng.choice("abcdefghijklmnoprstuw") for _ in range(rng.randint(2, 9)))).encode()
                  for _ in range(3000)]
    out = bytearray()
    while len(out) < VERSION_BYTES:
        out += rng.choice(vocabulary) + (b"\n" if rng.random() < 0.08 else b" ")
    return bytes(out[:VERSION_BYTES])


def versions():
    """Five versions, each the one before with a few lines changed."""
    rng = random.Random(11)
    v = bytearray(base_text())
    out = []
    for k in range(5):
        for _ in range(6):
            at = rng.randrange(len(v) - 200)
            v[at:at + rng.randint(10, 80)] = b"changed in version %d " % k
        out.append(bytes(v))
    return out


def write_versions(d):
    for k, v in enumerate(versions()):
        cli_run.write(os.path.join(d, "v%d" % k), v, 0o644, 1000000000)
    return ["v%d" % k for k in range(5)]


def run(cmd, d, want=0):
    p = cli_run.shell(cmd, d, dict(os.environ, P=os.path.join(BIN, PROG)))
    problems = cli_run.status_problems(p.returncode, want)
    if problems:
        problems.append("%s: %s" % (cmd, p.stderr.decode(errors="replace").strip()))
    return p, problems


def flagged(path, prog):
    """Whether the archive's first frame is a block frame with references."""
    head = read(path)[:frame_bytes(prog)]
    magic = len(prog) + 2
    return head[magic - 1:magic] == b"B" and struct.unpack_from("<I", head, magic)[0] == 1


def joined(d, names):
    return b"".join(read(os.path.join(d, n)) for n in names)


# --- cases: each returns the problems it found -------------------------------

def files_round_trip(d, options):
    names = write_versions(d)
    problems = []
    for threads in ("1", "3"):
        _, p = run("$P -q -T%s %s a%s.kel %s" % (threads, options, threads, " ".join(names)), d)
        problems += p
    if problems:
        return problems
    if read(os.path.join(d, "a1.kel")) != read(os.path.join(d, "a3.kel")):
        problems.append("-T1 and -T3 wrote different archives")
    if not flagged(os.path.join(d, "a1.kel"), PROG):
        problems.append("no references in the archive")
    _, p = run("$P -q --no-long %s plain.kel %s" % (options, " ".join(names)), d)
    problems += p
    # Within the history of -1 only the repeats across blocks are taken.
    if not p and os.path.getsize(os.path.join(d, "a1.kel")) * 4 > os.path.getsize(os.path.join(d, "plain.kel")) * 3:
        problems.append("references gain little: %d bytes against %d" % (
            os.path.getsize(os.path.join(d, "a1.kel")), os.path.getsize(os.path.join(d, "plain.kel"))))
    whole = joined(d, names)
    # Extraction to files, to a pipe from the file, from a pipe, a test and a listing.
    _, p = run("$P -q -T2 -C out a1.kel && for f in %s; do cmp $f out/$f; done" % " ".join(names), d)
    problems += p
    for cmd in ("$P -dc -T2 a1.kel > dc.out", "$P -d -T2 < a1.kel > dc.out", "cat a1.kel | $P -dc -T1 > dc.out"):
        _, p = run(cmd, d)
        problems += p
        if not p and read(os.path.join(d, "dc.out")) != whole:
            problems.append("%s: not the input" % cmd)
    _, p = run("$P -q -t a1.kel", d)
    problems += p
    listing, p = run("$P -l a1.kel", d)
    problems += p
    if not p and b" %d " % len(read(os.path.join(d, "v0"))) not in listing.stdout:
        problems.append("the listing does not show the real lengths:\n" + listing.stdout.decode())
    return problems


def pipe_round_trip(d, options):
    names = write_versions(d)
    whole = joined(d, names)
    problems = []
    for threads in ("1", "3"):
        _, p = run("cat %s | $P -q -c -T%s %s > s%s.kel" % (" ".join(names), threads, options, threads), d)
        problems += p
    if problems:
        return problems
    if read(os.path.join(d, "s1.kel")) != read(os.path.join(d, "s3.kel")):
        problems.append("-T1 and -T3 wrote different archives")
    if not flagged(os.path.join(d, "s1.kel"), PROG) and "-B" not in options:
        problems.append("no references in the archive")
    for cmd in ("$P -d < s1.kel > out", "$P -dc s3.kel > out"):
        _, p = run(cmd, d)
        problems += p
        if not p and read(os.path.join(d, "out")) != whole:
            problems.append("%s: not the input" % cmd)
    return problems


def tar_round_trip(d, options):
    os.mkdir(os.path.join(d, "tree"))
    write_versions(os.path.join(d, "tree"))
    _, problems = run("tar -I '$P -0 %s' -cf x.tar.kel tree && mkdir out && tar -I \"$P\" -xf x.tar.kel -C out "
                      "&& diff -r tree out/tree" % options, d)
    if not problems and not flagged(os.path.join(d, "x.tar.kel"), PROG):
        problems.append("no references in the archive")
    return problems


def no_repeats_unchanged(d, options):
    cli_run.write(os.path.join(d, "t"), base_text(), 0o644, 1000000000)
    _, problems = run("$P -q %s a.kel t && $P -q --no-long %s b.kel t && cmp a.kel b.kel" % (options, options), d)
    _, p = run("$P -q -c %s < t > a.kel && $P -q -c --no-long %s < t > b.kel && cmp a.kel b.kel" % (options, options), d)
    return problems + p


def varint(b, at):
    v, shift = 0, 0
    while True:
        c = b[at]
        at += 1
        v |= (c & 0x7F) << shift
        shift += 7
        if c < 0x80:
            return v, at


def damaged_reference(how):
    """Packs the versions, alters the first block's reference section (how),
    makes its CRC, the frame's archive CRC and the frame's own CRC right
    again, and extracts: status 2, and no member written wrong."""
    def case(d, options):
        names = write_versions(d)
        _, problems = run("$P -q %s a.kel %s" % (options, " ".join(names)), d)
        if problems:
            return problems
        b = bytearray(read(os.path.join(d, "a.kel")))
        f = frame_bytes(PROG)
        magic = f - 4 - 24 - 4 - 4
        archive_bytes = struct.unpack_from("<Q", b, magic + 4 + 8)[0]
        section_bytes = struct.unpack_from("<I", b, f + 8)[0]
        members_at = f + 4 + 4 + 4 + 8 + 8
        count, at = varint(b, members_at)
        for _ in range(count):
            _, at = varint(b, at)
            at += 4
        if how == "member checksum":
            _, crc_at = varint(b, members_at + 1)
            b[crc_at] ^= 0x01
        else:
            refs, at = varint(b, at)
            _, at = varint(b, at)   # literals
            _, at = varint(b, at)   # length - 1
            if how == "distance":
                b[at] ^= 0x02       # the distance's change, by one
            else:
                return ["unknown damage " + how]
        end = f + section_bytes
        struct.pack_into("<I", b, end - 4, zlib.crc32(bytes(b[f:end - 4])))
        struct.pack_into("<I", b, magic + 4 + 24, zlib.crc32(bytes(b[f:f + archive_bytes])))
        struct.pack_into("<I", b, f - 4, zlib.crc32(bytes(b[:f - 4])))
        cli_run.write(os.path.join(d, "bad.kel"), bytes(b))
        problems = []
        p, q = run("$P -q -C out bad.kel", d, want=2)
        problems += q
        if b"damaged" not in p.stderr:
            problems.append("extraction does not say damaged: %s" % p.stderr.decode(errors="replace"))
        for n in names:
            out = os.path.join(d, "out", n)
            if os.path.exists(out) and read(out) != read(os.path.join(d, n)):
                problems.append("%s extracted wrong" % n)
        p, q = run("$P -dc bad.kel > dc.out", d, want=2)
        problems += q
        p, q = run("$P -d < bad.kel > dc.out", d, want=2)
        problems += q
        whole = joined(d, names)
        if not whole.startswith(read(os.path.join(d, "dc.out"))):
            problems.append("the pipe passed on bytes that are not the input's")
        _, q = run("$P -q -t bad.kel", d, want=2)
        return problems + q
    return case


CASES = [
    ("files -0", files_round_trip, "-0"),
    ("files -1, blocks of 200K", files_round_trip, "-1 -B 200K"),
    ("files -0, one part per block", files_round_trip, "-0 -B 64K"),
    ("pipe -0", pipe_round_trip, "-0"),
    ("pipe -1, blocks of 200K", pipe_round_trip, "-1 -B 200K"),
    ("tar -I", tar_round_trip, ""),
    ("no long repeats: the same archive", no_repeats_unchanged, "-0"),
    ("damaged member checksum", damaged_reference("member checksum"), "-0"),
    ("damaged distance", damaged_reference("distance"), "-0"),
]

PROG = None


def run_one(prog, case, d):
    global PROG
    PROG = prog
    _, check, options = case
    return check(d, options)


cli_run.run_cases(CASES, run_one, "kelvra-long-range-")
