#!/usr/bin/env python3
"""What a block size costs in compressed bytes, on the benchmark's large input.

A block of a container is a complete archive of the plain format, so the
cost of block size B is the sum of the sizes of the input cut into B-byte
pieces, each packed alone (one member named like the input), against the
whole input packed as one archive. This measures exactly that with the
programs of --bin: the pieces and the whole input, each -T1, up to --jobs
at once (the archive is the same for any -T, and on a busy machine the
threads of one -T4 run wait for each other far longer than one -T1 run
takes). Where a program's -h shows --block-size, the solid archive is
packed with -B 0, and afterwards the whole input with -B B and -T --jobs
for each B, so the containers can be set against the cut pieces.

  block_cost.py                               KelvraCC and Kelvra at -5, B = 1..32 MiB
  block_cost.py --prefix 40M --sizes 1,2,4    a 40 MiB prefix, three sizes
  block_cost.py --input FILE                  another input
  block_cost.py --solid 11472369              the solid archive's size from a run
                                              made apart (a long one left going):
                                              only the pieces are packed

The table goes to standard output and OUT/block_cost.txt, every archive's
size and time to OUT/block_cost.csv. The smallest B whose bytes are at most
1.01 times the solid archive's is named for each program.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import large_input  # noqa: E402

ROOT = os.path.dirname(HERE)
FIXED_MTIME = 946684800  # 2000-01-01 00:00:00 UTC: every piece's time, so only the bytes differ
LIMIT = 1.01  # the most a block size may cost against one solid archive


def size_arg(text):
    m = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError("a size such as 40M, 4096K or 1000000")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def pack(exe, args, folder, name, archive):
    """Packs folder/name into archive; (bytes, wall seconds)."""
    start = time.perf_counter()
    proc = subprocess.run([exe] + args + ["-q", archive, name], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0 or not os.path.isfile(archive):
        raise RuntimeError("%s %s %s: status %d: %s" % (os.path.basename(exe), " ".join(args), name,
                                                         proc.returncode, proc.stderr.decode("utf-8", "replace")[-400:]))
    return os.path.getsize(archive), wall


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"), help="folder of KelvraCC and Kelvra")
    ap.add_argument("--programs", default="KelvraCC,Kelvra")
    ap.add_argument("--level", default="5")
    ap.add_argument("--sizes", default="1,2,4,8,16,32", help="block sizes in MiB (1,2,4,8,16,32)")
    ap.add_argument("--input", help="the input file (default: the large input, made by large_input.py)")
    ap.add_argument("--prefix", type=size_arg, help="only the first SIZE bytes of the input (K, M, G: binary)")
    ap.add_argument("--jobs", type=int, default=8, help="pieces packed at once, each -T1 (8)")
    ap.add_argument("--solid-threads", default="1", help="-T of the solid archive (1)")
    ap.add_argument("--solid", type=int, metavar="BYTES",
                    help="size of the solid archive packed apart (same program, level and input), "
                         "0 while it is not known yet; the solid archive is then not packed here")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "bench"), help="folder of the table and CSV")
    ap.add_argument("--work", help="folder for the temporary files (system temporary)")
    args = ap.parse_args()

    programs = [p for p in args.programs.split(",") if p]
    sizes = sorted({int(s) for s in args.sizes.split(",") if s})
    note = ""
    if args.input:
        source = os.path.abspath(args.input)
        note = "input %s" % source
    else:
        try:
            source, _, digest, versions, pin = large_input.make(os.path.join(ROOT, "build", "bench", "large"))
        except large_input.Unavailable as e:
            print("block cost: no large input: %s; skipped" % e)
            return 0
        note = "large input from %s, SHA-256 %s (%s)" % (", ".join(versions), digest, pin)

    work = tempfile.mkdtemp(prefix="kelvra_blocks_", dir=args.work)
    try:
        name = os.path.basename(source)
        whole_dir = os.path.join(work, "whole")
        os.mkdir(whole_dir)
        whole = os.path.join(whole_dir, name)
        with open(source, "rb") as f, open(whole, "wb") as out:
            data = f.read(args.prefix) if args.prefix else f.read()
            out.write(data)
        os.utime(whole, (FIXED_MTIME, FIXED_MTIME))
        total = len(data)
        if args.prefix:
            note += "; its first %s bytes" % "{:,}".format(total)

        helps = {}
        for p in programs:
            exe = os.path.join(args.bin, p)
            helps[p] = subprocess.run([exe, "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
        level = "-" + args.level
        results = {}  # (program, B or 'solid' or ('container', B)) -> [bytes, seconds, pieces]
        lock = threading.Lock()
        jobs = [] if args.solid is not None else [(total, p, "solid", 0) for p in programs]  # (piece bytes, program, B, index)
        if args.solid is not None:
            for p in programs:
                results[(p, "solid")] = [args.solid, 0.0, 1]
            note += "; solid archive packed apart (%s)" % (
                "%s bytes" % "{:,}".format(args.solid) if args.solid else "its size not known yet")
        for p in programs:
            for b in sizes:
                step = b << 20
                for i in range(0, (total + step - 1) // step):
                    jobs.append((min(step, total - i * step), p, b, i))
        jobs.sort(key=lambda j: -j[0])  # the longest first, so the pool ends together
        print("block cost: %s; %s bytes; %s at %s; pieces -T1%s, %d at once"
              % (note, "{:,}".format(total), ", ".join(programs), level,
                 "" if args.solid is not None else " and solid -T" + args.solid_threads, args.jobs), flush=True)
        start = time.monotonic()

        def record(key, nbytes, secs, label):
            with lock:
                r = results.setdefault(key, [0, 0.0, 0])
                r[0] += nbytes
                r[1] += secs
                r[2] += 1
                print("[%.0f s] %s: %s bytes, %.0f s" % (time.monotonic() - start, label,
                                                        "{:,}".format(nbytes), secs), file=sys.stderr, flush=True)

        def piece(job):
            length, p, b, i = job
            if b == "solid":
                return solid(p)
            folder = os.path.join(work, "p_%s_%d_%d" % (p, b, i))
            os.mkdir(folder)
            try:
                with open(os.path.join(folder, name), "wb") as out:
                    out.write(data[i * (b << 20):i * (b << 20) + length])
                os.utime(os.path.join(folder, name), (FIXED_MTIME, FIXED_MTIME))
                n, s = pack(os.path.join(args.bin, p), [level, "-T1"], folder, name, os.path.join(folder, "a.kel"))
                record((p, b), n, s, "%s B=%d MiB piece %d" % (p, b, i))
            finally:
                shutil.rmtree(folder, ignore_errors=True)

        def solid(p):
            extra = ["-B", "0"] if "--block-size" in helps[p] else []
            a = os.path.join(work, "solid_%s.kel" % p)
            n, s = pack(os.path.join(args.bin, p), [level, "-T" + args.solid_threads] + extra, whole_dir, name, a)
            os.remove(a)
            record((p, "solid"), n, s, "%s solid" % p)

        def containers():
            for p in programs:
                if "--block-size" not in helps[p]:
                    continue
                a = os.path.join(work, "container_%s.kel" % p)
                for b in sizes:
                    n, s = pack(os.path.join(args.bin, p), [level, "-T" + str(args.jobs), "-B", "%dM" % b],
                                whole_dir, name, a)
                    os.remove(a)
                    record((p, ("container", b)), n, s, "%s -B %dM container" % (p, b))

        errors = []

        def guarded(fn, *a):
            try:
                fn(*a)
            except Exception as e:  # reported and counted below
                errors.append(str(e))

        with ThreadPoolExecutor(args.jobs) as pool:
            for f in [pool.submit(guarded, piece, j) for j in jobs]:
                f.result()
        if not errors:
            guarded(containers)
        if errors:
            for e in errors:
                print("FAILED: " + e, file=sys.stderr)
            return 1

        lines = ["Block cost at %s: %s" % (level, note), "%s bytes; pieces packed alone with -T1%s, %d at once" % (
            "{:,}".format(total), "" if args.solid is not None else ", the solid archive with -T" + args.solid_threads, args.jobs), ""]
        rows = []
        for p in programs:
            solid = results[(p, "solid")][0]
            containers = any((p, ("container", b)) in results for b in sizes)
            head = "  %-8s %7s %14s %9s %8s" % ("B (MiB)", "pieces", "bytes", "ratio", "cost")
            if containers:
                head += " %14s %9s" % ("-B container", "ratio")
            lines += ["%s %s: solid archive %s" % (p, level, "%s bytes (%.4f bits/byte)" % (
                "{:,}".format(solid), 8.0 * solid / total) if solid else "not known yet"), head]
            best = None
            for b in sizes:
                n, secs, count = results[(p, b)]
                if solid:
                    ratio = n / solid
                    if best is None and ratio <= LIMIT:
                        best = b
                    line = "  %-8d %7d %14s %9.4f %+7.2f%%" % (b, count, "{:,}".format(n), ratio, 100 * (ratio - 1))
                else:  # the sums alone, to be set against the solid archive when it is done
                    line = "  %-8d %7d %14s %9s %8s" % (b, count, "{:,}".format(n), "-", "-")
                rows.append([p, level, total, b, count, n, solid, "%.5f" % (n / solid) if solid else "",
                             "%.1f" % secs, ""])
                if (p, ("container", b)) in results:
                    c = results[(p, ("container", b))][0]
                    line += " %14s %9s" % ("{:,}".format(c), "%.4f" % (c / solid) if solid else "-")
                    rows[-1][-1] = c
                lines.append(line)
            lines.append("  smallest B costing at most %d%%: %s" % (
                round(100 * (LIMIT - 1)), "%d MiB" % best if best else "none measured" if solid else "-"))
            lines.append("")
            rows.append([p, level, total, "solid", 1, solid, solid, "1", "%.1f" % results[(p, "solid")][1], ""])
        text = "\n".join(lines)
        print(text)
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "block_cost.txt"), "w") as f:
            f.write(text + "\n")
        with open(os.path.join(args.out, "block_cost.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["program", "level", "input_bytes", "block_mib", "pieces", "bytes", "solid_bytes",
                        "ratio", "wall_s_sum", "container_bytes"])
            w.writerows(rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
