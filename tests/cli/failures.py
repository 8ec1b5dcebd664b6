#!/usr/bin/env python3
"""Exit status and message of every failure the programs report, both builds.

Each case prepares a fresh folder, runs one command there and checks the
status, a piece of the output (standard output and error together; every
line on standard error must start with the program's name), and what is
(not) left on disk.
"""
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402
import cli_run  # noqa: E402
from cli_run import BIN, read, write  # noqa: E402

MAGIC = {"KelvraCC": b"KelvraCC44", "Kelvra": b"Kelvra44"}


def run(prog, args, cwd, stdin=b"", timeout=300, limit_file_size=None, bin_dir=BIN):
    def limits():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    p = subprocess.run([os.path.join(bin_dir, prog)] + args, cwd=cwd, input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       preexec_fn=limits)
    # Errors and warnings go to standard error, every line after the
    # program's name; the rest to standard output.
    for line in p.stderr.splitlines():
        check(line.startswith(prog.encode() + b": "), "stderr line %r" % line)
    return p.returncode, p.stdout + p.stderr


def run_on_terminal(prog, args, cwd):
    """Runs prog with standard output on a pseudo-terminal (raw, so that
    the bytes arrive as written): without an archive name a terminal gets
    the usage, a pipe an archive of standard input."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    p = subprocess.Popen([os.path.join(BIN, prog)] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    out = cli_run.read_terminal(master)
    err = p.stderr.read()
    p.wait(timeout=60)
    os.close(master)
    return p.returncode, out + err


def pack(prog, d, archive, names, opts=("-0",)):
    status, out = run(prog, list(opts) + [archive] + names, d)
    assert status == 0, out
    return os.path.join(d, archive)


def text(n):
    return cli_run.words_text(n, b"the quiet river runs past old stone walls and green fields",
                              9, lambda i: i * 7 + 3 if i < 1000 else 1)


# --- cases: each returns (status, output) and may add its own checks -------

def no_argument(prog, d):
    status, out = run_on_terminal(prog, [], d)
    check(out.endswith(b'use "-Ne" (e.g., -5e) if you think x86 code can be present in your data.\n'),
          "usage text's last line")
    check(out.startswith(prog.encode() + b" (Tamo+Dictionary) v4.4 file compressor/archiver"
                         b" (based on Dravik 4.1)\n\nTo compress:         " + prog.encode() + b" -5 archive"),
          "usage first lines")
    # The memory of every level, as --help gives it.
    shown = subprocess.run([os.path.join(BIN, prog), "--help"], stdout=subprocess.PIPE).stdout
    rows = lambda text: re.findall(rb"(?m)^ +-(\d) .*?(\d+) MiB$", text)
    check(len(rows(out)) == 10 and rows(out) == rows(shown), "memory table of the usage and of --help")
    check(b"\n -5 (default)" in out and b"\n-wX changes" in out, "memory table rows")
    return status, out


def only_options(prog, d):
    return run_on_terminal(prog, ["-5", "/w3"], d)


def archive_exists(prog, d):
    write(os.path.join(d, "a.kel"), b"keep me")
    write(os.path.join(d, "f"), b"data")
    result = run(prog, ["a.kel", "f"], d)
    check(read(os.path.join(d, "a.kel")) == b"keep me", "existing archive untouched")
    return result


def wrong_magic(prog, d):
    other = "Kelvra" if prog == "KelvraCC" else "KelvraCC"
    write(os.path.join(d, "f"), b"hello")
    pack(other, d, "other.kel", ["f"])
    return run(prog, ["other.kel"], d)


def not_an_archive(prog, d):
    write(os.path.join(d, "x"), b"ab")
    return run(prog, ["x"], d)


def no_input(prog, d):
    result = run(prog, ["a.kel", "missing1", "missing2"], d)
    check(not os.path.exists(os.path.join(d, "a.kel")), "no archive created")
    return result


def input_too_large(prog, d):
    """A member of 2 GB or more as one archive (-B0); in blocks it is packed."""
    with open(os.path.join(d, "big"), "wb") as f:
        f.truncate(2 ** 31)
    result = run(prog, ["-B0", "a.kel", "big"], d)
    check(b"big" in result[1].split(b"skipping")[-1], "message names the file")
    check(not os.path.exists(os.path.join(d, "a.kel")), "no archive created")
    return result


def cannot_create_archive(prog, d):
    write(os.path.join(d, "f"), b"data")
    return run(prog, ["no_such_dir/a.kel", "f"], d)


def archive_name_is_dangling_link(prog, d):
    write(os.path.join(d, "f"), b"data")
    os.symlink(os.path.join(d, "target"), os.path.join(d, "a.kel"))
    result = run(prog, ["a.kel", "f"], d)
    check(not os.path.exists(os.path.join(d, "target")), "link not followed")
    return result


def missing_dictionary(prog, d):
    lone = os.path.join(d, "bin")
    os.mkdir(lone)
    shutil.copy(os.path.join(BIN, prog), lone)
    write(os.path.join(d, "f"), b"data")
    result = run(prog, ["a.kel", "f"], d, bin_dir=lone)
    check(not os.path.exists(os.path.join(d, "a.kel")), "no archive left behind")
    # Both places looked in are named: beside the program, then the
    # installed prefix's share folder.
    here = os.path.realpath(lone).encode()
    check(b"Can't open dictionary %s/kelvra.dic: No such file or directory "
          b"(also looked for %s/../share/kelvra/kelvra.dic)\n" % (here, here) in result[1],
          "the message names both places")
    return result


def member_exists(prog, d):
    write(os.path.join(d, "a"), b"first member")
    write(os.path.join(d, "b"), b"second member")
    pack(prog, d, "x.kel", ["a", "b"])
    out_dir = os.path.join(d, "out")
    write(os.path.join(out_dir, "b"), b"mine")
    result = run(prog, ["../x.kel"], out_dir)
    check(read(os.path.join(out_dir, "a")) == b"first member", "earlier member extracted")
    check(read(os.path.join(out_dir, "b")) == b"mine", "existing file untouched")
    return result


def member_is_symlink(prog, d):
    write(os.path.join(d, "a"), b"member")
    pack(prog, d, "x.kel", ["a"])
    out_dir = os.path.join(d, "out")
    os.mkdir(out_dir)
    write(os.path.join(d, "victim"), b"victim")
    os.symlink(os.path.join(d, "victim"), os.path.join(out_dir, "a"))
    result = run(prog, ["../x.kel"], out_dir)
    check(read(os.path.join(d, "victim")) == b"victim", "link target untouched")
    return result


def member_cannot_be_created(prog, d):
    """A file where a member's folder should be: the member is reported, the
    run goes on and ends with status 1 and the count."""
    write(os.path.join(d, "sub", "a"), b"in a folder")
    write(os.path.join(d, "b"), text(3000))
    pack(prog, d, "x.kel", ["sub/a", "b"], opts=("-0",))
    out_dir = os.path.join(d, "out")
    write(os.path.join(out_dir, "sub"), b"a file, not a folder")
    result = run(prog, ["../x.kel"], out_dir)
    check(read(os.path.join(out_dir, "sub")) == b"a file, not a folder", "file in the way changed")
    check(read(os.path.join(out_dir, "b")) == text(3000), "next member still right")
    check(b"1 member not restored\n" in result[1], "no count of the members not restored")
    return result


def renamed_members(path, names):
    """The archive at path with members renamed ({old: new}), as a writer of
    the plain format could have named them (no checks in the header)."""
    data = without_checks(read(path))
    for old, new in names.items():
        data = data.replace(b"\t" + old + b"\r\n", b"\t" + new + b"\r\n", 1)
    write(path, data)


def member_with_parent_component(prog, d):
    """An archive made elsewhere may hold a member named ../up: it is
    decoded but not written."""
    work = os.path.join(d, "w", "inner")
    write(os.path.join(work, "up"), b"from above")
    write(os.path.join(work, "b"), b"after it")
    renamed_members(pack(prog, work, "x.kel", ["up", "b"]), {b"up": b"../up"})
    os.remove(os.path.join(work, "up"))
    out_dir = os.path.join(d, "out", "inner")
    os.makedirs(out_dir)
    result = run(prog, [os.path.join(work, "x.kel")], out_dir)
    check(not os.path.exists(os.path.join(d, "out", "up")), "nothing written outside")
    check(read(os.path.join(out_dir, "b")) == b"after it", "next member still right")
    return result


def absolute_member_names(prog, d):
    """Packing stores an absolute name without its leading '/'; extraction
    of an archive that holds such names (made elsewhere) removes them too."""
    src = os.path.join(d, "src", "abs")
    write(src, b"absolute")
    write(os.path.join(d, "src", "rel"), b"relative")
    status, out = run(prog, ["-0", "x.kel", src, os.path.join(d, "src", "rel"), "src/rel"], d)
    check(status == 0 and out.count(b"Removing leading '/' from member names\n") == 1, "said once at packing")
    listed = run(prog, ["-l", "x.kel"], d)[1]
    check(re.search(rb"(?m)  " + re.escape(src.lstrip("/").encode()) + rb"$", listed), "stored without '/'")
    pack(prog, os.path.join(d, "src"), "y.kel", ["abs", "rel"])
    renamed_members(os.path.join(d, "src", "y.kel"), {b"abs": b"/x/abs", b"rel": b"//rel"})
    out1 = os.path.join(d, "out1")
    os.mkdir(out1)
    status, out = run(prog, ["../src/y.kel"], out1)
    check(out.count(b"Removing leading '/' from member names\n") == 1, "said once")
    check(read(os.path.join(out1, "rel")) == b"relative", "next member right")
    check(read(src) == b"absolute", "absolute path untouched")
    check(read(os.path.join(out1, "x", "abs")) == b"absolute", "extracted under the current folder")
    return status, out


def member_shrinks(prog, d, remove=False, grow=False, rewrite=False):
    write(os.path.join(d, "first"), text(150000))
    write(os.path.join(d, "second"), text(5000))
    p = subprocess.Popen([os.path.join(BIN, prog), "-0", "a.kel", "first", "second"], cwd=d,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = cli_run.read_until(p.stdout, b"->")
    if remove:
        os.remove(os.path.join(d, "second"))
    elif grow:
        with open(os.path.join(d, "second"), "ab") as f:
            f.write(b"appended later")
    elif rewrite:
        with open(os.path.join(d, "second"), "r+b") as f:
            f.write(b"Rewritten")
    else:
        with open(os.path.join(d, "second"), "r+b") as f:
            f.truncate(100)
    out += p.stdout.read()
    status = p.wait(timeout=300)
    # Judged by its bytes: grown, second holds the 5000 bytes examined;
    # otherwise it is left out and the archive holds first alone.
    want = {"first": text(150000)}
    if grow:
        want["second"] = text(5000)
    check_archive_holds(prog, d, want)
    return status, out


def check_archive_holds(prog, d, want):
    out_dir = os.path.join(d, "check")
    os.mkdir(out_dir)
    p = subprocess.run([os.path.join(BIN, prog), "-q", "../a.kel"], cwd=out_dir, capture_output=True)
    check(p.returncode == 0, "a.kel does not extract")
    check(sorted(os.listdir(out_dir)) == sorted(want), "a.kel holds %r" % sorted(os.listdir(out_dir)))
    for name, data in want.items():
        path = os.path.join(out_dir, name)
        check(not os.path.isfile(path) or read(path) == data, "%s is not as examined" % name)


def member_grows(prog, d):
    return member_shrinks(prog, d, grow=True)


def member_rewritten(prog, d):
    return member_shrinks(prog, d, rewrite=True)


def member_vanishes(prog, d):
    return member_shrinks(prog, d, remove=True)


def disk_full(prog, d):
    write(os.path.join(d, "f"), os.urandom(200000))
    result = run(prog, ["-0", "a.kel", "f"], d, limit_file_size=50000)
    check(not os.path.exists(os.path.join(d, "a.kel")), "unfinished archive removed")
    return result


def check_damaged_outcome(status, out, out_dir, name, length):
    """A damaged archive either extracts the member at its listed length with
    status 0 (the format cannot always tell), or fails with a corruption or
    damage message and leaves no file of the member behind."""
    path = os.path.join(out_dir, name)
    if status == 0:
        check(os.path.exists(path) and os.path.getsize(path) == length,
              "status 0 but %s is not %d bytes" % (name, length))
    elif status in (1, 2):
        check(b"corrupted" in out or b"damaged" in out, "failure without a damage message")
        check(not os.path.exists(path), "failed run left %s behind" % name)
    else:
        check(False, "status %r (a crash or a hang)" % status)


def damaged_archive(mutate):
    """An archive of one member, rewritten by mutate(bytes) -> bytes."""
    def case(prog, d):
        write(os.path.join(d, "f"), text(4000))
        data = read(pack(prog, d, "x.kel", ["f"]))
        write(os.path.join(d, "bad.kel"), mutate(data))
        out_dir = os.path.join(d, "out")
        os.mkdir(out_dir)
        return run(prog, ["../bad.kel"], out_dir, timeout=120)
    return case


def truncated_archive(prog, d):
    """Half an archive: whatever comes out, the run ends by itself, and a
    failure leaves no member file behind."""
    status, out = damaged_archive(lambda data: data[:len(data) // 2])(prog, d)
    check_damaged_outcome(status, out, os.path.join(d, "out"), "f", 4000)
    return status, out


def without_checks(data):
    """The archive as a writer of the plain format would have made it: the
    header line without this build's options, no check record."""
    return archive_record.plain_format(data)


