#!/usr/bin/env python3
"""However a run ends, nothing unfinished is left, and the status tells.

Each row prepares a fresh folder, ends a run one way (a reader that goes
away, a signal, a write error, a closed or full standard output, running
out of memory, an input that changes while it is packed, a member name that
cannot be a file's, a damaged byte of an archive's header line or check
record, a stored set-user-ID bit, a member "./", sticky folders) and checks the exit status, standard error (a regular
expression, "%P" the program name; "^$" asks for nothing at all) and what
is on disk after: never a temporary file (".NAME.kelvra-XXXXXX"), never an
unfinished archive or member under its own name, and the row's own check.

A row's command is a shell command (P is the program, run in the folder)
or a function (prog, folder) -> (status, stderr) for the runs that must be
met at a moment of their own.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used), then
optionally the names of the rows to run."""

import os
import re
import resource
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402
import cli_run  # noqa: E402
from cli_run import BIN, read, write  # noqa: E402


def text(n, seed=0):
    return cli_run.words_text(n, b"the lamp above the harbour swung as the boats came in one by one",
                              11, lambda i: (i * 5 + 3) % 1009, seed)


def program(prog):
    return os.path.join(BIN, prog)


def without_checks(data):
    """The archive as the plain format has it (no option of this build, no
    check record), so that its member list can be changed by hand."""
    return archive_record.plain_format(data)


# --- fixtures: each prepares the fresh folder d for program prog ---------

MEMBERS = 8


def folder(prog, d):
    """dir/: 8 members of 40 kB text, each some tenths of a second to code."""
    for i in range(MEMBERS):
        write(os.path.join(d, "dir", "f%02d" % i), text(40000, i))


def folder_archive(prog, d):
    """dir/ and a.kel, its archive."""
    folder(prog, d)
    subprocess.run([program(prog), "-q", "-0", "-T1", "a.kel", "dir"], cwd=d, check=True)


def small_archive(prog, d):
    """f and a.kel, its archive."""
    write(os.path.join(d, "f"), text(3000))
    subprocess.run([program(prog), "-q", "-0", "a.kel", "f"], cwd=d, check=True)


def renamed(first, second):
    """x.kel: two members renamed to `first` and `second` in its list."""
    def fixture(prog, d):
        write(os.path.join(d, "one"), b"first member\n")
        write(os.path.join(d, "two"), b"second member\n")
        subprocess.run([program(prog), "-q", "-0", "t.kel", "one", "two"], cwd=d, check=True)
        data = without_checks(read(os.path.join(d, "t.kel")))
        data = data.replace(b"\tone\r\n", b"\t" + first + b"\r\n").replace(b"\ttwo\r\n", b"\t" + second + b"\r\n")
        write(os.path.join(d, "x.kel"), data)
        os.remove(os.path.join(d, "t.kel"))
    return fixture


CHECKED = {"t.txt": (text(3000, 7), 0o644), "run.sh": (b"#!/bin/sh\necho hello\n" * 10, 0o755),
           "b.bin": (bytes(range(256)) * 4, 0o600)}


def checked(damage):
    """a.kel of three members (run.sh mode 0755), and x.kel: a.kel as
    damage (a function of its bytes) leaves it."""
    def fixture(prog, d):
        for name, (data, mode) in CHECKED.items():
            write(os.path.join(d, name), data)
            os.chmod(os.path.join(d, name), mode)
        subprocess.run([program(prog), "-q", "-0", "a.kel"] + sorted(CHECKED), cwd=d, check=True)
        write(os.path.join(d, "x.kel"), damage(read(os.path.join(d, "a.kel"))))
    return fixture


def header_byte(find, at, value):
    """The byte `at` places after the first `find` in the header line set
    to value (or to another where it is value already)."""
    def damage(data):
        i = data.index(find) + at
        assert i < data.index(b"\r\n")
        # A byte that is value already (a digit of a time) is changed too.
        new = value if data[i:i + 1] != value else (b"e" if value != b"e" else b"f")
        return data[:i] + new + data[i + 1:]
    return damage


