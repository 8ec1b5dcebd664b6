#!/usr/bin/env python3
"""The command line as users and scripts see it, both programs.

Each row runs one shell command (P is the program) in a fresh folder holding
a small fixture, and checks the exit status, what standard output and
standard error hold (regular expressions that must or must not match), and
which files are there afterwards. No output of any row may hold a backspace:
they all go to pipes, and the progress display is for terminals only (the
rows marked `terminal` run with standard error, or input, on one; an
archive's own bytes printed by the README row are data).

Arguments: bin-dir, source-dir, corpus-dir (the corpus is not used)."""

import os
import pty
import re
import subprocess
import sys
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402
import cli_run  # noqa: E402
from cli_run import BIN, PROGRAMS, SRC  # noqa: E402

TIME_A = 1000000000      # 2001-09-09 01:46:40 UTC
TIME_RUN = 1234567890    # 2009-02-13 23:31:30 UTC


def write(path, data, mode=None, mtime=TIME_A):
    cli_run.write(path, data, mode, mtime)


def text(n):
    return cli_run.words_text(n, b"the harbour was quiet that morning while the boats rocked at their moorings",
                              11, lambda i: i + 7)


# --- fixtures: each prepares the fresh folder d for program prog ---------

def tree(prog, d):
    """A folder with a subfolder, an empty file, a name with spaces, an
    executable and a symbolic link."""
    t = os.path.join(d, "tree")
    write(os.path.join(t, "a"), b"hello\n")
    write(os.path.join(t, "sub", "e mpty"), b"")
    write(os.path.join(t, "with space.txt"), text(3000))
    write(os.path.join(t, "run.sh"), b"#!/bin/sh\necho run\n", mode=0o755, mtime=TIME_RUN)
    os.symlink("a", os.path.join(t, "link"))