def plain(mutate):
    """mutate applied to the archive as the plain format has it."""
    return lambda data: mutate(without_checks(data))


def sealed(mutate):
    """mutate applied to the header, and the check record made to agree, as
    though a writer had written the header so: what the header's own checks
    make of it."""
    return lambda data: archive_record.reseal(mutate(data))


def with_length(value):
    def mutate(data):
        lines = without_checks(data).split(b"\r\n", 2)
        return lines[0] + b"\r\n" + value + b"\tf\r\n" + lines[2]
    return mutate


def header_field(option, at, value):
    """Replaces the character `at` places into a header check option."""
    def mutate(data):
        i = data.index(option) + len(option) + at
        return data[:i] + value + data[i + 1:]
    return mutate


def flip_list_byte(data):
    i = data.index(b"\r\n") + 2   # the first digit of the first length
    return data[:i] + (b"5" if data[i:i + 1] != b"5" else b"6") + data[i + 1:]


def member_crc_mismatch(prog, d):
    """A member whose bytes do not match their checksum is reported by name
    and removed; the run ends with status 2."""
    bad = header_field(b" -c", 8, b"0")  # first digit of the member's CRC
    def mutate(data):
        out = bad(data)
        return archive_record.reseal(out if out != data else header_field(b" -c", 8, b"1")(data))
    status, out = damaged_archive(mutate)(prog, d)
    check(not os.path.exists(os.path.join(d, "out", "f")), "member with a wrong CRC left behind")
    return status, out


