#!/usr/bin/env python3
"""Both programs as filters: -c packs standard input to standard output, -d
writes the members' data of an archive read from standard input, and with
no archive name a pipe gets an archive, as `tar -I` expects.

Each row runs one shell command (P is the program with -T1) in a fresh folder holding
a fixture, and checks the exit status, standard error (regular expressions,
"%P" the program name; "^$" asks for nothing at all) and what the row's own
check finds. A filter prints nothing but errors: its standard output is the
data. Rows marked `stdout_terminal` or `stdin_terminal` run with that stream
on a pseudo-terminal; rows marked `once` run for the first program only.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import pty
import re
import shutil
import stat
import subprocess
import sys
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import cli_run  # noqa: E402
from cli_run import BIN, read  # noqa: E402

TIME_A = 1000000000  # 2001-09-09 01:46:40 UTC


def write(path, data, mode=None):
    cli_run.write(path, data, mode, TIME_A)


def text(n):
    return cli_run.words_text(n, b"the ferry left the island at dawn and the gulls followed it out past the pier",
                              13, lambda i: i + 5)


def binary(n, prog):
    """n bytes of machine code and data: the front of the program itself,
    repeated when it is shorter (noise would take many times longer)."""
    code = read(os.path.join(BIN, prog))
    return (code * (n // len(code) + 1))[:n]


def pack(prog, d, name, archive, options=""):
    subprocess.run("'%s' -0 -c %s < '%s' > '%s'" % (os.path.join(BIN, prog), options, name, archive),
                   shell=True, cwd=d, check=True)


# --- fixtures: each prepares the fresh folder d for program prog ---------

def tree(prog, d):
    """A folder with a subfolder, an empty file, an executable and a link."""
    write(os.path.join(d, "tree", "sub", "notes.txt"), text(4000))
    write(os.path.join(d, "tree", "empty"), b"")
    write(os.path.join(d, "tree", "run.sh"), b"#!/bin/sh\necho run\n", mode=0o755)
    os.symlink("sub/notes.txt", os.path.join(d, "tree", "link"))


def inputs(prog, d):
    """empty, small.txt and big.bin (512 KiB of code: many times a pipe's
    buffer, so both ends of each pipe wait on each other many times)."""
    write(os.path.join(d, "empty"), b"")
    write(os.path.join(d, "small.txt"), text(3000))
    write(os.path.join(d, "big.bin"), binary(512 << 10, prog))


def small(prog, d):
    write(os.path.join(d, "small.txt"), text(3000))


def packed(prog, d):
    """small.txt and s.kel, its archive made from standard input."""
    small(prog, d)
    pack(prog, d, "small.txt", "s.kel", "--name small.txt")


def damaged(prog, d):
    """bad.kel: the archive of 60 kB of text with a byte of its coded data changed."""
    write(os.path.join(d, "t.txt"), text(60000))
    pack(prog, d, "t.txt", "t.kel")
    data = bytearray(read(os.path.join(d, "t.kel")))
    data[data.index(b"\x1a") + 1 + 200] ^= 0x20
    write(os.path.join(d, "bad.kel"), bytes(data))


def noise(prog, d):
    """noise (200 kB of code, so that its data outgrows a pipe and its coding
    outlasts the reader) and n.kel."""
    write(os.path.join(d, "noise"), binary(200 << 10, prog))
    pack(prog, d, "noise", "n.kel")


def blocks(prog, d):
    """t.txt: 60 kB of text, four blocks of 16 KiB."""
    write(os.path.join(d, "t.txt"), text(60000))


def shards(prog, d):
    """small.txt (3 kB) and t.txt (60 kB)."""
    small(prog, d)
    blocks(prog, d)


def sparse(prog, d):
    """huge: a sparse file of 2 GiB."""
    with open(os.path.join(d, "huge"), "wb") as f:
        f.truncate(2 << 30)


# --- checks after a row: a list of problems ------------------------------

def modes_and_links(d, a, b):
    problems = []
    for root, dirs, files in os.walk(os.path.join(d, a)):
        for name in dirs + files:
            path = os.path.join(root, name)
            other = os.path.join(d, b, os.path.relpath(path, os.path.join(d, a)))
            sa, sb = os.lstat(path), os.lstat(other)
            if stat.S_IMODE(sa.st_mode) != stat.S_IMODE(sb.st_mode) or stat.S_IFMT(sa.st_mode) != stat.S_IFMT(sb.st_mode):
                problems.append("mode of %s: %o, not %o" % (other, sb.st_mode, sa.st_mode))
            if stat.S_ISLNK(sa.st_mode) and os.readlink(path) != os.readlink(other):
                problems.append("link %s points elsewhere" % other)
    return problems


def same_tree(d):
    return modes_and_links(d, "tree", "out/tree")


def files_equal(*pairs):
    def check(d):
        return ["%s differs from %s" % p for p in pairs if read(os.path.join(d, p[0])) != read(os.path.join(d, p[1]))]
    return check


def nothing_written(name):
    def check(d):
        return [] if os.path.getsize(os.path.join(d, name)) == 0 else ["%s is not empty" % name]
    return check


def starts_with_a_block_frame(d):
    head = read(os.path.join(d, "a"))[:10]
    return [] if head == b"KelvraCC4B" or head[:8] == b"Kelvra4B" else ["a starts with %r" % head]


def not_the_original(d):
    out = read(os.path.join(d, "out"))
    return ["the damaged stream came out whole"] if out == read(os.path.join(d, "t.txt")) else []


# --- the table ------------------------------------------------------------
# (name, fixture, command, status, stderr patterns, check, options)

TAR_PACK = "tar -I '$P -0' -cf x.tar.kel tree"
TAR_UNPACK = "mkdir out && tar -I \"$P\" -xf x.tar.kel -C out"

CASES = [
    cli_run.Theme("round-trips"),
    # tar -I runs the program with no options (or the ones given) and -d.
    ("tar -I round trip", tree,
     TAR_PACK + " && " + TAR_UNPACK + " && diff -r tree out/tree && tar -I \"$P\" -tf x.tar.kel | grep -qx tree/link",
     0, ["^$"], same_tree, {"tar": True}),

    # Round trips through two pipes.
    ("empty input", inputs, "cat empty | $P -c | $P -d | cmp - empty", 0, ["^$"], None, {}),
    ("small text", inputs, "cat small.txt | $P -0 -c | $P -d | cmp - small.txt", 0, ["^$"], None, {}),
    # Both programs share these paths; the long one runs for the first only.
    ("512 KiB binary", inputs, "cat big.bin | $P -0 -c | $P -d | cmp - big.bin", 0, ["^$"], None, {"once": True}),
    ("no argument: a pipe gets an archive", small,
     "cat small.txt | $P > a.kel && $P -dc a.kel > out && cmp out small.txt && $P -q -C x a.kel && cmp x/- small.txt",
     0, ["^$"], None, {}),

    cli_run.Theme("archives-and-blocks"),
    # The archive of a pipe is that of the same bytes read in place; -c of a
    # file is what packing it into an archive file gives; the options work.
    ("pipe and file make the same archive", small,
     "cat small.txt | $P -1e -w7 -i3 -j9 -c --name small.txt > pipe.kel && "
     "$P -1e -w7 -i3 -j9 -c --name small.txt < small.txt > redirect.kel && "
     "$P -1e -w7 -i3 -j9 -c small.txt > out.kel && $P -q -1e -w7 -i3 -j9 file.kel small.txt && "
     "head -c 30 pipe.kel | grep -aq -- '-1e -w7 -i3 -j9 ' && "
     "mkdir x && cd x && $P -q ../pipe.kel && cmp small.txt ../small.txt",
     0, ["^$"], files_equal(("pipe.kel", "redirect.kel"), ("out.kel", "file.kel")), {}),
    # A stream beyond a block is packed block by block, the same for any
    # number of threads and whether it comes through a pipe or a redirection.
    ("a stream of several blocks", blocks,
     "$P -0 -B16K -T1 -c < t.txt > a && cat t.txt | $P -0 -B16K -T3 -c > b && cmp a b",
     0, ["^$"], starts_with_a_block_frame, {}),
    ("blocks at once lowered to the memory limit", blocks, "$P -0 -B16K -T4 -M40M -c < t.txt > a", 0,
     [r"\A%P: Packing 2 blocks at once, not 4: each takes \d+ MiB of memory, the limit is 40 MiB\n\Z"],
     starts_with_a_block_frame, {}),
    # Archives packed apart with --container (a file, a stream of one
    # block, a stream of several) and joined are one: extracted whole, with
    # its blocks in parallel.
    ("archives joined end to end", shards,
     "$P -0 --container -c small.txt > a && $P -0 --container -c --name t.txt < t.txt > b && "
     "$P -0 -B16K --container -c --name u.txt < t.txt > c && cat a b c > all.kel && "
     "mkdir x && $P -q -T2 -C x all.kel && cmp x/small.txt small.txt && cmp x/t.txt t.txt && cmp x/u.txt t.txt && "
     "$P -dc all.kel | cmp - <(cat small.txt t.txt t.txt)",
     0, ["^$"], starts_with_a_block_frame, {}),
    ("members named after the archive", packed,
     "$P -d - small.txt < s.kel | cmp - small.txt && $P -dc s.kel nothere > out", 1,
     [r"\A%P: No member nothere in archive s.kel\n\Z"], nothing_written("out"), {}),

    cli_run.Theme("failures"),
    # Failures: a damaged stream, something that is no archive, a reader
    # that goes away, a full disk, a terminal, an input beyond the format.
    # A damaged stream fails as its extraction does (status 2 for a member
    # that does not match its checksum, 1 for a coder fault).
    ("damaged stream", damaged,
     "$P -d < bad.kel > out; s=$?; mkdir x && cd x && $P -q ../bad.kel 2> /dev/null; [ $? = $s ] && exit $s", (1, 2),
     [r"\A%P: File is corrupted"], not_the_original, {}),
    ("not an archive", small, "$P -d < small.txt > out", 1,
     [r"\A%P: Archive file \(standard input\) not in %P44 format\n\Z"], nothing_written("out"), {}),
    cli_run.Theme("reader-gone-packing"),
    # A reader that goes away ends the run by SIGPIPE, quietly (128 + 13);
    # with SIGPIPE ignored from the start, the write error is reported.
    ("closed reader of -c", noise, "$P -0 -c < noise | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", 141,
     ["^$"], None, {}),
    cli_run.Theme("reader-gone-extracting"),
    ("closed reader of -d", noise, "$P -d < n.kel | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", 141,
     ["^$"], None, {}),
    cli_run.Theme("reader-gone-sigpipe-ignored"),
    ("closed reader, SIGPIPE ignored", noise,
     "trap '' PIPE; $P -d < n.kel | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", 1,
     [r"\A%P: Cannot write to standard output: Broken pipe\n\Z"], None, {}),
    cli_run.Theme("disks-and-terminals"),
    ("full disk", packed, "$P -0 -c < small.txt > /dev/full || $P -d < s.kel > /dev/full", 1,
     [r"\A(%P: Cannot write to standard output: No space left on device\n){2}\Z"], None, {}),
    ("archive to a terminal", small, "$P -c < small.txt", 1,
     [r"\A%P: An archive is not written to a terminal; redirect standard output or pipe it\n\Z"], None,
     {"stdout_terminal": True}),
    # -d follows gzip: an archive named is extracted into files; its data
    # goes to standard output with -c, or when it comes from standard input,
    # but not onto a terminal without -c.
    ("-d of an archive file extracts", packed,
     "mkdir x && cd x && $P -q -d ../s.kel > out && cmp small.txt ../small.txt && [ ! -s out ]", 0, ["^$"],
     None, {}),
    ("-d -c of an archive file", packed, "$P -d -c s.kel > out && $P -cd s.kel | cmp - out && cmp out small.txt",
     0, ["^$"], None, {}),
    ("data to a terminal", packed, "$P -d < s.kel", 1,
     [r"\A%P: Decoded data is not written to a terminal; redirect standard output, or add -c\n\Z"], None,
     {"stdout_terminal": True}),
    ("-dc to a terminal", packed, "$P -dc s.kel", 0, ["^$"], None, {"stdout_terminal": True}),
    ("archive from a terminal", small, "$P -d > out", 1,
     [r"\A%P: An archive is not read from a terminal; redirect standard input or name the archive\n\Z"],
     nothing_written("out"), {"stdin_terminal": True}),
    ("input of 2 GiB as one archive", sparse, "$P -B0 -c < huge > out", 1,
     [r"\A%P: Input too large \(2 GB or more\): standard input; nothing written\n\Z"], nothing_written("out"), {}),
    ("--name without standard input", small, "$P -c --name x small.txt > out", 1,
     [r"\A%P: Option --name is for standard input only\n\Z"], nothing_written("out"), {}),
]


def run(cmd, d, env, opts):
    """Runs cmd under bash; standard output or input on a raw pseudo-terminal
    when the row asks. Returns status and standard error."""
    if not (opts.get("stdout_terminal") or opts.get("stdin_terminal")):
        p = cli_run.shell(cmd, d, env, timeout=600)
        return p.returncode, p.stderr + p.stdout
    master, slave = pty.openpty()
    tty.setraw(slave)
    streams = {"stdout": slave} if opts.get("stdout_terminal") else {"stdin": slave, "stdout": subprocess.PIPE}
    p = subprocess.Popen(["bash", "-c", cmd], cwd=d, env=env, stderr=subprocess.PIPE,
                         **dict({"stdin": subprocess.DEVNULL}, **streams))
    os.close(slave)
    err = p.stderr.read()
    p.wait(timeout=120)
    os.close(master)
    return p.returncode, err


def run_case(prog, case, d):
    name, fixture, cmd, want_status, err_pats, check, opts = case
    if opts.get("once") and prog != cli_run.PROGRAMS[0]:
        raise cli_run.Skip("run by the first program only")
    if opts.get("tar") and shutil.which("tar") is None:
        raise cli_run.Skip("no tar")
    fixture(prog, d)
    # One thread unless a row gives -T (a later -T wins): the
    # archive is the same for any number, and tests run side by side.
    env = dict(os.environ, P=os.path.join(BIN, prog) + " -T1", PATH=BIN + ":" + os.environ["PATH"])
    status, err = run(cmd, d, env, opts)
    problems = cli_run.status_problems(status, want_status)
    t = err.decode("latin-1")
    for pat in err_pats:
        pat = pat.replace("%P", prog)
        if not re.search(pat, t):
            problems.append("stderr lacks %r" % pat)
    if check is not None:
        problems += check(d)
    if problems:
        problems.append("stderr: %r" % t[:400])
    return problems


if __name__ == "__main__":
    cli_run.run_cases(CASES, run_case, "kelvra_pipes_")
