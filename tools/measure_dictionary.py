#!/usr/bin/env python3
"""Measures word-list variants with the real programs.

For each variant the folder of built programs is copied to a temporary
folder and the variant is put beside them as kelvra.dic (the programs load
the list from their own folder). Each text file is then compressed into an
archive of its own, and the total archive size per variant is printed, with
the size per file when asked. With --verify every archive is also extracted
in an empty folder and compared with its input.

Example:
  python3 tools/make_dictionary.py --size 50000 --output /tmp/d50k.dic
  python3 tools/measure_dictionary.py --bin build/bin \\
      --variant data/kelvra.dic --variant /tmp/d50k.dic \\
      /work/shared/corpus/calgary/book1 /work/shared/corpus/calgary/paper1
"""

import argparse
import concurrent.futures
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile


def compress_one(program, level, text, workdir, verify):
    """Compresses one file into its own archive inside workdir; returns the
    archive size. The input is named by its base name, run from its own
    folder, so every variant stores the same member name."""
    archive = os.path.join(workdir, "archive")
    folder, name = os.path.split(os.path.abspath(text))
    run = subprocess.run([program, "-%d" % level, archive, name], cwd=folder,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0 or not os.path.exists(archive):
        raise RuntimeError("%s failed on %s (status %d):\n%s"
                           % (program, text, run.returncode,
                              run.stdout.decode("utf-8", "replace")[-2000:]))
    size = os.path.getsize(archive)
    if verify:
        out = os.path.join(workdir, "out")
        os.mkdir(out)
        run = subprocess.run([program, archive], cwd=out,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        restored = os.path.join(out, name)
        if run.returncode != 0 or not os.path.exists(restored) or \
                not filecmp.cmp(restored, text, shallow=False):
            raise RuntimeError("%s: %s does not come back intact (status %d):\n%s"
                               % (program, text, run.returncode,
                                  run.stdout.decode("utf-8", "replace")[-2000:]))
    return size


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("--bin", required=True, help="folder of the built programs")
    p.add_argument("--program", default="KelvraCC", help="program to run (KelvraCC or Kelvra)")
    p.add_argument("--variant", action="append", required=True,
                   help="a word-list file to measure (repeat for several)")
    p.add_argument("--level", type=int, default=5, help="compression level option")
    p.add_argument("--jobs", type=int, default=4, help="programs run at once")
    p.add_argument("--verify", action="store_true", help="also extract and compare")
    p.add_argument("--per-file", action="store_true", help="print each file's size")
    p.add_argument("texts", nargs="+", help="text files, each compressed alone")
    args = p.parse_args()

    for path in args.variant + args.texts:
        if not os.path.isfile(path):
            p.error("no such file: %s" % path)
    if not os.path.isfile(os.path.join(args.bin, args.program)):
        p.error("no program %s in %s" % (args.program, args.bin))

    top = tempfile.mkdtemp(prefix="kelvra-measure-")
    try:
        jobs = []
        for v, variant in enumerate(args.variant):
            bindir = os.path.join(top, "bin%d" % v)
            shutil.copytree(args.bin, bindir, symlinks=False)
            shutil.copyfile(variant, os.path.join(bindir, "kelvra.dic"))
            program = os.path.join(bindir, args.program)
            for t, text in enumerate(args.texts):
                workdir = os.path.join(top, "run%d_%d" % (v, t))
                os.mkdir(workdir)
                jobs.append((v, t, program, text, workdir))
        sizes = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(compress_one, prog, args.level, text, wd, args.verify): (v, t)
                       for v, t, prog, text, wd in jobs}
            for future in concurrent.futures.as_completed(futures):
                sizes[futures[future]] = future.result()
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(top, ignore_errors=True)

    input_total = sum(os.path.getsize(t) for t in args.texts)
    for v, variant in enumerate(args.variant):
        total = sum(sizes[(v, t)] for t in range(len(args.texts)))
        if args.per_file:
            for t, text in enumerate(args.texts):
                print("  %-40s %10d" % (os.path.basename(text), sizes[(v, t)]))
        print("%-50s %10d bytes  %.4f bpc" % (variant, total, 8.0 * total / max(input_total, 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