def other_word_list(prog, d):
    """An archive made with another word list is refused before anything is
    written."""
    def mutate(data):
        i = data.index(b" -d") + 3
        digit = b"0" if data[i:i + 1] != b"0" else b"1"
        return archive_record.reseal(data[:i] + digit + data[i + 1:])
    status, out = damaged_archive(mutate)(prog, d)
    check(os.listdir(os.path.join(d, "out")) == [], "something was written")
    return status, out


def side_length(value):
    return lambda data: data[:-4] + value.to_bytes(4, "little")


def x86_damaged(prog, d):
    """Damaged bytes in the coded data of x86-filtered members: whatever comes
    out, the run ends by itself, without a crash."""
    import random
    rng = random.Random(3)
    b = bytearray(rng.randrange(256) for _ in range(3000))
    for at in range(40, 2900, 11):
        b[at] = 0xE8
    write(os.path.join(d, "code"), bytes(b))
    data = read(pack(prog, d, "x.kel", ["code"], opts=("-0e",)))
    start = data.index(b"\x1a") + 1
    statuses = set()
    for i in range(6):
        bad = bytearray(data)
        for _ in range(3):
            bad[rng.randrange(start, len(bad) - 4)] ^= 1 << rng.randrange(8)
        out_dir = os.path.join(d, "out%d" % i)
        os.mkdir(out_dir)
        write(os.path.join(d, "bad%d.kel" % i), bytes(bad))
        status, out = run(prog, ["../bad%d.kel" % i], out_dir, timeout=120)
        check_damaged_outcome(status, out, out_dir, "code", 3000)
        statuses.add(status)
    return (0 if statuses <= {0, 1, 2} else 99), b"statuses " + repr(sorted(statuses)).encode()