def packed(prog, d):
    """The tree and t.kel, the tree packed at -0."""
    tree(prog, d)
    p = subprocess.run([os.path.join(BIN, prog), "-0", "t.kel", "tree"], cwd=d,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert p.returncode == 0, p.stdout


def damaged(prog, d):
    """t.kel with one byte of its coded data changed."""
    packed(prog, d)
    path = os.path.join(d, "t.kel")
    data = bytearray(open(path, "rb").read())
    at = data.index(b"\x1a") + 1 + 40
    data[at] ^= 0x10
    open(path, "wb").write(bytes(data))


def without_attributes(prog, d):
    """t.kel as a writer without the -m option would have made it."""
    packed(prog, d)
    path = os.path.join(d, "t.kel")
    data = open(path, "rb").read()
    end = data.index(b"\r\n")
    open(path, "wb").write(archive_record.reseal(re.sub(rb" -m[0-9a-f]+| -n[0-9a-f]+", b"", data[:end]) + data[end:]))


def large(prog, d):
    write(os.path.join(d, "big.txt"), text(100000))


def nothing(prog, d):
    pass


# --- checks of the files after a run (None when right) ---------------------

def same_tree(extracted):
    """extracted/ holds the tree, its link as a link, with the same bytes,
    modes and modification times."""
    def check(d):
        out = subprocess.run(["diff", "-r", "tree", extracted], cwd=d,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if out.returncode != 0:
            return "diff -r: " + out.stdout.decode()
        link = os.path.join(d, extracted, "link")
        if not os.path.islink(link) or os.readlink(link) != "a":
            return "the link was not extracted as a link to a"
        for name in ("a", "sub/e mpty", "with space.txt", "run.sh"):
            a = os.stat(os.path.join(d, "tree", name))
            b = os.stat(os.path.join(d, extracted, name))
            if (a.st_mode, int(a.st_mtime)) != (b.st_mode, int(b.st_mtime)):
                return "%s: mode %o time %d, extracted %o %d" % (
                    name, a.st_mode, a.st_mtime, b.st_mode, b.st_mtime)
        return None
    return check


def mode_of(path, want):
    def check(d):
        got = os.stat(os.path.join(d, path)).st_mode & 0o7777
        return None if got == want else "%s has mode %o, not %o" % (path, got, want)
    return check


def header_has(pattern):
    def check(d):
        line = open(os.path.join(d, "s.kel"), "rb").read().split(b"\r\n")[0]
        return None if re.search(pattern, line) else "header %r" % line
    return check


def readme_examples():
    """The shell blocks of README.md's "Using the programs" section (up to
    the next section), one after another."""
    readme = open(os.path.join(SRC, "README.md")).read()
    start = readme.index("## Using the programs")
    section = readme[start:readme.index("\n## ", start)]
    return "".join(re.findall(r"```sh\n(.*?)```", section, re.S))


def readme_results(d):
    """The README's runs left what they say: the archive packed anew holds
    the edited chapter, the pipe's data came back whole."""
    p = subprocess.run([os.path.join(BIN, "KelvraCC"), "-dc", "notes.kel", "notes/chapter1.txt"], cwd=d,
                       stdout=subprocess.PIPE)
    if p.stdout != open(os.path.join(d, "notes", "chapter1.txt"), "rb").read():
        return "notes.kel does not hold the edited chapter: %r" % p.stdout
    if open(os.path.join(d, "back.txt"), "rb").read() != open(os.path.join(d, "notes.txt"), "rb").read():
        return "back.txt is not notes.txt"
    return None


def version():
    cmake = open(os.path.join(SRC, "CMakeLists.txt")).read()
    return re.search(r"project\(Kelvra VERSION ([0-9.]+)", cmake).group(1)


# The largest resident size of a -0 and a -3 run against the rows of --help.
MEMORY_CHECK = r"""
for level in 0 3; do
  rss=$(python3 -c 'import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
print(os.wait4(p.pid, 0)[2].ru_maxrss // 1024)' "$P" -$level s$level.kel tree/a)
  shown=$("$P" --help | awk -v l="-$level" '$1 == l && $NF == "MiB" { print $(NF-1) }')
  awk -v rss="$rss" -v shown="$shown" 'BEGIN {
    d = rss - shown; if (d < 0) d = -d
    print (d <= shown * 0.15) ? "agrees" : "differs: " rss " MiB taken, " shown " MiB shown" }'
done
"""

# --- the table ------------------------------------------------------------
# (name, fixture, command, status, stdout patterns, stderr patterns,
#  files present after, files absent after, extra check, options)
# A pattern starting with "!" must not match; "^$" asks for nothing at all.
# "%P" in a pattern is the program name. Statuses may be a tuple.

CASES = [
    # Help and version.
    ("--help", nothing, "$P --help", 0,
     [r"^Usage: %P ", r"-x, --extract", r"-l, --list", r"-t, --test", r"-C, --directory DIR",
      r"-f, --force", r"-q, --quiet", r"-h, --help", r"-V, --version", r"-M, --memory-limit",
      r"-Ne \(e.g. -5e\)", r"-wN", r"-iN, -jN", r"(?s)-0 \(fastest\) +\d+ MiB\n.*  -9 +\d+ MiB\n",
      r"\nExamples:\n", r"\n\Z", r"Exit status"], ["^$"], [], [], None, {}),
    ("-h is --help", nothing, "$P -h | cmp - <($P --help) && echo same", 0, [r"\Asame\n\Z"], ["^$"],
     [], [], None, {}),
    ("--version", nothing, "$P --version; $P -V", 0, [r"\A(%P " + re.escape(version()) + r"\n){2}\Z"],
     ["^$"], [], [], None, {}),
    ("no argument, on a terminal: usage, status 1", nothing, "$P", 1,
     [r"\A%P \(Tamo\+Dictionary\) v4.4 file compressor", r'use "-Ne" \(e\.g\., -5e\) if you think x86 code can be present in your data\.\n\Z'], ["^$"], [], [], None,
     {"stdout_terminal": True}),

    # Packing a folder tree: its folders and its link as such.
    ("folder packed", tree, "$P -0 s.kel tree", 0,
     [r"(?m)^tree/a +6 -> ", r"(?m)^tree/sub/e mpty +0 -> ", r"(?m)^tree/with space.txt +3000 -> ",
      r"(?m)^tree/run.sh +19 -> ", r"(?m)^tree/link +1 -> ", r"(?m)^tree/ +0 -> ", r"(?m)^tree/sub/ +0 -> ",
      r"(?m)^\d+/3026 in [0-9.]+ sec"],
     ["^$"],
     ["s.kel"], [], header_has(rb" -c[0-9a-f]{64} -m([0-9a-f]{20}){7} -d[0-9a-f]{8} -n[0-9a-f]{56} -k[fld]{7} -r$"), {}),
    ("folder from standard input", tree, "printf 'tree/sub\\n' | $P -0 s.kel", 0,
     [r"(?m)^tree/sub/e mpty +0 -> ", "!Enter names"], ["^$"], ["s.kel"], [], None, {}),
    ("prompt on a terminal", tree, "$P -0 s.kel", 0,
     [r"(?m)^tree/a +6 -> "], [r"Enter names of files to compress, followed by blank line or EOF\."],
     ["s.kel"], [], None, {"stdin_terminal": b"tree/a\n\n"}),

    # Extraction into a folder of one's choice, and of some members only.
    ("-C into a fresh folder", packed, "$P -C out/new t.kel", 0,
     [r"(?m)^ +6 tree/a: extracted$", r"(?m)^ +0 tree/sub/e mpty: extracted$"], ["^$"],
     [], [], same_tree("out/new/tree"), {}),
    ("--directory=DIR, quiet", packed, "$P -q --directory=out t.kel", 0, ["^$"], ["^$"],
     [], [], same_tree("out/tree"), {}),
    ("extraction without options, as before", packed, "mkdir out && cd out && $P ../t.kel", 0,
     [r"Extracting archive %P -0 \.\./t\.kel \.\.\.\n"], ["^$"], [], [], same_tree("out/tree"), {}),
    ("named members only", packed, "$P -C out t.kel tree/a tree/sub/", 0,
     [r"tree/a: extracted", r"tree/sub/e mpty: extracted", "!run.sh"], ["^$"],
     ["out/tree/a", "out/tree/sub/e mpty"], ["out/tree/run.sh", "out/tree/with space.txt"], None, {}),
    ("a name that is no member", packed, "$P -C out t.kel tree/a nothere", 1, ["!extracted"],
     [r"\A%P: No member nothere in archive t.kel\n\Z"], [], ["out"], None, {}),
    ("-x with a missing archive", tree, "$P -x missing.kel tree/a", 1, ["!->"],
     [r"\A%P: Cannot open archive missing.kel: No such file or directory\n\Z"], [], ["missing.kel"],
     None, {}),
    ("-x extracts", packed, "$P -x -C out t.kel", 0, ["extracted"], ["^$"], [], [],
     same_tree("out/tree"), {}),
    ("-C of a missing archive", tree, "$P -C out new.kel tree/a", 1, ["!->"],
     [r"\A%P: Cannot open archive new.kel: No such file or directory\n\Z"], [], ["new.kel", "out"], None, {}),
    ("folders never made through a link", packed,
     "mkdir out elsewhere && ln -s ../elsewhere out/tree && $P -C out t.kel", 1, ["!extracted"],
     [r"tree/a: name passes through a symbolic link, skipping\.\.\.", r"%P: 7 members not restored\n\Z"],
     [], ["elsewhere/a", "elsewhere/sub"], None, {}),
    ("modes masked by the umask for a user", packed,
     "chmod 755 . && mkdir -m 777 out && umask 027 && "
     "if [ \"$(id -u)\" = 0 ]; then as_user='setpriv --reuid=65534 --regid=65534 --clear-groups'; fi && "
     "$as_user $P -q -C out t.kel && stat -c '%a %n' out/tree/run.sh out/tree/a", 0,
     [r"\A750 out/tree/run.sh\n640 out/tree/a\n\Z"], ["^$"], [], [], None, {}),
    ("archive without modes and times", without_attributes, "$P -C out t.kel", 0, ["extracted"], ["^$"],
     ["out/tree/run.sh"], [], mode_of("out/tree/run.sh", 0o666 & ~0o022), {"umask": 0o022}),

    # List and test.
    ("-l", packed, "TZ=UTC $P -l t.kel", 0,
     [r"\AArchive t\.kel: %P -0, \d+ bytes\n      Size  Mode  Modified             CRC-32    Name\n",
      r"(?m)^         6  0644  2001-09-09 01:46:40  363a3020  tree/a$",
      r"(?m)^        19  0755  2009-02-13 23:31:30  [0-9a-f]{8}  tree/run\.sh$",
      r"(?m)^         0  0644  2001-09-09 01:46:40  00000000  tree/sub/e mpty$",
      r"(?m)^         1  0644  [-0-9: ]{19}  [0-9a-f]{8}  tree/link@$",
      r"(?m)^         0  0755  [-0-9: ]{19}  00000000  tree/sub/$",
      r"\n----------\n      3026  7 members\n\Z"], ["^$"], [], ["tree/a.kel"], None, {}),
    ("-l of an archive without modes", without_attributes, "$P --list t.kel tree/a", 0,
     [r"(?m)^         6  -     -                    363a3020  tree/a$", r"1 member\n\Z"], ["^$"],
     [], [], None, {}),
    ("-t", packed, "$P -t t.kel", 0,
     [r"Testing archive %P -0 t\.kel \.\.\.\n", r"(?m)^ +6 tree/a: ok$", r"(?m)^ +19 tree/run.sh: ok$",
      r"\d+/3026 in "], ["^$"], [], ["a", "run.sh", "tree/link.kel"], None, {}),
    ("-t on a damaged archive", damaged, "$P --test t.kel", (1, 2), ["!extracted"],
     [r"%P: (File is corrupted|Archive t\.kel is damaged)"], [], ["a", "run.sh", "sub"], None, {}),

    # A mode letter first (7-Zip's habit) never packs into an archive of that name.
    ("'l archive'", packed, "$P l t.kel", 1, ["!->"],
     [r"\A%P: No archive l; to list t\.kel, use %P -l t\.kel\n\Z"], [], ["l"], None, {}),
    ("'x archive'", packed, "$P x t.kel", 1, ["!->"], [r"use %P -x t\.kel"], [], ["x"], None, {}),
    ("'x file' packs into x", tree, "$P -0 x tree/a", 0, [r"tree/a +6 -> "], ["^$"], ["x"], [], None, {}),

    # Quiet runs and the old forms.
    ("inputs missing or unreadable", tree,
     "chmod 755 . && chmod 600 tree/a && "
     "if [ \"$(id -u)\" = 0 ]; then as_user='setpriv --reuid=65534 --regid=65534 --clear-groups'; fi && "
     "$as_user $P -0 /tmp/kelvra_never_there/s.kel nothere tree/a tree/run.sh", 1, ["!tree/a +"],
     [r"\A%P: File not found, skipping: nothere\n%P: Cannot open file, skipping: tree/a: Permission denied\n"
      r"%P: Cannot create archive /tmp/kelvra_never_there/s.kel: No such file or directory\n\Z"], [], [], None, {}),
    ("-q packing: errors only", tree, "$P -q -0 s.kel tree nothere", 1, ["^$"],
     [r"\A%P: File not found, skipping: nothere\n%P: 1 file left out of the archive\n\Z"], ["s.kel"], [],
     None, {}),
    ("/0e and /w20", tree, "$P /0e /w20 s.kel tree/a", 0, [r"tree/a +6 -> "], ["^$"], ["s.kel"], [],
     header_has(rb"44 -0e -w20 -c"), {}),
    ("redirected output of a long run", large, "$P -0 s.kel big.txt", 0,
     [r"big.txt +100000 -> \d+(\+\d+)?\n"], ["^$"], ["s.kel"], [], None, {}),
    # One member's percentage is the run's share: it is not shown twice.
    ("progress on a terminal", large, "$P -0 s.kel big.txt", 0,
     [r"big.txt +100000 -> \d+(\+\d+)?\n"], ["\x08{6} +\\d+%", r"!\d+%  \d+% of all", r"!kB", r"!%P:"], ["s.kel"], [],
     None, {"stderr_terminal": True}),
    ("progress of two members on a terminal", large, "cp big.txt big2.txt && $P -0 s.kel big.txt big2.txt", 0,
     [r"big2.txt +100000 -> \d+(\+\d+)?\n"], ["\x08{6} +\\d+%", r"\d+% of all", r"!kB", r"!%P:"], ["s.kel"], [],
     None, {"stderr_terminal": True}),
    ("progress extracting on a terminal", large,
     "$P -0 s.kel big.txt > /dev/null 2>&1 && mv big.txt kept && $P -x s.kel && cmp kept big.txt", 0,
     [r"\n +100000 big.txt: extracted\n"], ["\x08{6} +\\d+%", r"!\d+%  \d+% of all", r"!%P:"], ["big.txt"], [], None,
     {"stderr_terminal": True}),
    ("--help shows the memory a run takes", tree, MEMORY_CHECK, 0, [r"\A(agrees\n){2}\Z"], ["^$"],
     [], [], None, {}),

    # The manual page the build made for the program: no warnings from
    # groff, nothing of its source left unfilled, every option of --help in it.
    ("manual page", nothing,
     "page=$(dirname $P)/../man/$(basename $P).1; groff -man -Tascii -ww -z \"$page\" && "
     "! grep -E '@(KELVRA|PROJECT)_' \"$page\" && grep -qxF \"$(basename $P) \\- context-mixing file compressor and archiver\" \"$page\" && "
     "grep -qF \"$(basename $P)44\" \"$page\" && "
     "text=$(groff -man -Tascii \"$page\" | col -b) && "
     "for o in $($P --help | grep -oE -- '(^| )--?[a-zA-Z][a-zA-Z-]*' | sort -u); do "
     "  grep -qe \"$o\" <<< \"$text\" || echo \"$o missing\"; done; "
     "grep -q 'EXIT STATUS' <<< \"$text\" && grep -q 'ARCHIVE FORMAT' <<< \"$text\" && echo checked", 0,
     [r"\Achecked\n\Z"], ["^$"], [], [], None, {}),

    # The README's examples, in order, as written, in an empty folder.
    ("README examples", nothing, "set -e\n" + readme_examples(), 0,
     [r"Archive notes.kel: KelvraCC -5", r"notes/drafts/old.txt: ok", r"(?m)^The boats came back at noon\.$",
      r"(?m)^Notes for the pipe\.$"],
     [r"KelvraCC: File notes.kel already exists\n"], ["restored/notes/drafts/old.txt",
      "one/notes/chapter1.txt", "here/notes/chapter2.txt", "tool.kel", "untarred/dir/sub/a.txt", "back.txt"],
     ["one/notes/chapter2.txt"], readme_results, {"readme": True, "stdout_data": True}),
]


def run_with_terminal(cmd, d, env, stdin_text, stderr_terminal, stdout_terminal=False):
    """Runs cmd with standard error, output or input on a pseudo-terminal
    (standard output on a raw one, so that its bytes arrive as written)."""
    master, slave = pty.openpty()
    kwargs = dict(cwd=d, env=env, stdout=subprocess.PIPE)
    if stdout_terminal:
        tty.setraw(slave)
        kwargs.update(stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    elif stderr_terminal:
        kwargs.update(stdin=subprocess.DEVNULL, stderr=slave)
    else:
        kwargs.update(stdin=slave, stderr=subprocess.PIPE)
    p = subprocess.Popen(["bash", "-c", cmd], **kwargs)
    os.close(slave)
    if stdin_text is not None:
        os.write(master, stdin_text)
    seen = cli_run.read_terminal(master)
    out = seen if stdout_terminal else p.stdout.read()
    err = seen if stderr_terminal and not stdout_terminal else p.stderr.read()
    p.wait(timeout=120)
    os.close(master)
    return p.returncode, out, err


def run_case(prog, case, d):
    name, fixture, cmd, want_status, out_pats, err_pats, present, absent, check, opts = case
    if opts.get("readme") and prog != PROGRAMS[0]:
        raise cli_run.Skip("the README is run by the first program")
    fixture(prog, d)
    env = dict(os.environ, P=os.path.join(BIN, prog), SRC=SRC, PATH=BIN + ":" + os.environ["PATH"])
    old_umask = os.umask(opts.get("umask", 0o022))
    try:
        if "stdin_terminal" in opts or opts.get("stderr_terminal") or opts.get("stdout_terminal"):
            status, out, err = run_with_terminal(cmd, d, env, opts.get("stdin_terminal"),
                                                 opts.get("stderr_terminal", False),
                                                 opts.get("stdout_terminal", False))
        else:
            p = cli_run.shell(cmd, d, env)
            status, out, err = p.returncode, p.stdout, p.stderr
    finally:
        os.umask(old_umask)
    problems = cli_run.status_problems(status, want_status)
    for stream, text_, pats in (("stdout", out, out_pats), ("stderr", err, err_pats)):
        t = text_.decode("latin-1")
        # stdout_data: the row prints an archive's own bytes (the README's
        # `more < texts.kel`), whose check record may hold any byte.
        if "\b" in t and not (stream == "stderr" and opts.get("stderr_terminal")) and \
                not (stream == "stdout" and opts.get("stdout_data")):
            problems.append("%s holds a backspace" % stream)
        for pat in pats:
            pat = pat.replace("%P", prog)
            negate = pat.startswith("!")
            if pat == "^$":
                if t:
                    problems.append("%s not empty" % stream)
            elif bool(re.search(pat[1:] if negate else pat, t)) == negate:
                problems.append("%s %s %r" % (stream, "matches" if negate else "lacks", pat))
    for path in present:
        if not os.path.lexists(os.path.join(d, path)):
            problems.append("%s missing" % path)
    for path in absent:
        if os.path.lexists(os.path.join(d, path)):
            problems.append("%s there" % path)
    if check is not None and not problems:
        problem = check(d)
        if problem:
            problems.append(problem)
    if problems:
        problems.append("--- stdout\n%s\n--- stderr\n%s" % (out.decode("latin-1")[-800:],
                                                             err.decode("latin-1")[-800:]))
    return problems


cli_run.run_cases(CASES, run_case, "kelvra_cli_")
