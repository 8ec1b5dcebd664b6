#!/usr/bin/env python3
"""The Python module's speed beside the programs', on the same input.

For each variant: the program packs the input from standard input (-c,
one thread) and unpacks it (-d), each a whole run; the module does the same
in a fresh interpreter (kelvra.compress with threads=1, kelvra.decompress),
timed both as the whole run (start-up, import and word list included) and
as the call alone. Each whole run is also measured in processor time
(user + system, from the kernel's account of the child), which another
load on the same processor disturbs less than wall time. Everything runs pinned to one processor (taskset), in
rounds (every configuration once, then all again), and each figure is the
median of the rounds; the ratios are module / program (1.00: as fast).

  python_module.py --bin build/bin --python build/python --input FILE
      [--bytes N] [--level 5] [--cpu 2] [--repeat 3] [--interpreter PYTHON]
      [--instructions N]

On a busy machine wall and processor times both drift by tens of per cent.
--instructions N counts instead, under valgrind's callgrind, the
instructions run inside the library's coding of an archive (codeArchive)
and ArchiveReader::extractNext on the first N bytes of the input: the program
and the module each, every variant (a figure that no other load changes).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

CALL = r"""
import sys, time, kelvra
data = open(sys.argv[1], "rb").read()
variant, level, direction = sys.argv[2], int(sys.argv[3]), sys.argv[4]
kelvra.decompress(kelvra.compress(b"warm the word list", level=0, threads=1, variant=variant))
start = time.perf_counter()
if direction == "c":
    out = kelvra.compress(data, level=level, threads=1, variant=variant)
else:
    out = kelvra.decompress(data)