def member_through_link(prog, d):
    """A member whose folder part is a symbolic link out of the extraction
    folder is not written through it."""
    write(os.path.join(d, "src", "lnk", "escaped"), b"outside?")
    write(os.path.join(d, "src", "after"), b"after it")
    pack(prog, os.path.join(d, "src"), "../x.kel", ["lnk/escaped", "after"])
    out_dir = os.path.join(d, "out")
    outside = os.path.join(d, "outside")
    os.mkdir(out_dir)
    os.mkdir(outside)
    os.symlink(outside, os.path.join(out_dir, "lnk"))
    result = run(prog, ["../x.kel"], out_dir)
    check(os.listdir(outside) == [], "written through the link")
    check(read(os.path.join(out_dir, "after")) == b"after it", "next member still right")
    return result


def fifo_input(prog, d):
    """A FIFO among the inputs is refused at once, not waited on; the archive
    holds the rest, and the status says something was left out."""
    write(os.path.join(d, "f"), text(300))
    os.mkfifo(os.path.join(d, "pipe"))
    result = run(prog, ["-0", "a.kel", "pipe", "f"], d, timeout=60)
    check(os.path.exists(os.path.join(d, "a.kel")), "no archive of the rest")
    return result


def closed_stdout(prog, d):
    """With standard output closed the archive does not take its place; the
    member lines that cannot be written there fail the run, as on a full
    disk (with -q there are none)."""
    write(os.path.join(d, "f"), text(3000))
    def closed(args):
        return subprocess.run([os.path.join(BIN, prog)] + args, cwd=d, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1), timeout=120)
    p = closed(["-0", "a.kel", "f"])
    data = read(os.path.join(d, "a.kel"))
    check(data.startswith(MAGIC[prog]), "archive does not start with the magic")
    out_dir = os.path.join(d, "out")
    os.mkdir(out_dir)
    status, out = run(prog, ["../a.kel"], out_dir)
    check(status == 0 and read(os.path.join(out_dir, "f")) == text(3000), "archive does not extract")
    check(closed(["-q", "-0", "q.kel", "f"]).returncode == 0, "-q with standard output closed fails")
    return p.returncode, p.stderr + out


