"""One damaged byte in each region of an archive is never extracted silently.

For archives of a text member, a binary member and several members, a byte
is changed in each region (header line, member list, coded data, side
stream, its length) and the archive extracted into a fresh folder. The run
must either fail with a message and a non-zero status, leaving no file whose
bytes are wrong, or succeed with every member exactly right (a change the
format does not depend on). Archives without the checks (as older writers
made them) still extract.

Damage to the header line beyond one bit (each option letter of this build
changed, a NUL, a line end or a cut in the line, two NULs for its CR LF) and
to the check record (a byte of each field, the record cut off) is caught the
same way: never an archive read as one without checks.

Block containers (blocks of whole members and a member split over three
blocks) get the same treatment: a bit flipped in each frame and block,
cuts at every block boundary and inside blocks, each block removed,
neighbouring blocks swapped, a block repeated. Every one must end with
status 2, with the members of the blocks it did not touch extracted
exactly (the first frame's magic damaged too: its checksum tells such a
frame from a file that is no archive). -d from a pipe ends each with status 2 too, having written a prefix
of the members' data (a sound container, all of it), and -dc of the file
writes the same bytes with the same status; -t
and -l (of a cut container) end with status 2. The containers are made here by framing archives the programs
write, one per block (container_blocks, frame).

With --survey N it damages N archives of both programs in all (bits
changed anywhere, header bytes changed or made line ends, option letters
changed, header lines cut, the check record's bits changed, truncations and
appended bytes) and prints how many were silent and how many left a wrong
file, for the record; it then exits 0 unless one did. With --container-survey N it does
the same to N block containers (bit flips, cuts at and between block
boundaries, blocks removed, swapped and repeated).

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
PROGRAMS = ["KelvraCC", "Kelvra"]


def text(n, seed):
    rng = random.Random(seed)
    words = ("the harbour master said ships were late because of fog and a "
             "northerly wind while cargo waited on the quay").split()
    out = []
    size = 0
    while size < n:
        w = rng.choice(words) + rng.choice([" ", " ", " ", ",\n", ".\r\n"])
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]


def binary(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) if i % 3 else i % 7 for i in range(n))


INPUTS = {
    "text": {"notes.txt": text(6000, 1)},
    "binary": {"data.bin": binary(3000, 2)},
    "several": {"a.txt": text(2500, 3), "b.bin": binary(900, 4), "c.txt": text(1800, 5)},
}


def run(prog, args, cwd):
    p = subprocess.run([os.path.join(BIN, prog)] + args, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    return p.returncode, p.stdout


def pack(prog, work, kind):
    src = os.path.join(work, "src-%s-%s" % (prog, kind))
    os.mkdir(src)
    for name, data in INPUTS[kind].items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    archive = "%s-%s.kel" % (prog, kind)
    status, out = run(prog, ["-1", "../" + archive] + sorted(INPUTS[kind]), src)
    assert status == 0, out
    with open(os.path.join(work, archive), "rb") as f:
        return f.read()


def regions(data):
    """(name, offset) of a byte in each region of an archive."""
    header_end = data.index(b"\r\n")
    list_end = data.index(b"\x1a")
    side = int.from_bytes(data[-4:], "little")
    main_start, main_end = list_end + 1, len(data) - 4 - side
    out = [("magic", 2), ("level digit", data.index(b" -") + 2),
           ("list checksum", data.index(b" -c") + 5),
           ("member checksum", data.index(b" -c") + 3 + 8 + 3),
           ("word list checksum", data.index(b" -d") + 6),
           ("member length", header_end + 2),
           ("member name", data.index(b"\t", header_end) + 2),
           ("terminator", list_end)]
    for k, at in enumerate((main_start, (main_start + main_end) // 2, main_end - 1)):
        out.append(("coded data %d" % k, at))
    if side:
        out.append(("side stream", main_end + side // 2))
    out.append(("side length", len(data) - 4))
    return out


def outcome(prog, work, kind, damaged, label, statuses=None):
    """None when the run was sound; else what was wrong. The exit status
    goes to statuses when given."""
    out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
    path = os.path.join(work, "bad.kel")
    with open(path, "wb") as f:
        f.write(damaged)
    try:
        status, out = run(prog, [path], out_dir)
    except subprocess.TimeoutExpired:
        return "%s: no end" % label
    members = INPUTS[kind]
    if statuses is not None:
        statuses.append(status)
    try:
        if status < 0 or status > 2:
            return "%s: status %d" % (label, status)
        wrong = []
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name), "rb") as f:
                if members.get(name) != f.read():
                    wrong.append(name)
        if status == 0:
            missing = [n for n in members if not os.path.exists(os.path.join(out_dir, n))]
            if wrong or missing:
                return "%s: SILENT (status 0, wrong %r, missing %r)" % (label, wrong, missing)
        else:
            if wrong:
                return "%s: wrong file %r left behind (status %d)" % (label, wrong, status)
            if not out.strip().splitlines() or b"extracted" in out.strip().splitlines()[-1]:
                return "%s: status %d without a message" % (label, status)
        return None
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


# ---- Block containers --------------------------------------------------

BLOCK = 3000
CONTAINER_INPUT = {"a.txt": text(2500, 6), "b.bin": binary(900, 7), "big.txt": text(7000, 8),
                   "c.txt": text(1800, 9)}
CONTAINER_ORDER = ["a.txt", "b.bin", "big.txt", "c.txt"]


def frame(prog, kind, numbers, last):
    """A frame: the magic with its last letter the kind, flags, three 8-byte
    and one 4-byte number, the CRC-32 of all before it."""
    magic = (b"KelvraCC44" if prog == "KelvraCC" else b"Kelvra44")[:-1] + kind
    body = magic + bytes(4) + b"".join(n.to_bytes(8, "little") for n in numbers) + \
        last.to_bytes(4, "little")
    return body + zlib.crc32(body).to_bytes(4, "little")


def pack_block(prog, work, members, part=None):
    """One block: a plain archive the program writes of members [(name,
    bytes)]; part (offset, last, whole crc) marks a part of a split member."""
    src = tempfile.mkdtemp(prefix="blk-", dir=work)
    for name, data in members:
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    status, out = run(prog, ["-1", "../blk.kel"] + [n for n, _ in members], src)
    assert status == 0, out
    with open(os.path.join(work, "blk.kel"), "rb") as f:
        data = f.read()
    os.remove(os.path.join(work, "blk.kel"))
    shutil.rmtree(src)
    if part is not None:
        offset, last, crc = part
        option = b" -p%016x" % offset + (b"1%08x" % crc if last else b"0")
        at = data.index(b"\r\n")
        data = archive_record.reseal(data[:at] + option + data[at:])
    return data, sum(len(d) for _, d in members)


def container_blocks(prog, work):
    """[(archive, input bytes, member names)] as a writer with blocks of
    BLOCK bytes deals the members out."""
    blocks, pending = [], []
    def flush():
        if pending:
            data, n = pack_block(prog, work, pending)
            blocks.append((data, n, [m for m, _ in pending]))
            pending.clear()
    for name in CONTAINER_ORDER:
        data = CONTAINER_INPUT[name]
        if len(data) > BLOCK:
            flush()
            crc = zlib.crc32(data)
            for at in range(0, len(data), BLOCK):
                last = at + BLOCK >= len(data)
                block, n = pack_block(prog, work, [(name, data[at:at + BLOCK])], (at, last, crc))
                blocks.append((block, n, [name]))
            continue
        if sum(len(d) for _, d in pending) + len(data) > BLOCK:
            flush()
        pending.append((name, data))
    flush()
    return blocks


def framed(prog, blocks):
    """The container of the blocks and the offset of each block's frame."""
    out, offsets = b"", []
    for i, (data, n, _) in enumerate(blocks):
        offsets.append(len(out))
        out += frame(prog, b"B", (i, len(data), n), zlib.crc32(data)) + data
    offsets.append(len(out))
    out += frame(prog, b"E", (len(blocks), sum(len(d) for d, _, _ in blocks),
                               sum(n for _, n, _ in blocks)), 0)
    return out, offsets


