#!/usr/bin/env python3
"""A folder packs whole: symbolic links as links, empty folders as folder
entries, modes and times of files, links and folders with their
nanoseconds. Each row packs a fixture tree with one program and options and
extracts it into a fresh folder with -C; what comes out is compared entry
by entry (kind, mode, modification time in nanoseconds, link target, bytes)
with what tar (POSIX format, which keeps nanoseconds) gives of the same
tree. The FIFO in the tree is reported and left out, status 0.

Hostile archives (a link member, then a member through it; links to an
absolute path and out by '..') never lead to a file outside the extraction
folder, and a member named "a/b/" without the folder mark is reported and
skipped. Where the released build of the plain format is at hand
(/work/ref/bin-754a96b), it extracts an archive with links as small files
holding the targets, status 0.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
PLAIN_BUILD = "/work/ref/bin-754a96b"
PROGRAMS = ["KelvraCC", "Kelvra"]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def set_time(path, ns):
    os.utime(path, ns=(ns, ns), follow_symlinks=False)


def make_tree(root):
    """The fixture: a file, links to a file, to a folder and to nothing, an
    empty folder, a folder of mode 0700 with a set time, a FIFO; times with
    nanoseconds set last, deepest first."""
    t = os.path.join(root, "tree")
    os.makedirs(os.path.join(t, "sub", "deep"))
    os.mkdir(os.path.join(t, "empty"))
    os.mkdir(os.path.join(t, "private"))
    with open(os.path.join(t, "file.txt"), "wb") as f:
        f.write(b"The harbour was quiet that morning.\n" * 20)
    with open(os.path.join(t, "sub", "deep", "data.bin"), "wb") as f:
        f.write(bytes(range(256)) * 160)  # 40 KiB: parts in three blocks of -B16K
    with open(os.path.join(t, "private", "note"), "wb") as f:
        f.write(b"note\n")
    os.chmod(os.path.join(t, "file.txt"), 0o640)
    os.symlink("file.txt", os.path.join(t, "to_file"))
    os.symlink("sub", os.path.join(t, "to_folder"))
    os.symlink("../nowhere/at all", os.path.join(t, "dangling"))
    os.mkfifo(os.path.join(t, "fifo"))
    times = {
        "file.txt": 1234567890123456789,
        "to_file": 1300000000000000001,
        "to_folder": 1300000000999999999,
        "dangling": 1000000000500000000,
        "sub/deep/data.bin": 1500000000000000007,
        "sub/deep": 1500000001000000008,
        "sub": 1500000002000000009,
        "empty": 1600000000123000000,
        "private/note": 1700000000000000010,
        "private": 1577934245123456789,
        "": 1650000000987654321,
    }
    for rel, ns in times.items():
        set_time(os.path.join(t, rel) if rel else t, ns)
    os.chmod(os.path.join(t, "private"), 0o700)
    return t


def entries(root):
    """Every entry below root (not root itself): relative name -> what it is."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                what = ("folder", stat.S_IMODE(st.st_mode), st.st_mtime_ns)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = ("file", stat.S_IMODE(st.st_mode), st.st_mtime_ns, zlib.crc32(f.read()))
            else:
                what = ("special", stat.S_IFMT(st.st_mode))
            out[rel] = what
    return out


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def tar_view(work):
    """What tar keeps of the tree, the FIFO left out (an archive of files
    holds none)."""
    out = os.path.join(work, "tar_out")
    os.mkdir(out)
    subprocess.run(["tar", "--format=posix", "-cf", "t.tar", "tree"], cwd=work, check=True)
    subprocess.run(["tar", "-C", out, "-xf", os.path.join(work, "t.tar")], cwd=work, check=True)
    view = entries(out)
    del view[os.path.join("tree", "fifo")]
    return view


def round_trips(work, expected):
    for prog in PROGRAMS:
        for options in (["-1"], ["-5", "-T2"], ["-1", "-B16K"]):
            row = "%s %s" % (prog, " ".join(options))
            archive = os.path.join(work, "x.kel")
            if os.path.exists(archive):
                os.remove(archive)
            packed = run([os.path.join(BIN, prog)] + options + ["x.kel", "tree"], work)
            if packed.returncode != 0:
                fail("%s: packing ended with status %d: %s" % (row, packed.returncode, packed.stderr))
                continue
            if b"Not a regular file, skipping: tree/fifo\n" not in packed.stderr:
                fail("%s: the FIFO is not reported: %r" % (row, packed.stderr))
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            extracted = run([os.path.join(BIN, prog), "-C", "out", "-x", "x.kel"], work)
            if extracted.returncode != 0:
                fail("%s: extraction ended with status %d: %s" % (row, extracted.returncode, extracted.stderr))
            got = entries(out)
            for name in sorted(set(got) | set(expected)):
                if got.get(name) != expected.get(name):
                    fail("%s: %s extracted as %r, tar gives %r" % (row, name, got.get(name), expected.get(name)))
            listing = run([os.path.join(BIN, prog), "-l", "x.kel"], work).stdout.decode()
            for shown in ("tree/to_file@\n", "tree/dangling@\n", "tree/empty/\n", "tree/private/\n"):
                if shown not in listing:
                    fail("%s: listing without %r:\n%s" % (row, shown, listing))
    # A link named on the command line is packed as a link, as tar does.
    prog = PROGRAMS[0]
    run([os.path.join(BIN, prog), "-1", "-f", "l.kel", "tree/to_folder"], work)
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    run([os.path.join(BIN, prog), "-C", "out", "-x", "l.kel"], work)
    got = os.path.join(work, "out", "tree", "to_folder")
    if not os.path.islink(got) or os.readlink(got) != "sub":
        fail("a link named on the command line is not packed as a link")


