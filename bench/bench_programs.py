#!/usr/bin/env python3
"""Benchmark: compressed size, bits per byte and seconds, per file and in
total, for KelvraCC and/or Kelvra beside the usual general-purpose
compressors (xz -9e, bzip2 -9, zstd --ultra -22, 7z PPMd) where installed.

  bench_programs.py --bin build/bin CORPUS/calgary
  bench_programs.py --bin build/bin --program Kelvra --level 6e FILE...
  bench_programs.py --bin build/bin --one-archive --order size CORPUS/calgary

Each file is compressed on its own (its own archive), or with --one-archive
all files go into one archive in the order given (others compress the
concatenation in the same order). --verify also extracts every archive into
a fresh folder and compares it with the input.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run_timed(cmd, cwd=None, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def other_compressors():
    """(label, function(paths, work) -> compressed bytes) for each one found."""
    found = []

    def piped(label, cmd):
        def compress(paths, work):
            out = os.path.join(work, "other.out")
            with open(out, "wb") as sink:
                proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=sink,
                                        stderr=subprocess.DEVNULL)
                for p in paths:
                    with open(p, "rb") as f:
                        shutil.copyfileobj(f, proc.stdin)
                proc.stdin.close()
                if proc.wait() != 0:
                    raise RuntimeError(label + " failed")
            return os.path.getsize(out)
        found.append((label, compress))

    if shutil.which("xz"):
        piped("xz -9e", ["xz", "-9e", "-c"])
    if shutil.which("bzip2"):
        piped("bzip2 -9", ["bzip2", "-9", "-c"])
    if shutil.which("zstd"):
        piped("zstd -22", ["zstd", "--ultra", "-22", "-c", "-q"])
    seven = shutil.which("7z") or shutil.which("7za") or shutil.which("7zz")
    if seven:
        def ppmd(paths, work):
            out = os.path.join(work, "other.7z")
            if os.path.exists(out):
                os.remove(out)
            subprocess.run([seven, "a", "-m0=PPMd", "-mx=9", out] + [os.path.abspath(p) for p in paths],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            return os.path.getsize(out)
        found.append(("7z PPMd", ppmd))
    return found


def kelvra(bin_dir, program, level, verify):
    """Compresses paths (one archive) with the program; returns its size."""
    def compress(paths, work):
        archive = os.path.join(work, program + ".kel")
        if os.path.exists(archive):
            os.remove(archive)
        folder = os.path.dirname(os.path.abspath(paths[0]))
        names = [os.path.relpath(os.path.abspath(p), folder) for p in paths]
        run_timed([os.path.join(bin_dir, program), "-" + level, archive] + names, cwd=folder)
        if verify:
            out = os.path.join(work, "extract")
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            for n in names:
                if os.path.dirname(n):
                    os.makedirs(os.path.join(out, os.path.dirname(n)), exist_ok=True)
            run_timed([os.path.join(bin_dir, program), archive], cwd=out)
            for n, p in zip(names, paths):
                if not filecmp.cmp(p, os.path.join(out, n), shallow=False):
                    raise RuntimeError("%s: %s differs after extraction" % (program, n))
        return os.path.getsize(archive)
    return compress


def collect(inputs, order):
    paths = []
    for item in inputs:
        if os.path.isdir(item):
            paths += sorted(os.path.join(item, n) for n in os.listdir(item)
                            if os.path.isfile(os.path.join(item, n)))
        else:
            paths.append(item)
    if order == "size":
        paths.sort(key=os.path.getsize)
    elif order == "name":
        paths.sort(key=os.path.basename)
    return paths


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inputs", nargs="+", help="files and/or folders of files")
    ap.add_argument("--bin", default="build/bin", help="folder of KelvraCC, Kelvra and kelvra.dic")
    ap.add_argument("--program", choices=["KelvraCC", "Kelvra", "both"], default="both")
    ap.add_argument("--level", default="5", help="level digit with optional e, e.g. 5 or 6e")
    ap.add_argument("--one-archive", action="store_true", help="one archive for all files")
    ap.add_argument("--order", choices=["given", "name", "size"], default="given",
                    help="file order (folders are listed by name)")
    ap.add_argument("--no-others", action="store_true", help="only the Kelvra programs")
    ap.add_argument("--verify", action="store_true", help="extract and compare every archive")
    args = ap.parse_args()

    args.bin = os.path.abspath(args.bin)
    paths = collect(args.inputs, args.order)
    if not paths:
        sys.exit("no input files")
    programs = ["KelvraCC", "Kelvra"] if args.program == "both" else [args.program]
    coders = [("%s -%s" % (p, args.level), kelvra(args.bin, p, args.level, args.verify)) for p in programs]
    if not args.no_others:
        coders += other_compressors()

    groups = [paths] if args.one_archive else [[p] for p in paths]
    work = tempfile.mkdtemp(prefix="kelvra_bench_")
    totals = {label: [0, 0.0] for label, _ in coders}
    width = max(12, max(len(os.path.basename(p)) for p in paths) if not args.one_archive else 12)
    header = "%-*s %10s" % (width, "file", "bytes") + "".join(" | %-24s" % label for label, _ in coders)
    print(header)
    print("%-*s %10s" % (width, "", "") + " | %10s %6s %6s" % ("size", "bpb", "sec") * len(coders))
    total_in = 0
    try:
        for group in groups:
            size = sum(os.path.getsize(p) for p in group)
            total_in += size
            name = os.path.basename(group[0]) if len(group) == 1 else "(%d files)" % len(group)
            cells = []
            for label, compress in coders:
                start = time.monotonic()
                out = compress(group, work)
                seconds = time.monotonic() - start
                totals[label][0] += out
                totals[label][1] += seconds
                bpb = 8.0 * out / size if size else 0.0
                cells.append(" | %10d %6.3f %6.1f" % (out, bpb, seconds))
            print("%-*s %10d" % (width, name, size) + "".join(cells), flush=True)
        cells = []
        for label, _ in coders:
            out, seconds = totals[label]
            cells.append(" | %10d %6.3f %6.1f" % (out, 8.0 * out / total_in if total_in else 0, seconds))
        print("%-*s %10d" % (width, "total", total_in) + "".join(cells))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