def container_outcome(prog, work, damaged, label, untouched):
    """None when the damaged container was refused with status 2, every
    file left exact and the members of the untouched blocks all there, and
    -d from a pipe refused it the same way, having written a prefix of the
    members' data in order."""
    fault = container_outcome_extracted(prog, work, damaged, label, untouched)
    return fault or container_outcome_piped(prog, work, damaged, label)


def container_outcome_piped(prog, work, damaged, label):
    whole = b"".join(CONTAINER_INPUT[n] for n in CONTAINER_ORDER)
    path = os.path.join(work, "bad.kel")
    with open(path, "wb") as f:
        f.write(damaged)
    try:
        p = subprocess.run([os.path.join(BIN, prog), "-d"], input=damaged, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        # The file read member after member gives the same sound prefix.
        c = subprocess.run([os.path.join(BIN, prog), "-dc", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return "%s: no end of -d from a pipe or -dc" % label
    if (c.returncode, c.stdout) != (p.returncode, p.stdout):
        return "%s: -dc gave status %d and %d bytes, -d from a pipe %d and %d" % (
            label, c.returncode, len(c.stdout), p.returncode, len(p.stdout))
    if p.returncode != 2:
        return "%s: -d from a pipe: status %d: %r" % (label, p.returncode, p.stderr[-300:])
    if not whole.startswith(p.stdout):
        return "%s: -d from a pipe wrote %d bytes that are no prefix of the data" % (
            label, len(p.stdout))
    if b"is damaged: " not in p.stderr + p.stdout:
        return "%s: -d from a pipe names no damage in %r" % (label, p.stderr[-300:])
    return None


def container_outcome_extracted(prog, work, damaged, label, untouched):
    out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
    path = os.path.join(work, "bad.kel")
    with open(path, "wb") as f:
        f.write(damaged)
    try:
        status, out = run(prog, [path], out_dir)
        files = {}
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name), "rb") as f:
                files[name] = f.read()
        wrong = [n for n in files if CONTAINER_INPUT.get(n) != files[n]]
        missing = [n for n in untouched if n not in files]
        if status == 0:
            return "%s: SILENT (status 0)" % label if wrong or len(files) < len(CONTAINER_INPUT) \
                else "%s: damage not reported (status 0)" % label
        if status != 2:
            return "%s: status %d: %r" % (label, status, out[-300:])
        if wrong:
            return "%s: wrong file %r left behind" % (label, wrong)
        if missing:
            return "%s: members of sound blocks not extracted: %r" % (label, missing)
        if b"is damaged: block " not in out:
            return "%s: no block named in %r" % (label, out[-300:])
        return None
    except subprocess.TimeoutExpired:
        return "%s: no end" % label
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def container_cases(data, offsets, blocks, rng=None, count=None):
    """(label, damaged bytes, members of blocks left whole) for each kind
    of damage; with rng, `count` of them drawn at random."""
    n = len(blocks)
    block_bytes = [data[offsets[i]:offsets[i + 1]] for i in range(n)]
    end = offsets[n]
    def members_except(touched):
        # A split member is lost with any of its parts.
        lost = set()
        for i in touched:
            lost.update(blocks[i][2])
        return sorted({m for _, _, names in blocks for m in names} - lost)
    def flip(at, bit):
        d = bytearray(data)
        d[at] ^= 1 << bit
        block = max(i for i in range(n + 1) if offsets[i] <= at)
        return d, ([block] if block < n else [])
    def cut(at):
        block = [i for i in range(n) if offsets[i + 1] > at]
        return data[:at], block
    def removed(i):
        return data[:offsets[i]] + data[offsets[i + 1]:], [i]
    def swapped(i, j):
        order = list(range(n))
        order[i], order[j] = order[j], order[i]
        return b"".join(block_bytes[k] for k in order) + data[end:], [i, j]
    def repeated(i):
        return data[:offsets[i + 1]] + block_bytes[i] + data[offsets[i + 1]:], [i]
    if rng is None:
        out = []
        for i in range(n):
            out.append(("flip in frame %d" % i,) + flip(offsets[i] + 21, 3))
            out.append(("flip in the magic of frame %d" % i,) + flip(offsets[i] + 2, 1))
            out.append(("flip in block %d" % i,) + flip((offsets[i] + 44 + offsets[i + 1]) // 2, 0))
            if i > 0:  # an empty file is no container: refused as not an archive
                out.append(("cut at boundary %d" % i,) + cut(offsets[i]))
            out.append(("cut inside block %d" % i,) + cut(offsets[i] + 60))
            out.append(("block %d removed" % i,) + removed(i))
        out.append(("flip in end frame",) + flip(end + 12, 5))
        out.append(("cut before the end frame",) + cut(end))
        out.append(("cut in the end frame",) + cut(end + 20))
        out.append(("blocks 0 and 1 swapped",) + swapped(0, 1))
        out.append(("parts 2 and 3 swapped",) + swapped(2, 3))
        out.append(("block 1 repeated",) + repeated(1))
        return [(label, bytes(d), members_except(t)) for label, d, t in out]
    out = []
    for _ in range(count):
        r = rng.random()
        if r < 0.55:
            at = rng.randrange(len(data))
            label, (d, t) = "bit flip at %d" % at, flip(at, rng.randrange(8))
        elif r < 0.65:
            i = rng.randrange(1, n + 1)
            label, (d, t) = "cut at boundary %d" % i, cut(offsets[i])
        elif r < 0.8:
            at = rng.randrange(1, len(data))
            label, (d, t) = "cut at %d" % at, cut(at)
        elif r < 0.88:
            i = rng.randrange(n)
            label, (d, t) = "block %d removed" % i, removed(i)
        elif r < 0.96:
            i, j = sorted(rng.sample(range(n), 2))
            label, (d, t) = "blocks %d and %d swapped" % (i, j), swapped(i, j)
        else:
            i = rng.randrange(n)
            label, (d, t) = "block %d repeated" % i, repeated(i)
        out.append((label, bytes(d), members_except(t)))
    return out


def other_packing_cases(prog, work, blocks):
    """(label, container, members left whole): each part of the split
    member big.txt in turn taken from another packing of another text of
    its length. Every part passes its own block's checks; only the whole
    member's checksum disagrees, so no byte of big.txt may be passed on."""
    other = text(len(CONTAINER_INPUT["big.txt"]), 99)
    crc = zlib.crc32(other)
    parts = [i for i, (_, _, names) in enumerate(blocks) if names == ["big.txt"]]
    out = []
    for k, i in enumerate(parts):
        at = k * BLOCK
        last = at + BLOCK >= len(other)
        mixed = list(blocks)
        block, n = pack_block(prog, work, [("big.txt", other[at:at + BLOCK])], (at, last, crc))
        mixed[i] = (block, n, ["big.txt"])
        out.append(("part %d of big.txt from another packing" % k, framed(prog, mixed)[0],
                    sorted(set(CONTAINER_INPUT) - {"big.txt"})))
    return out


def container_reading_forms(prog, work, data, offsets, blocks):
    """-d from a pipe and -dc of the file write a sound container's data
    whole, and of one with a damaged block only the members before it (a
    split member only whole), then status 2; -t ends with status 2 on
    damage too, and -l on a cut."""
    faults = []
    path = os.path.join(work, "c.kel")
    whole = b"".join(CONTAINER_INPUT[n] for n in CONTAINER_ORDER)
    damaged = bytearray(data)
    damaged[(offsets[3] + offsets[4]) // 2] ^= 0x20   # the second part of big.txt
    # big.txt, split over blocks, goes out only whole and checked: none of it.
    before = CONTAINER_INPUT["a.txt"] + CONTAINER_INPUT["b.bin"]
    for label, archive, want, want_status in (("sound", data, whole, 0), ("damaged", bytes(damaged), before, 2)):
        p = subprocess.run([os.path.join(BIN, prog), "-d"], input=archive, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        if p.returncode != want_status or p.stdout != want:
            faults.append("%s -d of a %s container from a pipe: status %d, %d bytes" %
                          (prog, label, p.returncode, len(p.stdout)))
        with open(path, "wb") as f:
            f.write(archive)
        p = subprocess.run([os.path.join(BIN, prog), "-dc", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        if p.returncode != want_status or p.stdout != want:
            faults.append("%s -dc of a %s container: status %d, %d bytes" %
                          (prog, label, p.returncode, len(p.stdout)))
        status, out = run(prog, ["-t", path], work)
        if status != want_status:
            faults.append("%s -t of a %s container: status %d" % (prog, label, status))
    # Listing reads frames and headers only: it sees a cut, not a damaged block.
    with open(path, "wb") as f:
        f.write(data[:offsets[-1]])
    status, out = run(prog, ["-l", path], work)
    if status != 2 or b"no end frame" not in out:
        faults.append("%s -l of a container cut before its end frame: status %d" % (prog, status))
    return faults


def containers_test(work, survey=None):
    faults = []
    rng = random.Random(23)
    total = 0
    kinds = {}
    for prog in PROGRAMS:
        blocks = container_blocks(prog, work)
        data, offsets = framed(prog, blocks)
        # Sound, it extracts whole.
        if container_outcome_extracted(prog, work, data, "%s sound" % prog, []) != \
                "%s sound: damage not reported (status 0)" % prog:
            faults.append("%s: a sound container does not extract" % prog)
        if not survey:
            faults += container_reading_forms(prog, work, data, offsets, blocks)
        cases = container_cases(data, offsets, blocks, rng if survey else None,
                                (survey + 1) // 2 if survey else None)
        cases += other_packing_cases(prog, work, blocks)
        for label, damaged, untouched in cases:
            total += 1
            kind = re.sub(r"\d+", "N", label)
            kinds[kind] = kinds.get(kind, 0) + 1
            fault = container_outcome(prog, work, damaged, "%s container %s" % (prog, label), untouched)
            if fault:
                faults.append(fault)
    print("damaged containers: %d, faults %d" % (total, len(faults)))
    if survey:
        print("  by kind: " + ", ".join("%s %d" % k for k in sorted(kinds.items())))
    return faults


def plain_format(data):
    return archive_record.plain_format(data)


def header_damage(data):
    """(name, damaged bytes) for damage to the header line and the check
    record beyond one flipped bit: each option letter changed, a NUL or a
    line end put into the line, the line cut, the record's bytes changed or
    the record cut off."""
    end = data.index(b"\r\n")
    out = []
    for letter in (b"c", b"m", b"d", b"n", b"r"):
        at = data.index(b" -" + letter) + 2
        for value in (b"x", letter.upper(), b"\0"):
            out.append(("option letter %s set to %r" % (letter.decode(), value), data[:at] + value + data[at + 1:]))
        out.append(("NUL before -%s" % letter.decode(), data[:at - 2] + b"\0" + data[at - 1:]))
    for at in (data.index(b" -", data.index(b" -") + 1), end // 2, end - 1, end):
        out.append(("NUL at %d of the header line" % at, data[:at] + b"\0" + data[at + 1:]))
        out.append(("CR LF put at %d of the header line" % at, data[:at] + b"\r\n" + data[at:]))
        out.append(("header line cut at %d" % at, data[:at] + data[end:]))
    out.append(("two NULs for the header line's CR LF", data[:end] + b"\0\0" + data[end + 2:]))
    at = archive_record.record_at(data)
    for k in (0, 8, 12, 16, 24, 28, 36, 40, 44):
        out.append(("check record byte %d changed" % k, data[:at + k] + bytes([data[at + k] ^ 0x10]) + data[at + k + 1:]))
    side = archive_record.side_length(data)
    out.append(("check record cut off", data[:at] + (side - archive_record.RECORD_BYTES).to_bytes(4, "little")))
    out.append(("side length 0", data[:-4] + bytes(4)))
    return out


def regions_test(work):
    faults = []
    for prog in PROGRAMS:
        for kind in INPUTS:
            data = pack(prog, work, kind)
            for name, at in regions(data):
                for flip in (0x01, 0x80):
                    damaged = bytearray(data)
                    damaged[at] ^= flip
                    fault = outcome(prog, work, kind, bytes(damaged),
                                    "%s %s %s ^%02x" % (prog, kind, name, flip))
                    if fault:
                        faults.append(fault)
            for name, damaged in header_damage(data):
                fault = outcome(prog, work, kind, damaged, "%s %s %s" % (prog, kind, name))
                if fault:
                    faults.append(fault)
            # A plain-format archive must extract fully.
            out_dir = tempfile.mkdtemp(prefix="plain-", dir=work)
            with open(os.path.join(work, "plain.kel"), "wb") as f:
                f.write(plain_format(data))
            status, _ = run(prog, [os.path.join(work, "plain.kel")], out_dir)
            if status != 0 or sorted(os.listdir(out_dir)) != sorted(INPUTS[kind]):
                faults.append("%s %s: archive without checks does not extract" % (prog, kind))
            shutil.rmtree(out_dir, ignore_errors=True)
    return faults


def survey(work, total):
    rng = random.Random(11)
    archives = [(prog, kind, pack(prog, work, kind)) for prog in PROGRAMS for kind in INPUTS]
    counts = {"caught": 0, "harmless": 0, "silent": 0, "other": 0}
    faults = []
    for i in range(total):
        prog, kind, data = archives[i % len(archives)]
        damaged = bytearray(data)
        end = data.index(b"\r\n")
        r = rng.random()
        if r < 0.55:
            at = rng.randrange(len(data))
            damaged[at] ^= 1 << rng.randrange(8)
            what = "byte %d" % at
        elif r < 0.65:
            # The header line: a bit of a byte, or a byte that ends the line.
            at = rng.randrange(end + 2)
            damaged[at] = rng.choice([damaged[at] ^ (1 << rng.randrange(8)), 0, 13, 10, 0x1A])
            what = "header byte %d" % at
        elif r < 0.72:
            # An option letter of this build changed.
            letters = [m.start() + 2 for m in re.finditer(rb" -[cmdnkpr]", data[:end])]
            at = rng.choice(letters)
            damaged[at] = rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 -\0")
            what = "option letter at %d" % at
        elif r < 0.77:
            # The header line cut short, the rest of the archive left.
            at = rng.randrange(1, end + 1)
            damaged = damaged[:at] + damaged[end:]
            what = "header line cut at %d" % at
        elif r < 0.85:
            # A bit of the check record or the side-stream length.
            at = rng.randrange(archive_record.record_at(data), len(data))
            damaged[at] ^= 1 << rng.randrange(8)
            what = "record byte %d" % at
        elif r < 0.93:
            damaged = damaged[:rng.randrange(1, len(data))]
            what = "cut to %d" % len(damaged)
        else:
            damaged += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
            what = "appended"
        statuses = []
        fault = outcome(prog, work, kind, bytes(damaged), "%s %s %s" % (prog, kind, what), statuses)
        if fault is None:
            counts["caught" if statuses and statuses[0] != 0 else "harmless"] += 1
        elif "SILENT" in fault:
            counts["silent"] += 1
            faults.append(fault)
        else:
            counts["other"] += 1
            faults.append(fault)
    print("survey of %d damaged archives: %r" % (total, counts))
    wrong_left = sum(1 for f in faults if "wrong file" in f)
    print("  silent %d, wrong files left %d" % (counts["silent"], wrong_left))
    return faults


def main():
    with tempfile.TemporaryDirectory() as work:
        if "--survey" in sys.argv:
            faults = survey(work, int(sys.argv[sys.argv.index("--survey") + 1]))
        elif "--container-survey" in sys.argv:
            faults = containers_test(work, int(sys.argv[sys.argv.index("--container-survey") + 1]))
        else:
            faults = regions_test(work) + containers_test(work)
    for f in faults:
        print("FAIL:", f)
    if faults:
        sys.exit(1)
    print("damaged regions: every damaged archive caught or harmless")


main()