def patched(data, rename):
    """The archive with member names changed by rename (a function of the
    list of names), its list checksum and check record made right again."""
    end = data.index(b"\r\n")
    stop = data.index(b"\x1a")
    rows = [row.split(b"\t", 1) for row in data[end + 2:stop].split(b"\r\n") if row]
    names = rename([r[1] for r in rows])
    listed = b"".join(r[0] + b"\t" + n + b"\r\n" for r, n in zip(rows, names))
    line = data[:end]
    checks = re.search(rb" -c([0-9a-f]{8})", line)
    line = line[:checks.start(1)] + b"%08x" % zlib.crc32(listed) + line[checks.end(1):]
    return archive_record.reseal(line + b"\r\n" + listed + data[stop:])


def hostile(work):
    """Each case: a link to somewhere outside, then a member packed as z/x
    and renamed to pass through that link."""
    outside = os.path.join(work, "outside")
    os.mkdir(outside)
    for prog in PROGRAMS:
        for target in (outside, "../outside", "../../outside"):
            d = tempfile.mkdtemp(dir=work)
            os.symlink(target, os.path.join(d, "a"))
            os.mkdir(os.path.join(d, "z"))
            # The same bytes as the link's, so the writer keeps the order
            # they are named in.
            with open(os.path.join(d, "z", "x"), "wb") as f:
                f.write(target.encode())
            run([os.path.join(BIN, prog), "-1", "h.kel", "a", "z/x"], d)
            with open(os.path.join(d, "h.kel"), "rb") as f:
                data = f.read()
            order = [n for n in re.findall(rb"\t([^\r]*)\r\n", data[:data.index(b"\x1a")])]
            if order.index(b"a") > order.index(b"z/x"):
                fail("%s: the fixture's link is not listed first: %r" % (prog, order))
            data = patched(data, lambda names: [b"a/x" if n == b"z/x" else n for n in names])
            with open(os.path.join(d, "h.kel"), "wb") as f:
                f.write(data)
            os.mkdir(os.path.join(d, "out"))
            r = run([os.path.join(BIN, prog), "-C", "out", "-x", "h.kel"], d)
            row = "%s hostile link to %s" % (prog, target)
            if os.listdir(outside):
                fail("%s: wrote outside the folder: %s" % (row, os.listdir(outside)))
            if b"a/x: name passes through a symbolic link, skipping..." not in r.stderr:
                fail("%s: the member through the link is not refused: %r %r" % (row, r.stdout, r.stderr))
            if r.returncode != 1:
                fail("%s: status %d, expected 1 (a member not restored)" % (row, r.returncode))
            link = os.path.join(d, "out", "a")
            if not os.path.islink(link) or os.readlink(link) != target:
                fail("%s: the link itself is not made as stored" % row)

    # A name ending in '/' without the folder mark: reported and skipped.
    for prog in PROGRAMS:
        d = tempfile.mkdtemp(dir=work)
        os.mkdir(os.path.join(d, "ab"))
        with open(os.path.join(d, "ab", "c"), "wb") as f:
            f.write(b"")
        run([os.path.join(BIN, prog), "-1", "s.kel", "ab/c"], d)
        with open(os.path.join(d, "s.kel"), "rb") as f:
            data = patched(f.read(), lambda names: [b"ab/c/"])
        with open(os.path.join(d, "s.kel"), "wb") as f:
            f.write(data)
        os.mkdir(os.path.join(d, "out"))
        r = run([os.path.join(BIN, prog), "-C", "out", "-x", "s.kel"], d)
        if os.listdir(os.path.join(d, "out")) or b"ab/c/: cannot create, skipping..." not in r.stderr:
            fail("%s: unmarked 'ab/c/' is not skipped: %r, %s" % (prog, r.stderr, os.listdir(os.path.join(d, "out"))))


def plain_reader(work):
    if not os.path.isdir(PLAIN_BUILD):
        print("skipped: no build of the plain format at " + PLAIN_BUILD)
        return
    for prog in PROGRAMS:
        out = os.path.join(work, "plain_" + prog)
        os.mkdir(out)
        run([os.path.join(BIN, prog), "-1", "-f", "p.kel", "tree/to_file", "tree/dangling",
             "tree/file.txt"], work)
        r = run([os.path.join(PLAIN_BUILD, prog), os.path.join(work, "p.kel")], out)
        if r.returncode != 0:
            fail("%s: the plain build ends with status %d: %r" % (prog, r.returncode, r.stdout + r.stderr))
        for name, want in (("to_file", b"file.txt"), ("dangling", b"../nowhere/at all")):
            path = os.path.join(out, "tree", name)
            got = open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else None
            if got != want:
                fail("%s: the plain build gives %s as %r, not a small file holding %r" % (prog, name, got, want))


def main():
    with tempfile.TemporaryDirectory() as work:
        make_tree(work)
        expected = tar_view(work)
        round_trips(work, expected)
        hostile(work)
        plain_reader(work)
    if failures:
        sys.exit(1)
    print("folder packs whole: every row as tar gives it")


if __name__ == "__main__":
    main()