took = time.perf_counter() - start
open(sys.argv[5], "wb").write(out)
print(took)
"""


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args, stdin=None, stdout=None, env=None):
    """Wall seconds, processor seconds and the finished process."""
    cpu = cpu_of_children()
    start = time.perf_counter()
    result = subprocess.run(args, stdin=stdin, stdout=stdout or subprocess.PIPE, env=env, check=True)
    return time.perf_counter() - start, cpu_of_children() - cpu, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--python", required=True, help="the folder holding the package kelvra")
    parser.add_argument("--input", required=True)
    parser.add_argument("--bytes", type=int, default=300000)
    parser.add_argument("--level", type=int, default=5)
    parser.add_argument("--cpu", default="2")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--interpreter", default=sys.executable)
    parser.add_argument("--instructions", type=int, default=0, metavar="N")
    a = parser.parse_args()
    if a.instructions:
        return count_instructions(a)

    work = tempfile.mkdtemp(prefix="kelvra_pybench_")
    source = os.path.join(work, "input")
    with open(a.input, "rb") as f, open(source, "wb") as g:
        g.write(f.read(a.bytes))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(a.python), PYTHONDONTWRITEBYTECODE="1")
    pin = ["taskset", "-c", a.cpu]
    figures = {}  # (variant, direction, what) -> seconds per round

    def note(key, seconds):
        figures.setdefault(key, []).append(seconds)

    for _ in range(a.repeat):
        for variant in ("KelvraCC", "Kelvra"):
            prog = os.path.join(a.bin, variant)
            packed = os.path.join(work, variant + ".kel")
            with open(source, "rb") as i, open(packed, "wb") as o:
                wall, cpu, _ = timed(pin + [prog, "-%d" % a.level, "-T1", "-c"], i, o)
                note((variant, "c", "program"), wall)
                note((variant, "c", "program cpu"), cpu)
            with open(packed, "rb") as i, open(os.devnull, "wb") as o:
                wall, cpu, _ = timed(pin + [prog, "-d"], i, o)
                note((variant, "d", "program"), wall)
                note((variant, "d", "program cpu"), cpu)
            for direction, given in (("c", source), ("d", packed)):
                out = os.path.join(work, "module." + direction)
                whole, cpu, result = timed(pin + [a.interpreter, "-c", CALL, given, variant, str(a.level),
                                                  direction, out], env=env)
                note((variant, direction, "module run"), whole)
                note((variant, direction, "module cpu"), cpu)
                note((variant, direction, "module call"), float(result.stdout))
                expected = packed if direction == "c" else source
                with open(out, "rb") as f, open(expected, "rb") as g:
                    if f.read() != g.read():
                        sys.exit("%s %s: the module's output differs from the program's" % (variant, direction))

    kib = a.bytes / 1024
    print("%d bytes of %s, level %d, one thread, cpu %s, medians of %d" %
          (a.bytes, os.path.basename(a.input), a.level, a.cpu, a.repeat))
    print("seconds: program run, module run, module call (wall); program, module run (processor)")
    print("%-9s %-9s %8s %8s %8s %8s %8s %9s %9s %9s" %
          ("variant", "direction", "prog", "run", "call", "prog cpu", "run cpu", "run/prog", "call/prog", "cpu ratio"))
    for variant in ("KelvraCC", "Kelvra"):
        for direction, label in (("c", "compress"), ("d", "extract")):
            m = {what: statistics.median(figures[(variant, direction, what)])
                 for what in ("program", "module run", "module call", "program cpu", "module cpu")}
            print("%-9s %-9s %8.3f %8.3f %8.3f %8.3f %8.3f %9.3f %9.3f %9.3f   (program %.1f KiB/s)" %
                  (variant, label, m["program"], m["module run"], m["module call"], m["program cpu"],
                   m["module cpu"], m["module run"] / m["program"], m["module call"] / m["program"],
                   m["module cpu"] / m["program cpu"], kib / m["program"]))
    print("fastest round (wall seconds): program, module run, module call, call/program")
    for variant in ("KelvraCC", "Kelvra"):
        for direction, label in (("c", "compress"), ("d", "extract")):
            p, r, c = (min(figures[(variant, direction, what)]) for what in ("program", "module run", "module call"))
            print("%-9s %-9s %8.3f %8.3f %8.3f %9.3f" % (variant, label, p, r, c, c / p))
    print("every round (wall seconds):")
    for key in sorted(figures):
        print("  %-9s %s %-12s %s" % (key[0], key[1], key[2], " ".join("%.3f" % x for x in figures[key])))

def count_instructions(a):
    import re
    work = tempfile.mkdtemp(prefix="kelvra_pyinstr_")
    source = os.path.join(work, "input")
    with open(a.input, "rb") as f, open(source, "wb") as g:
        g.write(f.read(a.instructions))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(a.python), PYTHONDONTWRITEBYTECODE="1")
    grind = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    # The coding of one archive (ArchiveWriter and StreamWriter alike) and
    # the decoding of a member (ArchiveReader, under StreamReader too).
    inside = {"c": "--toggle-collect=*codeArchive*", "d": "--toggle-collect=*ArchiveReader::extractNext*"}
    module = {"c": "import kelvra, sys; sys.stdout.buffer.write(kelvra.compress(open(sys.argv[1], 'rb').read(), "
                   "level=%d, threads=1, variant=sys.argv[2]))" % a.level,
              "d": "import kelvra, sys; sys.stdout.buffer.write(kelvra.decompress(open(sys.argv[1], 'rb').read()))"}

    def counted(args, stdin_path, env=None):
        with open(stdin_path, "rb") as i:
            r = subprocess.run(args, stdin=i, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=True)
        return int(re.search(rb"Collected : (\d+)", r.stderr).group(1)), r.stdout

    print("instructions inside the library, %d bytes of %s, level %d" %
          (a.instructions, os.path.basename(a.input), a.level))
    for variant in ("KelvraCC", "Kelvra"):
        prog = os.path.join(a.bin, variant)
        packed = os.path.join(work, variant + ".kel")
        pc, archive = counted(grind + [inside["c"], prog, "-%d" % a.level, "-T1", "-c"], source)
        with open(packed, "wb") as f:
            f.write(archive)
        mc, ours = counted(grind + [inside["c"], a.interpreter, "-c", module["c"], source, variant], source, env)
        pd, _ = counted(grind + [inside["d"], prog, "-d"], packed)
        md, out = counted(grind + [inside["d"], a.interpreter, "-c", module["d"], packed], packed, env)
        if ours != archive or out != open(source, "rb").read():
            sys.exit("%s: the module's output differs from the program's" % variant)
        for label, p, m in (("compress", pc, mc), ("extract", pd, md)):
            print("%-9s %-9s program %14d  module %14d  module/program %.6f" % (variant, label, p, m, m / p))


if __name__ == "__main__":
    main()