def setuid_flip(data):
    """One bit of run.sh's mode digits in " -m": 0755 ("01ed") becomes the
    set-user-ID 04755 ("09ed")."""
    names = [row.split(b"\t", 1)[1] for row in data[:data.index(b"\x1a")].split(b"\r\n")[1:] if row]
    i = data.index(b" -m") + 3 + 20 * names.index(b"run.sh")
    assert data[i:i + 4] == b"01ed", data[i:i + 4]
    return data[:i + 1] + b"9" + data[i + 2:]


def header_cut(data):
    """The header line ends after its level (its options gone)."""
    end = data.index(b"\r\n")
    return data[:data.index(b" -", data.index(b" -") + 1)] + data[end:]


def record_removed(data):
    n = archive_record.side_length(data) - archive_record.RECORD_BYTES
    return data[:archive_record.record_at(data)] + n.to_bytes(4, "little")


def record_damaged(data):
    i = archive_record.record_at(data) + 40  # the member list's CRC
    return data[:i] + bytes([data[i] ^ 0x04]) + data[i + 1:]


def two_nuls(data):
    """The header line's CR LF become two NULs: its line ends at the first,
    the member list (an empty line) at the second; no member is left."""
    end = data.index(b"\r\n")
    return data[:end] + b"\0\0" + data[end + 2:]


def restored_exactly(*names, modes=True):
    """out/ holds exactly the named members, right, with their modes (where
    the archive stores them)."""
    def check(prog, d):
        problems = []
        there = sorted(os.listdir(os.path.join(d, "out"))) if os.path.isdir(os.path.join(d, "out")) else []
        if there != sorted(names):
            problems.append("out/ holds %r" % there)
        for name in names:
            path = os.path.join(d, "out", name)
            if os.path.exists(path) and read(path) != CHECKED[name][0]:
                problems.append("out/%s is wrong" % name)
            if modes and os.path.exists(path) and os.stat(path).st_mode & 0o7777 != CHECKED[name][1]:
                problems.append("out/%s has mode %o" % (name, os.stat(path).st_mode & 0o7777))
        return problems
    return check


def setuid_archive(prog, d):
    """s.kel of run.sh with mode 04755."""
    write(os.path.join(d, "run.sh"), CHECKED["run.sh"][0])
    os.chmod(os.path.join(d, "run.sh"), 0o4755)
    subprocess.run([program(prog), "-q", "-0", "s.kel", "run.sh"], cwd=d, check=True)


def mode_of(name, mode):
    def check(prog, d):
        got = os.stat(os.path.join(d, "out", name)).st_mode & 0o7777
        return [] if got == mode else ["out/%s has mode %o, expected %o" % (name, got, mode)]
    return check


OLD = 978307200  # 2001-01-01, a time no folder made by the test has


def folder_modes_archive(prog, d):
    """f.kel of the folder src packed as "." (so its first member is "./",
    mode 0777, of an old time), with shared/ of mode 1777, own/ of mode
    1755 (sticky, but only its owner may write) and group/ of 1770; and out/,
    the extraction folder, of mode 0700."""
    write(os.path.join(d, "src", "f"), b"a file\n")
    for name, mode in (("shared", 0o1777), ("own", 0o1755), ("group", 0o1770)):
        os.mkdir(os.path.join(d, "src", name))
        os.chmod(os.path.join(d, "src", name), mode)
    os.chmod(os.path.join(d, "src"), 0o777)
    os.utime(os.path.join(d, "src"), (OLD, OLD))
    subprocess.run([program(prog), "-q", "-0", "../f.kel", "."], cwd=os.path.join(d, "src"), check=True)
    os.mkdir(os.path.join(d, "out"), 0o700)
    os.chmod(os.path.join(d, "out"), 0o700)


