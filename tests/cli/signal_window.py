#!/usr/bin/env python3
"""SIGTERM at many moments of a run: nothing unfinished is ever left.

An archive of many small members is extracted, and the run is ended by
SIGTERM at a moment drawn at random from the time its members are written
(most of which goes to making, moving and closing files, where the window
between making a temporary file and handing its name to the signal handler
would show). Some runs pack instead, signalled at any moment from the
start, when the archive's own temporary file is made. After each run:
no temporary file (".NAME.kelvra-XXXXXX") is left, every file there is
complete (equal to its source), and the status is the signal's (or 0 when
the run ended first).

Arguments: bin-dir, source-dir, corpus-dir (unused), then optionally
--runs N (default 40; the `stress` label runs hundreds)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 40
PROGRAMS = ["KelvraCC", "Kelvra"]
MEMBERS = 400
PACK_EVERY = 5  # one run in five packs


def member_bytes(i):
    return ("member %d\n" % i).encode() * (1 + i % 3)


def leftovers(folder, sources):
    """Problems in folder: temporary files, files that are not complete."""
    problems = []
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if ".kelvra-" in name:
                problems.append("temporary file %s (%d bytes)" % (rel, os.path.getsize(path)))
            elif rel in sources:
                with open(path, "rb") as f:
                    if f.read() != sources[rel]:
                        problems.append("%s incomplete" % rel)
            else:
                problems.append("unexpected %s" % rel)
    return problems


def run_once(prog, d, rng, packing, sources):
    out = os.path.join(d, "out")
    if packing:
        # The members are the inputs; only the archive may appear.
        work, args = os.path.join(d, "src"), ["-0", "-T1", "../new.kel"] + sorted(sources)
        if os.path.exists(os.path.join(d, "new.kel")):
            os.remove(os.path.join(d, "new.kel"))
    else:
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        work, args = out, ["../a.kel"]
    p = subprocess.Popen([os.path.join(BIN, prog)] + args, cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if packing:
        time.sleep(rng.uniform(0, 0.12))
    else:
        # From the first member on: the window is where members are written.
        seen = b""
        while b"extracted" not in seen:
            chunk = p.stdout.read1(4096)
            if not chunk:
                break
            seen += chunk
        time.sleep(rng.uniform(0, 0.04))
    p.send_signal(signal.SIGTERM)
    p.stdout.read()
    status = p.wait(timeout=60)
    problems = []
    if status not in (0, -signal.SIGTERM):
        problems.append("status %r" % status)
    if packing:
        names = [n for n in os.listdir(d) if ".kelvra-" in n]
        problems += ["temporary file %s" % n for n in names]
        for n in names:  # so that the next run counts only its own
            os.remove(os.path.join(d, n))
        if status == 0 and not os.path.exists(os.path.join(d, "new.kel")):
            problems.append("status 0 without an archive")
        if status != 0 and os.path.exists(os.path.join(d, "new.kel")):
            problems.append("an archive of a run that was ended")
    else:
        problems += leftovers(out, sources)
        if status == 0 and len(os.listdir(out)) != len(sources):
            problems.append("status 0 with %d of %d members" % (len(os.listdir(out)), len(sources)))
    return status, problems


def main():
    rng = random.Random(2222)
    failures = 0
    for prog in PROGRAMS:
        d = tempfile.mkdtemp(prefix="kelvra_signal_")
        try:
            src = os.path.join(d, "src")
            os.mkdir(src)
            sources = {}
            for i in range(MEMBERS):
                name = "m%03d" % i
                sources[name] = member_bytes(i)
                with open(os.path.join(src, name), "wb") as f:
                    f.write(sources[name])
            subprocess.run([os.path.join(BIN, prog), "-q", "-0", "../a.kel"] + sorted(sources),
                           cwd=src, check=True)
            counts = {"ended": 0, "finished": 0, "failed": 0}
            runs = RUNS // len(PROGRAMS)
            for i in range(runs):
                packing = i % PACK_EVERY == PACK_EVERY - 1
                status, problems = run_once(prog, d, rng, packing, sources)
                counts["finished" if status == 0 else "ended"] += 1
                if problems:
                    counts["failed"] += 1
                    print("FAIL %s run %d (%s): %s" % (prog, i, "pack" if packing else "extract",
                                                      "; ".join(problems[:5])))
            print("%s: %d runs, %d ended by SIGTERM, %d finished first, %d left something behind" %
                  (prog, runs, counts["ended"], counts["finished"], counts["failed"]))
            failures += counts["failed"]
        finally:
            shutil.rmtree(d, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
