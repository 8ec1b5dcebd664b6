#!/usr/bin/env python3
"""Benchmark of KelvraCC and Kelvra beside other compressors, side by side.

For each program and setting, on each input: compressed size, bits per
byte, compression and extraction speed (input bytes / 1024 / wall seconds),
peak resident memory of each direction, and a byte-for-byte check that
extraction gives the input back. Every figure is the median of --repeat
runs, taken interleaved (every configuration once, then all again), so the
machine's noise falls on all of them alike.

Programs: KelvraCC and Kelvra from --bin at each level; when a program's
-h shows --threads, once with -T 1 and once with -T N (N = min(4, cores)),
else once without it. Beside them, where installed: zpaq -m4 and -m5 (-t1),
7z PPMd (-mx=9, -mmt=1), xz -9e (-T1), zstd --ultra -22 (-T1), bzip2 -9.

Inputs, from the corpus folder's calgary/:
  book1    the one file
  calgary  the 14 files bib book1 book2 geo news obj1 obj2 paper1 paper2 pic
           progc progl progp trans in one archive; zpaq and 7z make their
           own archive of them, xz, zstd and bzip2 compress the files
           concatenated in that order
  tar      a tar of those 14 files (made here with fixed times and owner,
           so it is the same every time), compressed as one file
  large    only when named: 336,061,872 bytes of English text from 43 pinned
           Debian packages (see large_input.py), or its first
           --large-prefix bytes. Every program runs at each of
           --large-threads (1, 2, 4, 8 and the processors where more) both
           ways: KelvraCC and Kelvra at -5 (with -T1 and -T4 only where their
           -h shows no --block-size; with it also -5 -B 0 -T1, one solid
           archive), zpaq -m5 -tN, 7z PPMd -mx=9 -mmt=N, xz -9 -T N and
           zstd -19 -T N; speed against threads goes to OUT/bench-threads.png

--compare NAME=BINDIR runs another build's programs (a kept older one, say)
as extra rows in the same interleaved run; each row of --bin then also shows
its time as a ratio to that build's same program, level and input (the
median of the per-round ratios; below 1 is faster) and whether the
compressed bytes are the same.

  bench_programs.py                                        everything (long)
  bench_programs.py --repeat 1 --inputs book1 --levels 5 --no-peers
  bench_programs.py --compare old=../old/build/bin --programs KelvraCC
  bench_programs.py --inputs large --repeat 1             the large input

The table is printed and written to OUT/bench.txt, the figures of every run
to OUT/bench.csv, and size against compression speed to OUT/bench.png (with
matplotlib, from python3 or /usr/bin/python3; skipped when neither has it).
Exit status 1 when a program failed or extraction did not give the input back.
"""
import argparse
import csv
import filecmp
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import large_input  # noqa: E402

CALGARY = "bib book1 book2 geo news obj1 obj2 paper1 paper2 pic progc progl progp trans".split()
INPUTS = ("book1", "calgary", "tar", "large")
SMALL = ("book1", "calgary", "tar")  # the default run; "large" only when asked
LARGE_LEVEL = "5"
PROGRAMS = ("KelvraCC", "Kelvra")
PEERS = ("zpaq", "7z", "xz", "zstd", "bzip2")
FIXED_MTIME = 946684800  # 2000-01-01 00:00:00 UTC: the tar's members and the made files
SCRIPT = os.path.abspath(__file__)
ROOT = os.path.dirname(os.path.dirname(SCRIPT))
TIME = "/usr/bin/time"  # GNU time: the child's own peak memory (see run())


class Failure(Exception):
    pass


class Input:
    """What is compressed: names under folder (for the archivers) and one
    file holding the same bytes in order (for the stream compressors)."""

    def __init__(self, name, folder, names, stream, note):
        self.name, self.folder, self.names, self.stream, self.note = name, folder, names, stream, note
        self.size = sum(os.path.getsize(os.path.join(folder, n)) for n in names)


class Config:
    """One program with one setting. pack(inp, archive) and
    unpack(inp, archive, out) give (command, cwd, stdin file, stdout file);
    kind 'stream' extracts to out/data, the others into the folder out."""

    def __init__(self, label, build, program, setting, threads, kind, pack, unpack, suffix, inputs=SMALL):
        self.label, self.build, self.program, self.setting = label, build, program, setting
        self.threads, self.kind, self.pack, self.unpack, self.suffix = threads, kind, pack, unpack, suffix
        self.inputs = inputs  # the inputs it runs on: the small ones or the large one

    def applies(self, inp):
        return inp.name in self.inputs

    @property
    def key(self):
        return (self.build, self.program, self.setting, self.threads)

    @property
    def thread_key(self):
        return self.threads or "1"