def memory_limit(prog, d):
    """A level whose tables exceed -M stops before taking them, in both runs."""
    write(os.path.join(d, "f"), text(300))
    status, out = run(prog, ["-9", "-M", "64M", "a.kel", "f"], d)
    check(not os.path.exists(os.path.join(d, "a.kel")), "archive written over the limit")
    pack(prog, d, "b.kel", ["f"], opts=("-5",))
    out_dir = os.path.join(d, "out")
    os.mkdir(out_dir)
    status2, out2 = run(prog, ["--memory-limit=64M", "../b.kel"], out_dir)
    check(status2 == 1 and b"more than the limit of 64 MiB" in out2, "extraction over the limit")
    check(os.listdir(out_dir) == [], "extraction over the limit wrote something")
    return status, out


def interrupted(compressing, sig):
    """A signal mid-run leaves nothing but the inputs and the completed
    members, and ends the process by that signal."""
    def case(prog, d):
        write(os.path.join(d, "small"), text(2000))
        write(os.path.join(d, "large"), text(400000))
        out_dir = os.path.join(d, "out")
        os.mkdir(out_dir)
        if compressing:
            args, cwd = ["-3", "a.kel", "small", "large"], d
        else:
            pack(prog, d, "a.kel", ["small", "large"], opts=("-3",))
            args, cwd = ["../a.kel"], out_dir
        p = subprocess.Popen([os.path.join(BIN, prog)] + args, cwd=cwd,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = b""
        while b"large" not in out:  # the large member has begun
            chunk = p.stdout.read1(4096)
            if not chunk:
                break
            out += chunk
        time.sleep(0.3)
        p.send_signal(sig)
        out += p.stdout.read()
        status = p.wait(timeout=120)
        if compressing:
            check(sorted(os.listdir(d)) == ["large", "out", "small"], "left %r" % os.listdir(d))
        else:
            check(sorted(os.listdir(out_dir)) == ["small"], "left %r" % os.listdir(out_dir))
            check(read(os.path.join(out_dir, "small")) == text(2000), "completed member wrong")
        return status, out
    return case


def force_replaces(prog, d):
    """--force extracts over existing files; without it the run stops."""
    write(os.path.join(d, "f"), text(500))
    pack(prog, d, "a.kel", ["f"])
    out_dir = os.path.join(d, "out")
    write(os.path.join(out_dir, "f"), b"old")
    status, out = run(prog, ["--force", "../a.kel"], out_dir)
    check(read(os.path.join(out_dir, "f")) == text(500), "not replaced")
    check(sorted(os.listdir(out_dir)) == ["f"], "left %r" % os.listdir(out_dir))
    return status, out


# name, function, expected status, expected piece of output ("%s" = program name)
CASES = [
    cli_run.Theme("usage-and-archives"),
    ("no argument", no_argument, 1, b"To view contents:    more < archive"),
    ("only options", only_options, 1, b"To compress:"),
    ("archive exists and names given", archive_exists, 1, b"File a.kel already exists\n"),
    ("archive of the other build", wrong_magic, 1,
     b"Archive file other.kel not in %(magic)s format: other.kel was made by %(other)s; use %(other)s to read it\n"),
    ("file that is no archive", not_an_archive, 1, b"Archive file x not in %(magic)s format\n"),
    ("no input found", no_input, 1, b"No files to compress, no archive created.\n"),
    ("input of 2 GB as one archive", input_too_large, 1, b"File too large (2 GB or more), skipping: big\n"),
    ("archive cannot be created", cannot_create_archive, 1, b"Cannot create archive no_such_dir/a.kel: No such file or directory\n"),
    ("archive name is a dangling link", archive_name_is_dangling_link, 1, b"Cannot create archive a.kel: File exists\n"),
    ("dictionary missing", missing_dictionary, 1, b"Can't open dictionary "),
    cli_run.Theme("members"),
    ("member file exists", member_exists, 1, b"Error: File b already exists (member b of archive ../x.kel; -f replaces)\n"),
    ("member name is a link", member_is_symlink, 1, b"Error: File a already exists (member a of archive ../x.kel; -f replaces)\n"),
    ("member cannot be created", member_cannot_be_created, 1,
     b"sub/a: cannot create, skipping... (Not a directory)\n"),
    ("member name with ..", member_with_parent_component, 1, b"../up: name has a '..' component, skipping...\n"),
    ("absolute member names", absolute_member_names, 0, b"Removing leading '/' from member names\n"),
    ("extract with --force", force_replaces, 0, b"extracted\n"),
    cli_run.Theme("changed-inputs"),
    ("member shorter than examined", member_shrinks, 1,
     b"second has become shorter since it was examined; left out of the archive\n"),
    ("member longer than examined", member_grows, 1,
     b"second has grown since it was examined; its first 5000 bytes are packed\n"),
    ("member rewritten after examined", member_rewritten, 1,
     b"second has changed since it was examined; left out of the archive\n"),
    ("member no longer there", member_vanishes, 1, b"second can no longer be opened since it was examined; left out"),
    ("archive write error", disk_full, 1, b"Cannot write archive a.kel: File too large; archive removed\n"),
    cli_run.Theme("damaged-archives"),
    ("member length negative", damaged_archive(with_length(b"-5")), 1, b"Archive ../bad.kel is malformed: member f has the impossible length -5\n"),
    ("member length huge", damaged_archive(with_length(b"99999999999")), 1, b"impossible length 99999999999\n"),
    ("member length beyond the data", damaged_archive(with_length(b"2147483647")), 1,
     b"far more than the coded data can hold\n"),
    ("member length larger than its data", damaged_archive(with_length(b"900000")), 2,
     b"File is corrupted! (member f of archive ../bad.kel)\n"),
    ("member length not decimal", damaged_archive(with_length(b"abc")), 1,
     b"member line 1 is not a length and a name\n"),
    ("member length with a sign", damaged_archive(with_length(b"+4000")), 1,
     b"member line 1 is not a length and a name\n"),
    ("member list against its checksum", damaged_archive(sealed(flip_list_byte)), 2,
     b"the member list does not match its checksum\n"),
    ("member against its checksum", member_crc_mismatch, 2, b"File is corrupted! (CRC) (member f of archive ../bad.kel)\n"),
    ("archive of another word list", other_word_list, 1, b"was made with another word list\n"),
    ("modes and times cut short", damaged_archive(sealed(header_field(b" -m", 5, b"g"))), 1,
     b"its modes and times do not match the member list\n"),
    ("header line without a level", damaged_archive(sealed(lambda data: re.sub(rb" -[0-9]", b" -x", data, count=1))), 1,
     b"the header line names no level\n"),
    ("archive without checks still extracts", damaged_archive(without_checks), 0, b"extracted\n"),
    cli_run.Theme("links-outputs-memory"),
    ("member through a symbolic link", member_through_link, 1,
     b"lnk/escaped: name passes through a symbolic link, skipping...\n"),
    # Reported and left out with status 0, as tar does with what an archive
    # of files cannot hold.
    ("input that is a FIFO", fifo_input, 0, b"Not a regular file, skipping: pipe\n"),
    ("standard output closed", closed_stdout, 1, b"Cannot write to standard output: Bad file descriptor\n"),
    ("memory limit", memory_limit, 1, b"Level 9 needs "),
    cli_run.Theme("signals"),
    ("SIGTERM while compressing", interrupted(True, signal.SIGTERM), -signal.SIGTERM, b"large"),
    ("SIGINT while compressing", interrupted(True, signal.SIGINT), -signal.SIGINT, b"large"),
    ("SIGHUP while extracting", interrupted(False, signal.SIGHUP), -signal.SIGHUP, b"large"),
    ("SIGTERM while extracting", interrupted(False, signal.SIGTERM), -signal.SIGTERM, b"large"),
    cli_run.Theme("damaged-streams"),
    ("header without terminator", damaged_archive(plain(lambda data: data[:data.index(b"\x1a")])), 1,
     b"member list runs into the end of the file\n"),
    ("side length points before the file", damaged_archive(plain(lambda data: side_length(len(data) - 2)(data))), 1,
     b"side-stream length points before the file\n"),
    ("side length too short", damaged_archive(plain(side_length(3))), 1, b"File is corrupted! (RangeCoder) (archive ../bad.kel)\n"),
    ("side length beyond the file", damaged_archive(plain(side_length(0xFFFFFFF0))), 0, b"extracted\n"),
    # Where the format cannot tell, wrong bytes or a corruption message, never a crash.
    ("truncated archive", truncated_archive, (0, 1, 2), b""),
    ("damaged x86 members", x86_damaged, 0, b"statuses"),
]

current = []


def check(ok, what):
    if not ok:
        current.append(what)


def run_case(prog, case, d):
    name, fn, want_status, want_text = case
    current.clear()
    status, out = fn(prog, d)
    want = want_text % {b"magic": MAGIC[prog], b"other": cli_run.other(prog).encode()}
    problems = current + cli_run.status_problems(status, want_status)
    if want not in out:
        problems.append("output lacks %r" % want)
    if problems:
        problems.append("--- output\n%s" % out.decode("latin-1")[-600:])
    return problems


cli_run.run_cases(CASES, run_case, "kelvra_fail_")