def folder_modes(umask, same=False):
    """out/ keeps its own mode and never gets the stored time of "./"; each
    sticky folder keeps its sticky bit exactly where the mode it gets lets
    others than its owner write (for root the umask does not apply)."""
    def check(prog, d):
        problems = []
        out = os.stat(os.path.join(d, "out"))
        if out.st_mode & 0o7777 != 0o700 or out.st_mtime == OLD:
            problems.append("out/ got mode %o, time %d" % (out.st_mode & 0o7777, out.st_mtime))
        mask = 0 if same or os.geteuid() == 0 else umask
        for name, stored in (("shared", 0o1777), ("own", 0o1755), ("group", 0o1770)):
            want = stored & ~mask & (0o7777 if same else 0o777)
            if stored & 0o1000 and want & 0o022:
                want |= 0o1000
            got = os.stat(os.path.join(d, "out", name)).st_mode & 0o7777
            if got != want:
                problems.append("out/%s has mode %o, expected %o" % (name, got, want))
        return problems
    return check


def BIG():
    return text(300000, 5)


def LEAD():
    return text(40000, 3)


def large(prog, d):
    """big: 300 kB of text, some seconds to code."""
    write(os.path.join(d, "big"), BIG())


# --- runs met at a moment of their own --------------------------------------