class Sample:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def probe(exe):
    """(help text, whether it has --threads) of a Kelvra program."""
    try:
        proc = subprocess.run([exe, "-h"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure("%s -h: %s" % (exe, e))
    text = proc.stdout.decode("utf-8", "replace")
    return text, "--threads" in text


def version(exe, help_text):
    if "--version" in help_text:
        try:
            out = subprocess.run([exe, "-V"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60).stdout.decode("utf-8", "replace")
            if out.strip():
                return out.strip().splitlines()[0]
        except (OSError, subprocess.TimeoutExpired):
            pass
    lines = [l for l in help_text.splitlines() if l.strip()]
    return lines[0].strip() if lines else "?"


def run(cmd, cwd, stdin_path, stdout_path, scratch):
    """Runs cmd; returns (wall seconds, CPU seconds, peak RSS in KB, status,
    end of its standard error). The peak comes from GNU time when present:
    ru_maxrss of a child spawned straight from Python includes the Python
    process it started as."""
    err_path = scratch + ".err"
    mem_path = scratch + ".mem"
    full = [TIME, "-f", "%M", "-o", mem_path, "--"] + cmd if USE_TIME else cmd
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(err_path, "wb")
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(full, cwd=cwd, stdin=stdin, stdout=stdout, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        for f in (stdin, stdout, err):
            if f is not subprocess.DEVNULL:
                f.close()
    rss = usage.ru_maxrss
    if USE_TIME:
        try:
            with open(mem_path) as f:
                rss = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
    with open(err_path, "rb") as f:
        tail = f.read()[-600:].decode("utf-8", "replace").replace("\b", "").strip()
    return wall, usage.ru_utime + usage.ru_stime, rss, proc.returncode, tail


def check_folder(inp, out):
    """What is wrong with the extracted folder out, or None."""
    found = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
    if found != sorted(inp.names):
        missing = sorted(set(inp.names) - set(found))
        extra = sorted(set(found) - set(inp.names))
        return "extracted files are not the input's: missing %s, extra %s" % (missing, extra)
    for n in inp.names:
        if not filecmp.cmp(os.path.join(inp.folder, n), os.path.join(out, n), shallow=False):
            return "%s differs from the input after extraction" % n
    return None


def check_stream(inp, out):
    data = os.path.join(out, "data")
    if not filecmp.cmp(inp.stream, data, shallow=False):
        return "decompressed bytes differ from the input (%d bytes against %d)" % (
            os.path.getsize(data), os.path.getsize(inp.stream))
    return None


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def measure(cfg, inp, work_root):
    """One packing and one extraction of inp with cfg, in a fresh folder."""
    work = tempfile.mkdtemp(prefix="m_", dir=work_root)
    try:
        archive = os.path.join(work, "archive" + cfg.suffix)
        out = os.path.join(work, "out")
        os.mkdir(out)
        cmd, cwd, stdin, stdout = cfg.pack(inp, archive)
        c_wall, c_cpu, c_rss, rc, tail = run(cmd, cwd, stdin, stdout, os.path.join(work, "pack"))
        if rc != 0:
            raise Failure("packing failed with status %d: %s" % (rc, tail or "(no message)"))
        if not os.path.isfile(archive):
            raise Failure("packing wrote no archive")
        size = os.path.getsize(archive)
        digest = sha256(archive)
        cmd, cwd, stdin, stdout = cfg.unpack(inp, archive, out)
        x_wall, x_cpu, x_rss, rc, tail = run(cmd, cwd, stdin, stdout, os.path.join(work, "unpack"))
        if rc != 0:
            raise Failure("extraction failed with status %d: %s" % (rc, tail or "(no message)"))
        problem = check_stream(inp, out) if cfg.kind == "stream" else check_folder(inp, out)
        if problem:
            raise Failure("MISMATCH: " + problem)
        return Sample(ok=True, error="", size=size, sha=digest, c_s=c_wall, x_s=x_wall,
                      c_cpu=c_cpu, x_cpu=x_cpu, c_rss=c_rss, x_rss=x_rss)
    except Failure as e:
        return Sample(ok=False, error=str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- configurations ---------------------------------------------------------

def kelvra_config(build, program, exe, level, threads, inputs=SMALL, extra=()):
    topt = ["-T", threads] if threads else []
    extra = list(extra)
    label = "%s -%s%s%s" % (program, level, "".join(" " + e for e in extra), " -T%s" % threads if threads else "")
    if build != "this":
        label += " [%s]" % build

    def pack(inp, archive):
        return [exe, "-" + level] + extra + topt + [archive] + inp.names, inp.folder, None, None

    def unpack(inp, archive, out):
        return [exe] + topt + [archive], out, None, None

    return Config(label, build, program, " ".join(["-" + level] + extra), threads, "kelvra", pack, unpack, ".kel",
                  inputs)


def peer_configs(wanted):
    """The peers asked for and installed, and messages for those missing."""
    configs, missing = [], []

    def stream(label, program, setting, exe, args, unargs, suffix):
        def pack(inp, archive):
            return [exe] + args, inp.folder, inp.stream, archive

        def unpack(inp, archive, out):
            return [exe] + unargs, out, archive, os.path.join(out, "data")

        configs.append(Config(label, "", program, setting, "1", "stream", pack, unpack, suffix))

    if "zpaq" in wanted:
        zpaq = shutil.which("zpaq")
        if not zpaq:
            missing.append("zpaq -m4, zpaq -m5 (no zpaq)")
        for m in ("4", "5") if zpaq else ():
            def pack(inp, archive, m=m):
                return [zpaq, "a", archive] + inp.names + ["-m" + m, "-t1"], inp.folder, None, None

            def unpack(inp, archive, out):
                return [zpaq, "x", archive, "-t1"], out, None, None

            configs.append(Config("zpaq -m" + m, "", "zpaq", "-m" + m, "1", "archiver", pack, unpack, ".zpaq"))
    if "7z" in wanted:
        seven = shutil.which("7z") or shutil.which("7zz") or shutil.which("7za")
        if not seven:
            missing.append("7z PPMd (no 7z, 7zz or 7za)")
        else:
            quiet = ["-bd", "-bso0", "-bsp0"]

            def pack(inp, archive):
                return ([seven, "a", "-t7z", "-m0=PPMd", "-mx=9", "-mmt=1"] + quiet + [archive] + inp.names,
                        inp.folder, None, None)

            def unpack(inp, archive, out):
                return [seven, "x", "-y", "-mmt=1"] + quiet + ["-o" + out, archive], out, None, None

            configs.append(Config("7z PPMd", "", "7z", "-m0=PPMd -mx=9", "1", "archiver", pack, unpack, ".7z"))
    for name, label, setting, args, unargs, suffix in (
            ("xz", "xz -9e", "-9e", ["-9e", "-T1", "-c"], ["-dc", "-T1"], ".xz"),
            ("zstd", "zstd --ultra -22", "--ultra -22", ["--ultra", "-22", "-T1", "-c", "-q"], ["-dc", "-q"], ".zst"),
            ("bzip2", "bzip2 -9", "-9", ["-9", "-c"], ["-dc"], ".bz2")):
        if name not in wanted:
            continue
        exe = shutil.which(name)
        if exe:
            stream(label, name, setting, exe, args, unargs, suffix)
        else:
            missing.append("%s (no %s)" % (label, name))
    return configs, missing


def large_peer_configs(wanted, threads):
    """The peers on the large input, each at every thread count: zpaq -m5
    -tN, 7z PPMd -mmt=N, xz -9 -T N, zstd -19 -T N (the same threads both
    ways, as a user would give them); and messages for those missing."""
    configs, missing = [], []
    big = ("large",)
    zpaq = shutil.which("zpaq") if "zpaq" in wanted else None
    seven = (shutil.which("7z") or shutil.which("7zz") or shutil.which("7za")) if "7z" in wanted else None
    xz = shutil.which("xz") if "xz" in wanted else None
    zstd = shutil.which("zstd") if "zstd" in wanted else None
    for name, exe in (("zpaq", zpaq), ("7z", seven), ("xz", xz), ("zstd", zstd)):
        if name in wanted and not exe:
            missing.append("%s on the large input (not installed)" % name)
    quiet = ["-bd", "-bso0", "-bsp0"]
    for t in threads:
        if zpaq:
            def pack(inp, archive, t=t):
                return [zpaq, "a", archive] + inp.names + ["-m5", "-t" + t], inp.folder, None, None

            def unpack(inp, archive, out, t=t):
                return [zpaq, "x", archive, "-t" + t], out, None, None

            configs.append(Config("zpaq -m5 -t%s" % t, "", "zpaq", "-m5", t, "archiver", pack, unpack, ".zpaq",
                                  big))
        if seven:
            def pack(inp, archive, t=t):
                return ([seven, "a", "-t7z", "-m0=PPMd", "-mx=9", "-mmt=" + t] + quiet + [archive] + inp.names,
                        inp.folder, None, None)

            def unpack(inp, archive, out, t=t):
                return [seven, "x", "-y", "-mmt=" + t] + quiet + ["-o" + out, archive], out, None, None

            configs.append(Config("7z PPMd -mmt=%s" % t, "", "7z", "-m0=PPMd -mx=9", t, "archiver", pack, unpack,
                                  ".7z", big))
        for name, exe, setting, args, unargs, suffix in (
                ("xz", xz, "-9", ["-9", "-T" + t, "-c"], ["-dc", "-T" + t], ".xz"),
                ("zstd", zstd, "-19", ["-19", "-T" + t, "-c", "-q"], ["-dc", "-T" + t, "-q"], ".zst")):
            if not exe:
                continue

            def pack(inp, archive, exe=exe, args=args):
                return [exe] + args, inp.folder, inp.stream, archive

            def unpack(inp, archive, out, exe=exe, unargs=unargs):
                return [exe] + unargs, out, archive, os.path.join(out, "data")

            configs.append(Config("%s %s -T%s" % (name, setting, t), "", name, setting, t, "stream", pack, unpack,
                                  suffix, big))
    order = ["zpaq", "7z", "xz", "zstd"]
    configs.sort(key=lambda c: (order.index(c.program), int(c.threads)))
    return configs, missing


def thread_list(cores):
    """1, 2, 4, 8 and the processors where more, none above the processors."""
    counts = [t for t in (1, 2, 4, 8) if t <= cores]
    if cores > counts[-1]:
        counts.append(cores)
    return ",".join(str(t) for t in counts)


# ---- inputs -----------------------------------------------------------------

def make_inputs(calgary, wanted, work):
    inputs = []
    if "book1" in wanted:
        inputs.append(Input("book1", calgary, ["book1"], os.path.join(calgary, "book1"), "the one file"))
    if "calgary" in wanted:
        cat = os.path.join(work, "calgary.cat")
        with open(cat, "wb") as out:
            for n in CALGARY:
                with open(os.path.join(calgary, n), "rb") as f:
                    shutil.copyfileobj(f, out)
        inputs.append(Input("calgary", calgary, list(CALGARY), cat,
                            "14 files in one archive (zpaq, 7z: their own archive of the files; "
                            "xz, zstd, bzip2: the files concatenated in that order)"))
    if "tar" in wanted:
        path = os.path.join(work, "calgary.tar")
        with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
            for n in CALGARY:
                info = tarfile.TarInfo(n)
                info.size = os.path.getsize(os.path.join(calgary, n))
                info.mtime, info.mode, info.type = FIXED_MTIME, 0o644, tarfile.REGTYPE
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                with open(os.path.join(calgary, n), "rb") as f:
                    tar.addfile(info, f)
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))
        inputs.append(Input("tar", work, ["calgary.tar"], path,
                            "a tar of the 14 files (fixed times and owner) as one file"))
    return inputs


def make_large(build, prefix, work):
    """The large input (see large_input.py), or a message why there is none.
    With prefix, its first prefix bytes, as a file of the same name."""
    try:
        path, size, digest, versions, note = large_input.make(build)
    except large_input.Unavailable as e:
        return None, "large input skipped: %s" % e
    text = "English text of %s, SHA-256 %s (%s)" % (", ".join(versions), digest[:16], note)
    folder = os.path.dirname(path)
    if prefix and prefix < size:
        folder = os.path.join(work, "large")
        os.mkdir(folder)
        with open(path, "rb") as f, open(os.path.join(folder, large_input.NAME), "wb") as out:
            out.write(f.read(prefix))
        path = os.path.join(folder, large_input.NAME)
        text = "the first %s bytes of the %s" % ("{:,}".format(prefix), text)
    os.utime(path, (FIXED_MTIME, FIXED_MTIME))
    return Input("large", folder, [large_input.NAME], path, text), None


# ---- figures ----------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class Row:
    """The figures of one configuration on one input, over all rounds."""

    def __init__(self, cfg, inp, samples):
        self.cfg, self.inp, self.samples = cfg, inp, samples
        good = [s for s in samples if s is not None and s.ok]
        self.failed = [s.error for s in samples if s is not None and not s.ok]
        self.runs = len([s for s in samples if s is not None])
        self.size = median([s.size for s in good])
        self.sizes = sorted(set(s.size for s in good))
        self.shas = sorted(set(s.sha for s in good))
        self.c_s = median([s.c_s for s in good])
        self.x_s = median([s.x_s for s in good])
        self.c_rss = median([s.c_rss for s in good])
        self.x_rss = median([s.x_rss for s in good])
        self.c_cpu = median([s.c_cpu for s in good])
        self.x_cpu = median([s.x_cpu for s in good])
        self.ratios = {}  # compare build name -> (compress ratio, extract ratio, bytes note)

    def per_run(self, field):
        return [getattr(s, field) if s is not None and s.ok else None for s in self.samples]

    @property
    def bpb(self):
        return 8.0 * self.size / self.inp.size if self.size is not None else None

    def kbps(self, seconds):
        return self.inp.size / 1024.0 / seconds if seconds else None

    @property
    def status(self):
        if self.failed:
            return "FAILED"
        return "ok" if self.runs else "-"


def reference(rows_by_key, name, row):
    """The compare build's row for the same program, level and input: the
    same thread count, or its one row when it has no thread option."""
    cfg = row.cfg
    candidates = [r for (b, p, s, t, i), r in rows_by_key.items()
                  if b == name and p == cfg.program and s == cfg.setting and i == row.inp.name]
    for r in candidates:
        if r.cfg.thread_key == cfg.thread_key:
            return r
    for r in candidates:
        if not r.cfg.threads:
            return r
    return None


def paired_ratio(a, b):
    ratios = [x / y for x, y in zip(a, b) if x is not None and y]
    return statistics.median(ratios) if ratios else None


def make_rows(configs, inputs, samples, compares):
    rows = []
    by_key = {}
    for inp in inputs:
        for cfg in configs:
            if not cfg.applies(inp):
                continue
            row = Row(cfg, inp, samples[(cfg.key, inp.name)])
            rows.append(row)
            by_key[cfg.key + (inp.name,)] = row
    for row in rows:
        if row.cfg.build != "this":
            continue
        for name in compares:
            ref = reference(by_key, name, row)
            if ref is None:
                continue
            c = paired_ratio(row.per_run("c_s"), ref.per_run("c_s"))
            x = paired_ratio(row.per_run("x_s"), ref.per_run("x_s"))
            note = ""
            if row.size is not None and ref.size is not None:
                if row.shas and row.shas == ref.shas:
                    note = "same"
                elif row.size == ref.size:
                    note = "0 (differ)"
                else:
                    note = "%+d" % (row.size - ref.size)
            row.ratios[name] = (c, x, note)
    return rows


def speedup(row, rows):
    """(compress, extract) speed of row over its one-thread reference among
    rows: the same build, program and setting at -T1; for Kelvra with
    blocks, the solid archive (-B 0 -T1)."""
    cfg = row.cfg
    refs = [r for r in rows if r.cfg.build == cfg.build and r.cfg.program == cfg.program
            and r.cfg.thread_key == "1" and r.cfg.setting == cfg.setting + " -B 0"]
    refs = refs or [r for r in rows if r.cfg.build == cfg.build and r.cfg.program == cfg.program
                    and r.cfg.setting == cfg.setting and r.cfg.thread_key == "1"]
    if not refs:
        return None, None
    ref = refs[0]
    c = ref.c_s / row.c_s if ref.c_s and row.c_s else None
    x = ref.x_s / row.x_s if ref.x_s and row.x_s else None
    return c, x


def fmt(value, pattern, empty="-"):
    return empty if value is None else pattern % value


def table(rows, inputs, compares, header_lines):
    lines = list(header_lines)
    for inp in inputs:
        mine = [r for r in rows if r.inp is inp]
        lines.append("")
        lines.append("%s: %s bytes, %s" % (inp.name, "{:,}".format(inp.size), inp.note))
        head = ["program", "bytes", "bpb", "c KB/s", "x KB/s", "c MiB", "x MiB"]
        scaling = inp.name == "large"
        if scaling:
            head += ["c vs T1", "x vs T1"]
        for name in compares:
            head += ["c/" + name, "x/" + name, "bytes vs " + name]
        head.append("check")
        body = []
        for r in mine:
            cells = [r.cfg.label, "-" if r.size is None else "{:,}".format(int(r.size)),
                     fmt(r.bpb, "%.3f"), fmt(r.kbps(r.c_s), "%.1f"), fmt(r.kbps(r.x_s), "%.1f"),
                     fmt(r.c_rss and r.c_rss / 1024.0, "%.1f"), fmt(r.x_rss and r.x_rss / 1024.0, "%.1f")]
            if scaling:
                c, x = speedup(r, mine)
                cells += [fmt(c, "%.2f"), fmt(x, "%.2f")]
            for name in compares:
                c, x, note = r.ratios.get(name, (None, None, ""))
                cells += [fmt(c, "%.3f", ""), fmt(x, "%.3f", ""), note]
            cells.append(r.status)
            body.append(cells)
        widths = [max(len(row[i]) for row in [head] + body) for i in range(len(head))]
        def line(cells):
            return "  " + "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                                    for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
        lines.append(line(head))
        lines.extend(line(c) for c in body)
        for r in mine:
            if len(r.sizes) > 1:
                lines.append("  note: %s gave different sizes in different runs: %s" % (r.cfg.label, r.sizes))
            for e in sorted(set(r.failed)):
                lines.append("  FAILED: %s: %s" % (r.cfg.label, e))
    lines.append("")
    lines.append("bpb: bits per input byte. KB/s: input bytes / 1024 / wall seconds (c: compress, x: extract).")
    lines.append("MiB: peak resident memory of the process. Medians of the runs.")
    if any(inp.name == "large" for inp in inputs):
        lines.append("c vs T1, x vs T1 (large input): speed against the same program and setting with one thread"
                     " (Kelvra: against -B 0 -T1, one solid archive, where the programs have --block-size).")
    if compares:
        lines.append("c/NAME, x/NAME: time against the same program, level and input of build NAME (median of")
        lines.append("the per-round ratios; below 1 is faster). bytes vs NAME: 'same' when the compressed bytes")
        lines.append("are identical, else the size difference.")
    return "\n".join(lines) + "\n"


def write_csv(path, rows, compares):
    fields = ["input", "input_bytes", "input_files", "input_form", "build", "bin", "program", "setting",
              "threads", "label", "runs", "verified", "compressed_bytes", "bits_per_byte", "compress_kbps",
              "extract_kbps", "compress_s", "extract_s", "compress_maxrss_kb", "extract_maxrss_kb",
              "compress_cpu_s", "extract_cpu_s", "sha256"]
    for name in compares:
        fields += ["compress_time_ratio_" + name, "extract_time_ratio_" + name, "bytes_vs_" + name]
    fields += ["compress_s_runs", "extract_s_runs", "compress_maxrss_kb_runs", "extract_maxrss_kb_runs",
               "compress_cpu_s_runs", "extract_cpu_s_runs", "compressed_bytes_runs", "error"]

    def num(v, pattern="%.4f"):
        return "" if v is None else pattern % v

    def joined(values, pattern="%.4f"):
        return ";".join(num(v, pattern) for v in values)

    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(fields)
        for r in rows:
            if not r.runs:
                continue
            verified = "FAILED" if r.failed else "yes"
            cells = [r.inp.name, r.inp.size, len(r.inp.names), r.inp.note, r.cfg.build or "peer",
                     BIN_OF.get(r.cfg.build, ""), r.cfg.program, r.cfg.setting, r.cfg.threads, r.cfg.label,
                     r.runs, verified, num(r.size, "%d"), num(r.bpb), num(r.kbps(r.c_s), "%.2f"),
                     num(r.kbps(r.x_s), "%.2f"), num(r.c_s), num(r.x_s), num(r.c_rss, "%d"),
                     num(r.x_rss, "%d"), num(r.c_cpu), num(r.x_cpu), ";".join(r.shas)]
            for name in compares:
                c, x, note = r.ratios.get(name, (None, None, ""))
                cells += [num(c), num(x), note]
            cells += [joined(r.per_run("c_s")), joined(r.per_run("x_s")), joined(r.per_run("c_rss"), "%d"),
                      joined(r.per_run("x_rss"), "%d"), joined(r.per_run("c_cpu")), joined(r.per_run("x_cpu")),
                      joined(r.per_run("size"), "%d"), " | ".join(sorted(set(r.failed)))]
            w.writerow(cells)


# ---- the picture --------------------------------------------------------------

def plot(csv_path, png_path):
    """Compressed size against compression speed, one panel per input."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FuncFormatter, NullFormatter

    with open(csv_path, newline="") as f:
        rows = [r for r in csv.DictReader(f) if r["verified"] == "yes" and r["compress_kbps"]]
    if not rows:
        print("no figures to draw")
        return
    inputs = []
    for r in rows:
        if r["input"] not in inputs:
            inputs.append(r["input"])
    builds = []
    for r in rows:
        if r["build"] not in ("this", "peer") and r["build"] not in builds:
            builds.append(r["build"])
    colours = {"KelvraCC": "tab:blue", "Kelvra": "tab:orange"}
    build_markers = ["s", "D", "^", "v", "P"]
    peer_markers = {"zpaq": "X", "7z": "p", "xz": "*", "zstd": "h", "bzip2": "d"}

    def style(r):
        if r["build"] == "peer":
            return dict(color="0.35", marker=peer_markers.get(r["program"], "x"))
        colour = colours.get(r["program"], "tab:green")
        if r["build"] == "this":
            return dict(color=colour, marker="o")
        return dict(facecolors="none", edgecolors=colour,
                    marker=build_markers[builds.index(r["build"]) % len(build_markers)])

    def panel(ax, points, title, label_all):
        points = sorted(points, key=lambda r: (int(r["compressed_bytes"]), float(r["compress_kbps"])))
        xy = [(float(r["compress_kbps"]), int(r["compressed_bytes"])) for r in points]
        for r, (x, y) in zip(points, xy):
            ax.scatter([x], [y], s=40, zorder=3, linewidths=1.4, **style(r))
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: "{:,.0f}".format(v) if v >= 1 else "%g" % v))
        ax.set_xlabel("compression speed, KB/s (log scale)")
        ax.set_ylabel("compressed size, bytes")
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: "{:,.0f}".format(v)))
        ax.set_title(title, fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
        ax.margins(x=0.25, y=0.1)
        low, high = ax.get_xlim()
        if high < 10 * low:  # less than a decade: the minor ticks carry the numbers
            ax.xaxis.set_minor_formatter(FuncFormatter(lambda v, _: "{:,.0f}".format(v) if v >= 10 else "%g" % v))
        else:
            ax.xaxis.set_minor_formatter(NullFormatter())
        # Labels: for each point the first place beside it that covers no
        # other label or point (in pixels, the text's size estimated).
        px = [tuple(ax.transData.transform(p)) for p in xy]
        scale = fig.dpi / 72.0
        taken = [(x - 5, y - 5, x + 5, y + 5) for x, y in px]
        for r, (x, y), (qx, qy) in zip(points, xy, px):
            if not (label_all or r["build"] == "peer"):
                continue
            w, h = len(r["label"]) * 7 * 0.56 * scale, 7 * 1.15 * scale
            best = None
            for dx, dy in ((6, 4), (6, -10), (-6, 4), (-6, -10), (6, 13), (-6, 13), (6, -19), (-6, -19),
                           (6, 22), (-6, 22), (6, -28), (-6, -28)):
                left = qx + dx * scale if dx > 0 else qx + dx * scale - w
                box = (left, qy + dy * scale, left + w, qy + dy * scale + h)
                hits = sum(1 for t in taken if box[0] < t[2] and t[0] < box[2] and box[1] < t[3] and t[1] < box[3])
                if best is None or hits < best[0]:
                    best = (hits, dx, dy, box)
                if hits == 0:
                    break
            _, dx, dy, box = best
            taken.append(box)
            ax.annotate(r["label"], (x, y), xytext=(dx, dy), textcoords="offset points", fontsize=7,
                        ha="left" if dx > 0 else "right")

    # One panel per input; when the Kelvra programs have more than two points
    # on an input, they crowd together, so a second row shows them alone.
    n = len(inputs)
    ours = {name: [r for r in rows if r["input"] == name and r["build"] != "peer"] for name in inputs}
    zoom = any(len(v) > 2 for v in ours.values()) and any(r["build"] == "peer" for r in rows)
    fig, axes = plt.subplots(2 if zoom else 1, n, figsize=(6.6 * n, 11.0 if zoom else 6.0), squeeze=False)
    for i, name in enumerate(inputs):
        mine = [r for r in rows if r["input"] == name]
        title = "%s (%s bytes)" % (name, "{:,}".format(int(mine[0]["input_bytes"])))
        panel(axes[0][i], mine, title, not zoom)
        if zoom:
            panel(axes[1][i], ours[name], title + ": KelvraCC and Kelvra", True)
    handles = [Line2D([], [], linestyle="", marker="o", color=c, label=p + " (this build)")
               for p, c in colours.items() if any(r["program"] == p and r["build"] == "this" for r in rows)]
    for b in builds:
        handles.append(Line2D([], [], linestyle="", marker=build_markers[builds.index(b) % len(build_markers)],
                              markerfacecolor="none", color="0.2", label="build " + b))
    for p, m in peer_markers.items():
        if any(r["program"] == p and r["build"] == "peer" for r in rows):
            handles.append(Line2D([], [], linestyle="", marker=m, color="0.35", label=p))
    runs = max(int(r["runs"]) for r in rows)
    ncol = min(len(handles), 4 * n)
    legend_rows = -(-len(handles) // ncol)
    fig.legend(handles=handles, loc="lower center", ncol=ncol, fontsize=8, frameon=False)
    fig.suptitle("Compressed size against compression speed (median of %d run%s)" % (runs, "" if runs == 1 else "s"))
    fig.tight_layout(rect=(0, 0.02 + 0.04 * legend_rows, 1, 0.96))
    fig.savefig(png_path, dpi=110)
    plt.close(fig)
    if any(r["input"] == "large" for r in rows):
        plot_threads([r for r in rows if r["input"] == "large"], threads_png(png_path))


def threads_png(png_path):
    return png_path[:-4] + "-threads.png" if png_path.endswith(".png") else png_path + "-threads"


def plot_threads(rows, png_path):
    """Speed against threads on the large input, both directions: one line
    per program and setting."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter

    lines = {}
    for r in rows:
        if not r["threads"]:
            continue
        name = re.sub(r" -[Tt]\d+$| -mmt=\d+$", "", r["label"])
        lines.setdefault(name, []).append(r)
    fig, axes = plt.subplots(1, 2, figsize=(13.2, 6.4), squeeze=False)
    counts = sorted({int(r["threads"]) for r in rows if r["threads"]})
    for ax, field, what in ((axes[0][0], "compress_kbps", "compression"), (axes[0][1], "extract_kbps", "extraction")):
        for name, points in sorted(lines.items()):
            points = sorted(points, key=lambda r: int(r["threads"]))
            style = "o-" if points[0]["build"] != "peer" else "s--"
            ax.plot([int(r["threads"]) for r in points], [float(r[field]) for r in points], style, label=name,
                    markersize=4)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xticks(counts)
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: "%d" % v))
        for axis in (ax.yaxis.set_major_formatter, ax.yaxis.set_minor_formatter):
            axis(FuncFormatter(lambda v, _: "{:,.0f}".format(v) if v >= 1 else "%g" % v))
        ax.set_xlabel("threads (-T, -t, -mmt)")
        ax.set_ylabel("%s speed, KB/s (log scale)" % what)
        ax.set_title("%s, large input (%s bytes)" % (what.capitalize(), "{:,}".format(int(rows[0]["input_bytes"]))),
                     fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=min(len(labels), 4), fontsize=8, frameon=False)
    fig.suptitle("Speed against threads on the large input (median of %d run%s)"
                 % (max(int(r["runs"]) for r in rows), "" if max(int(r["runs"]) for r in rows) == 1 else "s"))
    fig.tight_layout(rect=(0, 0.03 + 0.035 * -(-len(labels) // 4), 1, 0.95))
    fig.savefig(png_path, dpi=110)
    plt.close(fig)


def draw(csv_path, png_path):
    """Draws with the first of this Python, python3 and /usr/bin/python3 that
    has matplotlib; True when the picture was written."""
    tried = []
    for py in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if not py or not os.path.exists(py) or os.path.realpath(py) in tried:
            continue
        tried.append(os.path.realpath(py))
        if subprocess.run([py, "-c", "import matplotlib"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            continue
        proc = subprocess.run([py, SCRIPT, "--plot", csv_path, png_path])
        return proc.returncode == 0 and os.path.exists(png_path)
    print("picture skipped: no matplotlib in %s (Debian: apt-get install python3-matplotlib)"
          % ", ".join(tried or ["python3"]))
    return False


# ---- main -------------------------------------------------------------------

BIN_OF = {}
USE_TIME = False


def size_arg(text):
    m = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip().upper())
    if not m or int(m.group(1)) == 0:
        raise argparse.ArgumentTypeError("a size such as 20M, 4096K or 1000000")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


def split_list(text, allowed=None, what=""):
    items = list(dict.fromkeys(t.strip() for t in text.split(",") if t.strip()))
    if allowed is not None:
        bad = [t for t in items if t not in allowed]
        if bad:
            sys.exit("unknown %s: %s (choose from %s)" % (what, ", ".join(bad), ", ".join(allowed)))
    return items


def main():
    global USE_TIME
    cores = len(os.sched_getaffinity(0))
    many = min(4, cores)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default="build/bin", help="folder of KelvraCC, Kelvra and kelvra.dic (build/bin)")
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"),
                    help="corpus folder holding calgary/ (../shared/corpus)")
    ap.add_argument("--inputs", default=",".join(SMALL),
                    help="of book1,calgary,tar,large (book1,calgary,tar; large only when named)")
    ap.add_argument("--levels", default="5,9", help="levels, e.g. 5,9 or 6e (5,9)")
    ap.add_argument("--programs", default=",".join(PROGRAMS), help="of KelvraCC,Kelvra (both)")
    ap.add_argument("--threads", default=",".join(sorted({"1", str(many)}, key=int)),
                    help="thread counts for programs with --threads (1,%d: min(4, cores))" % many)
    ap.add_argument("--large-threads", default=thread_list(cores),
                    help="thread counts on the large input, for all programs (%s: 1,2,4,8 and the processors "
                         "where more)" % thread_list(cores))
    ap.add_argument("--large-prefix", type=size_arg, metavar="SIZE",
                    help="only the first SIZE bytes of the large input (K, M, G: binary), for a short run")
    ap.add_argument("--peers", default=",".join(PEERS), help="of zpaq,7z,xz,zstd,bzip2 (all installed)")
    ap.add_argument("--no-peers", action="store_true", help="no other compressors")
    ap.add_argument("--compare", action="append", default=[], metavar="NAME=BINDIR",
                    help="another build's KelvraCC/Kelvra as extra rows, with time ratios (repeatable)")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each configuration; medians (3)")
    ap.add_argument("--jobs", type=int, default=1, help="measurements at once (1; more disturbs timing)")
    ap.add_argument("--out", default="build/bench", help="folder for bench.txt, bench.csv, bench.png")
    ap.add_argument("--work", default=None, help="folder for the temporary files (system temporary)")
    ap.add_argument("--dry-run", action="store_true", help="print the configurations and commands only")
    ap.add_argument("--plot", nargs=2, metavar=("CSV", "PNG"), help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.plot:
        plot(*args.plot)
        return 0
    if args.repeat < 1 or args.jobs < 1:
        sys.exit("--repeat and --jobs must be at least 1")
    inputs_wanted = split_list(args.inputs, INPUTS, "input")
    programs = split_list(args.programs, PROGRAMS, "program")
    peers_wanted = [] if args.no_peers else split_list(args.peers, PEERS, "peer")
    levels = split_list(args.levels)
    for level in levels:
        if not re.fullmatch(r"[0-9]e?", level):
            sys.exit("bad level %r: a digit with an optional e, e.g. 5 or 6e" % level)
    threads = split_list(args.threads)
    if not threads or any(not t.isdigit() or int(t) < 1 for t in threads):
        sys.exit("bad --threads %r: counts from 1, e.g. 1,4" % args.threads)
    large_threads = sorted(split_list(args.large_threads), key=lambda t: int(t) if t.isdigit() else 0)
    if not large_threads or any(not t.isdigit() or int(t) < 1 for t in large_threads):
        sys.exit("bad --large-threads %r: counts from 1, e.g. 1,2,4,8" % args.large_threads)
    large = "large" in inputs_wanted
    small = [n for n in inputs_wanted if n != "large"]

    calgary = os.path.join(os.path.abspath(args.corpus), "calgary")
    absent = [n for n in CALGARY if not os.path.isfile(os.path.join(calgary, n))]
    if absent and small:
        print("bench: no Calgary corpus at %s (missing %s); set CORPUS=/path (or --corpus): %s skipped"
              % (calgary, ", ".join(absent), ", ".join(small)))
        small = []
        if not large:
            return 0

    builds = [("this", os.path.abspath(args.bin))]
    for item in args.compare:
        name, sep, folder = item.partition("=")
        if not sep or not name or not folder or not re.fullmatch(r"[A-Za-z0-9_.-]+", name) or name == "this":
            sys.exit("bad --compare %r: NAME=BINDIR, NAME of letters, digits, _ . -, not 'this'" % item)
        if name in [b for b, _ in builds]:
            sys.exit("--compare %s given twice" % name)
        builds.append((name, os.path.abspath(folder)))
    compares = [b for b, _ in builds[1:]]

    header = []
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    header.append("Kelvra benchmark, %s, %s: %d cores (nproc); %d measurement%s at a time; %s"
                  % (stamp, os.uname().nodename, cores, args.jobs, "" if args.jobs == 1 else "s",
                     "1 run of each" if args.repeat == 1 else
                     "%d runs of each, interleaved; medians" % args.repeat))
    configs = []
    for name, folder in builds:
        BIN_OF[name] = folder
        for program in programs:
            exe = os.path.join(folder, program)
            if not os.access(exe, os.X_OK):
                if name == "this":
                    sys.exit("no %s in %s (make build first, or --bin)" % (program, folder))
                header.append("%s: no %s in %s, skipped" % (name, program, folder))
                continue
            try:
                help_text, has_threads = probe(exe)
            except Failure as e:
                if name == "this":
                    sys.exit(str(e))
                header.append("%s: %s, skipped" % (name, e))
                continue
            if has_threads:
                how = "--threads found: -T %s" % " and -T ".join(threads)
            else:
                how = "no --threads: run once without it"
            header.append("%s %s (%s): %s%s" % (name, program, exe, version(exe, help_text),
                                                "; " + how if small else ""))
            if small:
                for level in levels:
                    for t in (threads if has_threads else [""]):
                        configs.append(kelvra_config(name, program, exe, level, t))
            if not large:
                continue
            # On the large input the threads pay only where each takes its
            # own blocks; one archive's stream is coded by at most four.
            if has_threads and "--block-size" in help_text:
                counts = large_threads
                header.append("%s %s on the large input: --block-size found: -%s -T %s, and -%s -B 0 -T1 "
                              "(one solid archive) beside them"
                              % (name, program, LARGE_LEVEL, ",".join(counts), LARGE_LEVEL))
                configs.append(kelvra_config(name, program, exe, LARGE_LEVEL, "1", ("large",), ["-B", "0"]))
            elif has_threads:
                counts = [t for t in large_threads if t in ("1", "4")] or large_threads[:1]
                header.append("%s %s on the large input: no --block-size: -%s at -T %s only (one archive: "
                              "packing takes four threads at most, extraction one)"
                              % (name, program, LARGE_LEVEL, " and -T ".join(counts)))
            else:
                counts = [""]
            for t in counts:
                configs.append(kelvra_config(name, program, exe, LARGE_LEVEL, t, ("large",)))
    peers, missing = peer_configs(peers_wanted) if small else ([], [])
    if peers:
        header.append("peers: " + ", ".join(p.label for p in peers)
                      + " (one thread: zpaq -t1, 7z -mmt=1, xz -T1, zstd -T1; 7z: -m0=PPMd -mx=9)")
    if large and peers_wanted:
        big, big_missing = large_peer_configs(peers_wanted, large_threads)
        if big:
            header.append("peers on the large input, at -T %s both ways: zpaq -m5 -tN, 7z PPMd -mx=9 -mmt=N, "
                          "xz -9 -T N, zstd -19 -T N (those installed)" % ",".join(large_threads))
        peers += big
        missing += big_missing
    if missing:
        header.append("peers not installed, skipped: " + "; ".join(missing))
    if args.no_peers:
        header.append("peers: left out (--no-peers)")
    USE_TIME = os.access(TIME, os.X_OK)
    if not USE_TIME:
        header.append("memory: no %s (Debian package time); the peaks include the Python that starts each run"
                      % TIME)
    if args.jobs > 1:
        header.append("WARNING: --jobs %d runs measurements at the same time; they disturb each other's "
                      "speed (and, with -T, may want more than the %d cores)" % (args.jobs, cores))

    # Schedule: the builds' rows of one program, level and thread count
    # side by side (which build goes first turns each round), then the peers.
    groups = {}
    for cfg in configs:
        groups.setdefault((cfg.inputs, cfg.program, cfg.setting, cfg.thread_key), []).append(cfg)
    ordered = [c for g in groups.values() for c in g] + peers
    # Shown by program and level: this build's rows, then each compared build's.
    build_names = [b for b, _ in builds]

    def order(c):
        level = levels.index(c.setting[1:]) if c.setting[1:] in levels else -1
        return (programs.index(c.program), level, c.setting, build_names.index(c.build), int(c.threads or 0))

    shown = sorted(configs, key=order) + peers

    work_root = tempfile.mkdtemp(prefix="kelvra_bench_", dir=args.work)
    failures = 0
    try:
        inputs = make_inputs(calgary, small, work_root)
        if large:
            big, why = make_large(os.path.join(ROOT, "build", "bench", "large"), args.large_prefix, work_root)
            if big:
                inputs.append(big)
            else:
                header.append(why)
                configs = [c for c in configs if c.inputs != ("large",)]
                peers = [c for c in peers if c.inputs != ("large",)]
                shown = [c for c in shown if c.inputs != ("large",)]
                groups = {k: g for k, g in groups.items() if k[0] != ("large",)}
                ordered = [c for c in ordered if c.inputs != ("large",)]
        if not inputs:
            print("\n".join(header))
            print("bench: no input to run")
            return 0
        print("\n".join(header), flush=True)
        for inp in inputs:
            print("input %s: %s bytes, %s" % (inp.name, "{:,}".format(inp.size), inp.note), flush=True)

        rounds = []
        for r in range(args.repeat):
            tasks = []
            for inp in inputs:
                for group in groups.values():
                    k = r % len(group)
                    tasks += [(cfg, inp) for cfg in group[k:] + group[:k] if cfg.applies(inp)]
                tasks += [(cfg, inp) for cfg in peers if cfg.applies(inp)]
            rounds.append(tasks)
        if args.dry_run:
            for cfg, inp in rounds[0]:
                a = os.path.join("WORK", "archive" + cfg.suffix)
                cmd, cwd, i, o = cfg.pack(inp, a)
                ucmd, ucwd, ui, uo = cfg.unpack(inp, a, "OUT")
                print("%s / %s:\n  pack:   (in %s) %s%s%s\n  unpack: (in %s) %s%s%s" % (
                    cfg.label, inp.name, cwd, " ".join(cmd), " < " + i if i else "", " > " + o if o else "",
                    ucwd, " ".join(ucmd), " < " + ui if ui else "", " > " + uo if uo else ""))
            return 0

        samples = {(cfg.key, inp.name): [None] * args.repeat for cfg in ordered for inp in inputs
                   if cfg.applies(inp)}
        os.makedirs(args.out, exist_ok=True)
        out_txt = os.path.join(args.out, "bench.txt")
        out_csv = os.path.join(args.out, "bench.csv")
        out_png = os.path.join(args.out, "bench.png")
        lock = threading.Lock()
        total = sum(len(t) for t in rounds)
        done = [0]
        start = time.monotonic()

        def task(r, cfg, inp):
            s = measure(cfg, inp, work_root)
            with lock:
                samples[(cfg.key, inp.name)][r] = s
                done[0] += 1
                if s.ok:
                    msg = "%s bytes, c %.1f KB/s, x %.1f KB/s" % (
                        "{:,}".format(s.size), inp.size / 1024.0 / s.c_s, inp.size / 1024.0 / s.x_s)
                else:
                    msg = "*** FAILED: " + s.error
                print("[%d/%d, %.0f s] round %d: %s on %s: %s" % (
                    done[0], total, time.monotonic() - start, r + 1, cfg.label, inp.name, msg),
                    file=sys.stderr, flush=True)

        for r, tasks in enumerate(rounds):
            if args.jobs == 1:
                for cfg, inp in tasks:
                    task(r, cfg, inp)
            else:
                with ThreadPoolExecutor(args.jobs) as pool:
                    for f in [pool.submit(task, r, cfg, inp) for cfg, inp in tasks]:
                        f.result()
            rows = make_rows(shown, inputs, samples, compares)
            text = table(rows, inputs, compares, header)
            with open(out_txt, "w") as f:
                f.write(text)
            write_csv(out_csv, rows, compares)

        failures = sum(1 for row in rows if row.failed)
        print(text[len("\n".join(header)) + 1:], end="")
        for old in (out_png, threads_png(out_png)):
            if os.path.exists(old):
                os.remove(old)  # a picture of an earlier run must not pass for this one's
        drew = draw(out_csv, out_png)
        print("\ntable: %s\ncsv:   %s" % (os.path.abspath(out_txt), os.path.abspath(out_csv)))
        if drew:
            print("png:   %s" % os.path.abspath(out_png))
            if os.path.exists(threads_png(out_png)):
                print("png:   %s" % os.path.abspath(threads_png(out_png)))
        if failures:
            print("\n*** %d configuration%s FAILED (see FAILED lines above)" % (failures, "" if failures == 1 else "s"),
                  file=sys.stderr)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
