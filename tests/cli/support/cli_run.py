"""What the table-driven command-line tests share: the folders they are
given, small file helpers, a shell command run with its output caught, and
the loop that runs every case for both programs, each in a fresh folder,
and reports.

A test is called with bin-dir, source-dir and corpus-dir, then optionally
the names of the cases to run (all of them when none are named). A table
may be cut into themes (Theme rows): `--theme=NAME` runs the cases of one,
and `--themes` lists them; CTest runs each theme as a test of its own, so
that a long table takes no longer than its longest theme."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
SRC = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
PROGRAMS = ["KelvraCC", "Kelvra"]


def other(prog):
    """The program that is not prog."""
    return PROGRAMS[1] if prog == PROGRAMS[0] else PROGRAMS[0]


def write(path, data, mode=None, mtime=None):
    """Writes data to path, making its folders; then the mode and the
    modification time when given."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def words_text(n, words, line, step, start=0):
    """n bytes of text from the words: word number i % len(words), then i
    moves on to step(i); a line ends after every i with i % line == line - 1."""
    words = words.split()
    out = bytearray()
    i = start
    while len(out) < n:
        out += words[i % len(words)] + (b"\n" if i % line == line - 1 else b" ")
        i = step(i)
    return bytes(out[:n])


def shell(cmd, cwd, env, timeout=300):
    """Runs cmd under bash in cwd with no standard input; the finished
    process, its standard output and error caught."""
    return subprocess.run(["bash", "-c", cmd], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def read_until(stream, mark):
    """Reads a process's output pipe until mark has come or the pipe ends;
    what was read."""
    seen = b""
    while mark not in seen:
        chunk = stream.read1(4096)
        if not chunk:
            break
        seen += chunk
    return seen


def read_terminal(master, timeout=120):
    """Reads the master side of a pseudo-terminal until the other side is
    closed, or nothing has come for timeout seconds; what was read."""
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen


def status_problems(status, want):
    """[] when status is want, or one of want where that is a tuple."""
    allowed = want if isinstance(want, tuple) else (want,)
    return [] if status in allowed else ["status %r, expected %r" % (status, want)]


class Skip(Exception):
    """Raised by a case that does not apply to this program or machine."""


class Theme(str):
    """A row of a table that names a theme: the cases after it, up to the
    next Theme row, belong to it."""


def themes(cases):
    """The table's themes in order, each with its cases: [(name, cases)].
    Cases before the first Theme row belong to the theme ""."""
    out = []
    for case in cases:
        if isinstance(case, Theme):
            out.append((str(case), []))
        else:
            if not out:
                out.append(("", []))
            out[-1][1].append(case)
    return out


def chosen_cases(cases):
    """The cases this run takes: those of the theme given with --theme=NAME
    (all when none is given), and of them those named on the command line.
    With --themes, prints the theme names, one a line, and exits."""
    options = [a for a in sys.argv[2:] if a.startswith("--theme")]
    if "--themes" in options:
        print("\n".join(name for name, _ in themes(cases)))
        sys.exit(0)
    table = themes(cases)
    for option in options:
        name = option.split("=", 1)[1] if "=" in option else ""
        table = [(n, c) for n, c in table if n == name]
        if not table:
            print("no theme %r in this table" % name)
            sys.exit(1)
    return [case for _, chosen in table for case in chosen]


def run_cases(cases, run_one, prefix):
    """Runs run_one(prog, case, folder) for both programs and every case
    (a tuple whose first field is its name), each in a fresh folder removed
    after. run_one returns the problems it found, none when the case holds;
    an exception is a problem too. Prints a line a case and every failure
    at the end, then exits with status 1 if any case failed. Theme rows
    pick the cases of one theme (chosen_cases)."""
    cases = chosen_cases(cases)
    wanted = [a for a in sys.argv[4:] if not a.startswith("--theme")]
    failures = []
    for prog in PROGRAMS:
        for case in cases:
            name = case[0]
            if wanted and name not in wanted:
                continue
            started = time.time()
            d = tempfile.mkdtemp(prefix=prefix)
            try:
                problems = run_one(prog, case, d)
            except Skip as e:
                print("skip %s %s: %s" % (prog, name, e))
                continue
            except Exception as e:  # a case that cannot even run is a failure
                problems = ["%s: %s" % (type(e).__name__, e)]
            finally:
                shutil.rmtree(d, ignore_errors=True)
            print("%s %s %s (%.1f s)" % ("FAIL" if problems else "ok  ", prog, name, time.time() - started))
            if problems:
                failures.append("%s / %s:\n  %s" % (prog, name, "\n  ".join(problems)))
    if failures:
        print("\n%d failed\n\n%s" % (len(failures), "\n\n".join(failures)))
        sys.exit(1)