def limited(args, **limits):
    """Runs the program with resource limits (RLIMIT_ name: bytes)."""
    def run(prog, d):
        def apply():
            for name, value in limits.items():
                resource.setrlimit(getattr(resource, "RLIMIT_" + name), (value, value))
        p = subprocess.run([program(prog)] + args, cwd=d, preexec_fn=apply, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        return p.returncode, p.stderr
    return run


def large_after_lead(prog, d):
    """lead: 40 kB of text, one block of -B 40K; then big (300 kB) over the
    next blocks."""
    write(os.path.join(d, "lead"), LEAD())
    large(prog, d)


def SLOW_LEAD():
    return text(200000, 3)


def slow_lead_then_large(prog, d):
    """lead: 200 kB of text, coded first, about a second; then big."""
    write(os.path.join(d, "lead"), SLOW_LEAD())
    large(prog, d)


def changed_while_coded(change, container=False, lead=False):
    """Packs big (after lead, with lead); once its coding has run a third of
    a second, makes the change to big (appended, rewritten, linked, ...),
    where its bytes were coded already. In a container (-B 40K, one block
    at a time), big's parts follow lead's block, whose member line tells
    that they are being coded. With `lead` (a plain archive of lead and
    big), the change is made as soon as lead's coding begins, before big's
    bytes are read again. The container is packed without long-range
    references: with them every block's input is read before any block is
    coded, so a change made while the blocks are coded is never seen (the
    archive holds the bytes read, which the examined checksums were held
    to)."""
    def run(prog, d):
        args = ["--no-long", "-B", "40K", "a.kel", "lead", "big"] if container else \
            ["a.kel", "lead", "big"] if lead else ["a.kel", "big"]
        p = subprocess.Popen([program(prog), "-0", "-T1"] + args, cwd=d,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        cli_run.read_until(p.stdout, b"->")
        if not lead:
            time.sleep(0.3)
        change(os.path.join(d, "big"))
        p.stdout.read()
        err = p.stderr.read()
        return p.wait(timeout=300), err
    return run


def appended(path):
    with open(path, "ab") as f:
        f.write(b"written while coded")


def rewritten(path):
    with open(path, "r+b") as f:
        f.write(b"written while coded")


def shortened(path):
    os.truncate(path, 1000)


def linked(path):
    os.link(path, path + ".link")


def chmodded(path):
    os.chmod(path, 0o600)


def holds(**members):
    """a.kel extracts to exactly these members (name: the fixture's bytes,
    a function of nothing), and status 0."""
    def check(prog, d):
        out = os.path.join(d, "check")
        os.mkdir(out)
        p = subprocess.run([program(prog), "-q", os.path.join("..", "a.kel")], cwd=out, capture_output=True)
        problems = [] if p.returncode == 0 else ["a.kel extracts with status %d" % p.returncode]
        if sorted(os.listdir(out)) != sorted(members):
            problems.append("a.kel holds %r" % sorted(os.listdir(out)))
        for name, data in members.items():
            if os.path.isfile(os.path.join(out, name)) and read(os.path.join(out, name)) != data():
                problems.append("%s is not as examined" % name)
        return problems
    return check


def signalled(sig, packing):
    """Ends packing of dir/, or extraction of a.kel into out/, with sig once
    the third member has begun."""
    def run(prog, d):
        if packing:
            args, cwd = ["-0", "-T1", "new.kel", "dir"], d
        else:
            os.mkdir(os.path.join(d, "out"))
            args, cwd = ["../a.kel"], os.path.join(d, "out")
        # No core file: SIGQUIT and SIGABRT would write one into the folder.
        p = subprocess.Popen([program(prog)] + args, cwd=cwd, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        cli_run.read_until(p.stdout, b"f02")
        time.sleep(0.05)
        p.send_signal(sig)
        p.stdout.read()
        err = p.stderr.read()
        return p.wait(timeout=120), err
    return run


def first_magic_damaged(prog, d):
    """c.kel: a container of two blocks, one member each (first, second);
    x.kel: c.kel with one bit of its first frame's magic flipped; y.bin: a
    file that starts with that whole damaged frame, then no block and no
    frame where the next is due."""
    write(os.path.join(d, "first"), text(12000, 1))
    write(os.path.join(d, "second"), text(12000, 2))
    subprocess.run([program(prog), "-q", "-0", "-B16K", "c.kel", "first", "second"], cwd=d, check=True)
    data = bytearray(read(os.path.join(d, "c.kel")))
    data[2] ^= 0x04
    write(os.path.join(d, "x.kel"), bytes(data))
    write(os.path.join(d, "y.bin"), bytes(data[:100]) + text(40000))


def out_holds(name, want):
    """The file `name` holds the bytes want(d) (or is empty: want None)."""
    def check(prog, d):
        path = os.path.join(d, name)
        got = read(path) if os.path.exists(path) else None
        expected = want(d) if want is not None else b""
        return [] if got == expected else ["%s holds %r" % (name, None if got is None else len(got))]
    return check


# --- checks after a row: a list of problems ------------------------------

def temporaries(d):
    return ["temporary file %s left" % os.path.relpath(os.path.join(root, n), d)
            for root, _, files in os.walk(d) for n in files if ".kelvra-" in n]


def absent(*names):
    def check(prog, d):
        return ["%s is there" % n for n in names if os.path.lexists(os.path.join(d, n))]
    return check


def complete_members(out_dir, at_least=0):
    """Every file in out_dir/dir is a whole member of dir/, and there are at
    least at_least of them."""
    def check(prog, d):
        problems = []
        got = sorted(os.listdir(os.path.join(d, out_dir, "dir"))) if os.path.isdir(os.path.join(d, out_dir, "dir")) else []
        for name in got:
            if ".kelvra-" in name:
                continue  # reported as a temporary file
            if read(os.path.join(d, out_dir, "dir", name)) != read(os.path.join(d, "dir", name)):
                problems.append("%s/dir/%s is not the member" % (out_dir, name))
        if len(got) < at_least:
            problems.append("only %d members extracted" % len(got))
        return problems
    return check


def archive_extracts(name, member, expected):
    def check(prog, d):
        out = os.path.join(d, "check")
        os.mkdir(out)
        p = subprocess.run([program(prog), "-q", os.path.join("..", name)], cwd=out, capture_output=True)
        if p.returncode != 0 or read(os.path.join(out, member)) != expected(d):
            return ["%s does not extract" % name]
        return []
    return check


def both(*checks):
    def check(prog, d):
        return [problem for c in checks for problem in c(prog, d)]
    return check


def listing(d):
    return os.listdir(d)


def only(*names):
    def check(prog, d):
        there = sorted(listing(d))
        return [] if there == sorted(names) else ["folder holds %r" % there]
    return check


def skipped_member(bad, folder_left=None):
    def check(prog, d):
        problems = []
        if read(os.path.join(d, "out", "two")) != b"second member\n" and bad != b"two":
            problems.append("the member after it is wrong")
        if folder_left is not None and os.path.lexists(os.path.join(d, "out", folder_left)):
            problems.append("folder %s made for it" % folder_left)
        return problems
    return check


# --- the table ------------------------------------------------------------
# (name, fixture, command, status, stderr pattern, check)

NO_MESSAGE = "^$"
CLOSED = r"\A%P: Cannot write to standard output: Bad file descriptor\n\Z"
FULL = r"%P: Cannot write to standard output: No space left on device\n\Z"
LONG = b"n" * 300

CASES = [
    cli_run.Theme("outputs"),
    # A reader that goes away: SIGPIPE, no message, the unfinished file removed.
    ("reader of member lines goes away while packing", folder,
     "$P -0 -T1 new.kel dir | head -n 4 > /dev/null; exit ${PIPESTATUS[0]}", 141, NO_MESSAGE,
     absent("new.kel")),
    ("reader of member lines goes away while extracting", folder_archive,
     "$P -C out a.kel | head -n 5 > /dev/null; exit ${PIPESTATUS[0]}", 141, NO_MESSAGE,
     complete_members("out")),
    ("reader of -d goes away", folder_archive,
     "$P -dc a.kel | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", 141, NO_MESSAGE, None),

    # Standard output closed or full where the run's result goes there.
    ("-c with standard output closed", small_archive, "$P -c f >&-", 1, CLOSED, None),
    ("-dc with standard output closed", small_archive, "$P -dc a.kel >&-", 1, CLOSED, None),
    ("-d of standard input with standard output closed", small_archive, "$P -d < a.kel >&-", 1, CLOSED, None),
    ("-l with standard output closed", small_archive, "$P -l a.kel >&-", 1, CLOSED, None),
    ("-l into a full disk", small_archive, "$P -l a.kel > /dev/full", 1, r"\A" + FULL, None),
    ("-q -l into a full disk", small_archive, "$P -q -l a.kel > /dev/full", 1, r"\A" + FULL, None),
    # The archive itself is whole; the lines that say so were lost.
    ("member lines into a full disk", small_archive, "rm a.kel && $P -0 a.kel f > /dev/full", 1, r"\A" + FULL,
     archive_extracts("a.kel", "f", lambda d: read(os.path.join(d, "f")))),
    ("-d of something endless that is no archive", small_archive, "timeout 20 $P -d < /dev/zero > out", 1,
     r"\A%P: Archive file \(standard input\) not in %P44 format\n\Z", None),

    # Write errors and memory: the message, status 1, nothing unfinished.
    ("member write error", folder_archive, limited(["-C", "out", "a.kel"], FSIZE=20000), 1,
     r"%P: Cannot write dir/f00: File too large; the incomplete file is removed\n", complete_members("out")),
    ("-M that is no size, under -q", small_archive, "rm a.kel && $P -q -M lots a.kel f", 1,
     r"\A%P: option -M takes a size \(bytes, or a number with K, M, G or T, or 1% to 100% of the memory\), "
     r"not 'lots' \(see --help\)\n\Z", absent("a.kel")),
    ("out of memory packing", folder, limited(["-9", "new.kel", "dir"], AS=600 << 20), 1,
     r"\A%P: Out of memory\n\Z", absent("new.kel")),

    cli_run.Theme("changed-inputs"),
    # Inputs that change while they are packed are judged by their bytes:
    # where the bytes coded are those examined the member stands (a link
    # made, a mode changed, bytes rewritten once coded: silently; bytes
    # appended: it holds the length examined, with a warning and status 1);
    # where they are not, it is left out and the rest packed, status 1.
    ("input grows while coded", large, changed_while_coded(appended), 1,
     r"\A%P: big has grown since it was examined; its first 300000 bytes are packed\n\Z",
     both(only("big", "a.kel"), holds(big=BIG))),
    ("input rewritten where coded already", large, changed_while_coded(rewritten), 0, NO_MESSAGE,
     holds(big=BIG)),
    ("hard link made while coded", large, changed_while_coded(linked), 0, NO_MESSAGE, holds(big=BIG)),
    ("mode changed while coded", large, changed_while_coded(chmodded), 0, NO_MESSAGE, holds(big=BIG)),
    ("input rewritten before coded", slow_lead_then_large, changed_while_coded(rewritten, lead=True), 1,
     r"\A%P: big has changed since it was examined; left out of the archive\n"
     r"%P: 1 file left out of the archive\n\Z", holds(lead=SLOW_LEAD)),
    ("input shortened before coded", slow_lead_then_large, changed_while_coded(shortened, lead=True), 1,
     r"\A%P: big has become shorter since it was examined; left out of the archive\n"
     r"%P: 1 file left out of the archive\n\Z", holds(lead=SLOW_LEAD)),
    cli_run.Theme("changed-parts"),
    # In a container, each part is judged as its block is coded; a part
    # whose bytes changed cannot be left out (the member's other parts are
    # in other blocks): the run fails and leaves no archive.
    ("input grows while its blocks are coded", large_after_lead, changed_while_coded(appended, True), 1,
     r"\A%P: big has grown since it was examined; its first 300000 bytes are packed\n\Z",
     holds(lead=LEAD, big=BIG)),
    ("input rewritten where its blocks are coded already", large_after_lead,
     changed_while_coded(rewritten, True), 0, NO_MESSAGE, holds(lead=LEAD, big=BIG)),
    ("part shortened before its block is coded", large_after_lead, changed_while_coded(shortened, True), 1,
     r"\A%P: Error: big has become shorter since it was examined; archive removed\n\Z", only("big", "lead")),

    cli_run.Theme("signals"),
    # Signals mid-run: the signal's status, only whole members left.
    ("SIGTERM while packing", folder, signalled(signal.SIGTERM, True), -signal.SIGTERM, NO_MESSAGE,
     only("dir")),
    ("SIGQUIT while extracting", folder_archive, signalled(signal.SIGQUIT, False), -signal.SIGQUIT, NO_MESSAGE,
     complete_members("out", at_least=2)),
    ("SIGABRT while packing", folder, signalled(signal.SIGABRT, True), -signal.SIGABRT, NO_MESSAGE,
     only("dir")),
    ("SIGINT while extracting", folder_archive, signalled(signal.SIGINT, False), -signal.SIGINT, NO_MESSAGE,
     complete_members("out", at_least=2)),

    cli_run.Theme("names-headers-modes"),
    # Member names that cannot be a file's: reported and skipped before any
    # folder is made, the rest extracted, status 1.
    ("name component over 255 bytes", renamed(b"d/" + LONG, b"two"), "$P -q -C out x.kel", 1,
     r"\A%P: d/n{300}: cannot create, skipping\.\.\. \(File name too long\)\n%P: 1 member not restored\n\Z", skipped_member(LONG, folder_left="d")),
    ("name component over 255 bytes, reported", renamed(LONG, b"two"), "$P -C out x.kel > /dev/null", 1,
     r"\A%P: n{300}: cannot create, skipping\.\.\. \(File name too long\)\n%P: 1 member not restored\n\Z",
     skipped_member(LONG)),
    ("name ending in /", renamed(b"a/b/", b"two"), "$P -C out x.kel > /dev/null", 1,
     r"\A%P: a/b/: cannot create, skipping\.\.\. \(Is a directory\)\n%P: 1 member not restored\n\Z",
     skipped_member(b"a/b/", folder_left="a")),

    # One damaged byte of the header or the check record never takes the
    # checks away: status 2 before anything is written.
] + [
    ("header: " + what, checked(damage), "$P -q -C out x.kel", 2,
     r"\A%P: Archive x.kel is damaged: " + why + r"\n\Z", only(*sorted(CHECKED), "a.kel", "x.kel"))
    for what, damage, why in (
        ("the c of -c changed", header_byte(b" -c", 2, b"C"), "its header line does not match its check record"),
        ("NUL before -c", header_byte(b" -c", 0, b"\0"), "its header line does not match its check record"),
        ("option text changed (-n)", header_byte(b" -n", 5, b"f"), "its header line does not match its check record"),
        ("-m bit flip giving set-user-ID", setuid_flip, "its header line does not match its check record"),
        ("two NULs in the header line", two_nuls, "its header line does not match its check record"),
        ("header line cut", header_cut, "its streams do not end where its check record says"),
        ("check record removed", record_removed, r"its check record is missing or damaged \(no check record\)"),
        ("check record damaged", record_damaged,
         r"its check record is missing or damaged \(check record checksum mismatch\)"),
    )
] + [
    # Without a record (the plain format), coded data that no member
    # consumes is damage in every mode.
    ("plain format, two NULs in the header line: " + mode, checked(lambda data: two_nuls(without_checks(data))),
     "$P " + mode + " x.kel", 2, r"\A%P: File is corrupted! \(coded data that no member holds\)( \(archive x\.kel\))?\n\Z",
     only(*sorted(CHECKED), "a.kel", "x.kel"))
    for mode in ("-q -C out", "-q -t", "-l > /dev/null", "-q -d")
] + [
    ("plain format (no record) still extracts", checked(without_checks), "$P -q -C out x.kel", 0, NO_MESSAGE,
     restored_exactly(*CHECKED, modes=False)),
    ("sound archive extracts with its modes", checked(lambda data: data), "$P -q -C out x.kel", 0, NO_MESSAGE,
     restored_exactly(*CHECKED)),
    # A stored set-user-ID bit is restored only when -p asks for it.
    ("set-user-ID not restored without -p", setuid_archive, "$P -q -C out s.kel", 0, NO_MESSAGE,
     mode_of("run.sh", 0o755)),
    ("set-user-ID restored with --same-permissions", setuid_archive, "$P -q --same-permissions -C out s.kel", 0,
     NO_MESSAGE, mode_of("run.sh", 0o4755)),
    # A container whose first frame's magic alone is damaged (its checksum
    # agrees with the magic put back, and a sound frame follows its block)
    # loses that block only; a stream ends at it. A file that merely starts
    # like it is no archive.
    ("first frame's magic damaged: -x", first_magic_damaged, "$P -q -C out x.kel", 2,
     r"\A%P: Archive x.kel is damaged: block 1 at byte 0: block frame with a damaged magic\n\Z",
     out_holds("out/second", lambda d: read(os.path.join(d, "second")))),
] + [
    ("first frame's magic damaged: " + cmd, first_magic_damaged, "$P " + cmd, 2,
     r"\A%P: Archive " + name + r" is damaged: block 1 at byte 0: block frame with a damaged magic\n\Z",
     out_holds("out.data", None) if "out.data" in cmd else None)
    for cmd, name in (("-d < x.kel > out.data", r"\(standard input\)"), ("-dc x.kel > out.data", "x.kel"),
                      ("-q -t x.kel", "x.kel"), ("-q -l x.kel > /dev/null", "x.kel"))
] + [
    ("no archive, though it starts like a damaged frame: " + cmd, first_magic_damaged, "$P " + cmd, 1,
     r"\A%P: Archive file " + name + r" not in %P44 format\n\Z", absent("out", "out.data"))
    for cmd, name in (("-q -x y.bin", "y.bin"), ("-d < y.bin", r"\(standard input\)"))
] + [
    # The extraction folder is the user's, whatever "./" stores; a shared
    # folder never comes back writable by all without its sticky bit.
    ("./ and sticky folders, umask 022", folder_modes_archive, "umask 022 && $P -q -C out f.kel", 0,
     NO_MESSAGE, folder_modes(0o022)),
    ("./ and sticky folders, umask 0", folder_modes_archive, "umask 0 && $P -q -C out f.kel", 0,
     NO_MESSAGE, folder_modes(0)),
    ("./ and sticky folders, -p", folder_modes_archive, "umask 022 && $P -q -p -C out f.kel", 0,
     NO_MESSAGE, folder_modes(0o022, same=True)),
]


def run_case(prog, case, d):
    name, fixture, cmd, want_status, err_pat, check = case
    fixture(prog, d)
    if isinstance(cmd, str):
        p = cli_run.shell(cmd, d, dict(os.environ, P=program(prog)))
        status, err = p.returncode, p.stderr
    else:
        status, err = cmd(prog, d)
    problems = cli_run.status_problems(status, want_status)
    t = err.decode("latin-1")
    if not re.search(err_pat.replace("%P", prog), t):
        problems.append("stderr %r does not match %r" % (t[:300], err_pat))
    problems += temporaries(d)
    if check is not None:
        problems += check(prog, d)
    return problems


cli_run.run_cases(CASES, run_case, "kelvra_reliability_")
