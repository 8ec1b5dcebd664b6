#!/usr/bin/env python3
"""Writes the memory of every level, as the programs' --help shows it, into
the source of the manual pages, so that every place that gives the figure
gives the same one: the programs compute it from the tables of the level.

  tools/memory_table.py [--bin build/bin] [--src .] [--check]

With --check nothing is written: the status is 1, with the differences,
when the page does not hold the build's figures."""

import argparse
import os
import re
import subprocess
import sys

PROGRAMS = ["KelvraCC", "Kelvra"]
NOTES = {0: "(fastest)", 5: "(default)"}
MAN_BEGIN = '.\\" memory table begin (written by tools/memory_table.py)\n'
MAN_END = '.\\" memory table end\n'


def figures(bin_dir, prog):
    """level -> MiB, from the program's --help."""
    text = subprocess.run([os.path.join(bin_dir, prog), "--help"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    rows = dict((int(l), int(m)) for l, m in re.findall(r"(?m)^ +-(\d) .*? (\d+) MiB$", text))
    if sorted(rows) != list(range(10)):
        sys.exit("%s --help lists no memory for every level: %r" % (prog, rows))
    return rows


def man_table(all_rows):
    """One row per level, a column per program: the one page source is
    made into the page of each."""
    lines = [MAN_BEGIN, ".RS\n", ".nf\n", "%-13s" % "level" + "".join("%10s" % p for p in PROGRAMS) + "\n"]
    for level in range(10):
        lines.append("\\-%d %-10s" % (level, NOTES.get(level, "")) +
                     "".join("%6d MiB" % all_rows[p][level] for p in PROGRAMS) + "\n")
    return "".join(lines + [".fi\n", ".RE\n", MAN_END])


def replaced(text, begin, end, block, where):
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        sys.exit("%s has no memory table markers" % where)
    return text[:start] + block + text[stop + len(end):]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--src", default=os.path.join(here, ".."))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    all_rows = dict((p, figures(args.bin, p)) for p in PROGRAMS)
    targets = [(os.path.join(args.src, "man", "kelvra.1.in"), MAN_BEGIN, MAN_END, man_table(all_rows))]
    stale = []
    for path, begin, end, block in targets:
        with open(path) as f:
            old = f.read()
        new = replaced(old, begin, end, block, path)
        if new == old:
            continue
        if args.check:
            stale.append("%s holds other figures than the build; expected:\n%s" % (path, block))
        else:
            with open(path, "w") as f:
                f.write(new)
            print("updated", path)
    if stale:
        print("\n".join(stale) + "run tools/memory_table.py to write them")
        sys.exit(1)


main()
