"""One damaged byte in each region of an archive is never extracted silently.

For archives of a text member, a binary member and several members, a byte
is changed in each region (header line, member list, coded data, side
stream, its length) and the archive extracted into a fresh folder. The run
must either fail with a message and a non-zero status, leaving no file whose
bytes are wrong, or succeed with every member exactly right (a change the
format does not depend on). Archives without the checks (as older writers
made them) still extract.

With --survey N it damages N archives in all (bytes changed at random,
truncations and appended bytes) and prints how many were silent, for the
record; it then exits 0 unless one was.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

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


def plain_format(data):
    end = data.index(b"\r\n")
    return re.sub(rb" -c[0-9a-f]+| -m[0-9a-f]+| -d[0-9a-f]{8}", b"", data[:end]) + data[end:]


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
        r = rng.random()
        if r < 0.8:
            at = rng.randrange(len(data))
            damaged[at] ^= 1 << rng.randrange(8)
            what = "byte %d" % at
        elif r < 0.9:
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
    return faults


def main():
    with tempfile.TemporaryDirectory() as work:
        if "--survey" in sys.argv:
            faults = survey(work, int(sys.argv[sys.argv.index("--survey") + 1]))
        else:
            faults = regions_test(work)
    for f in faults:
        print("FAIL:", f)
    if faults:
        sys.exit(1)
    print("damaged regions: every damaged archive caught or harmless")


main()
