#!/usr/bin/env python3
"""What the long-range layer gains: versions of a source tree from pinned
Debian packages, each set as one tar file, packed by KelvraCC as today, by
KelvraCC after the layer took out the repeats its history cannot reach, and
by zpaq -m5, xz -9 and zstd -22 --long=27 beside it; and what the layer
finds in inputs without such repeats (the Calgary and Canterbury folders as
tar files, book1).

Each set is packed by both programs at their defaults (the layer on) and
with --no-long, beside the newest version alone and what the versions
change (their diffs); the archive is extracted through a file, a pipe and a
stream packed from a pipe (as tar -I does), under -M 1G, its peak memory
told. bench/long_range_probe still runs the matcher alone (its choices).

Inputs (bench/README.md has their sizes and SHA-256):
  net5  the kernel's networking headers (include/net/) of five 6.1 point
        releases, linux-headers-6.1.0-{47,50,59,60,61}-common: five versions
        of one tree a few months apart, each kept in Debian 12 as its own
        package
  cg5   LLVM's code generator headers (include/llvm/CodeGen/) of five major
        versions, llvm-{13,14,15,16,19}-dev: years apart
  and one version alone of each (the newest), to tell what the others add.

  long_range.py [--build DIR] [--inputs net5,cg5] [--no-peers] [--cores 0-5]
Packages go to DIR/bench/long_range/debs (apt-get download), the trees and
tar files beside them; nothing of them is committed.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile

# (package, version, folder within the package, name of the tree in the tar)
SETS = {
    "net5": [
        ("linux-headers-6.1.0-47-common", "6.1.170-3", "usr/src/linux-headers-6.1.0-47-common", "include/net"),
        ("linux-headers-6.1.0-50-common", "6.1.176-1", "usr/src/linux-headers-6.1.0-50-common", "include/net"),
        ("linux-headers-6.1.0-59-common", "6.1.195-1", "usr/src/linux-headers-6.1.0-59-common", "include/net"),
        ("linux-headers-6.1.0-60-common", "6.1.196-1", "usr/src/linux-headers-6.1.0-60-common", "include/net"),
        ("linux-headers-6.1.0-61-common", "6.1.197-1", "usr/src/linux-headers-6.1.0-61-common", "include/net"),
    ],
    "cg5": [
        ("llvm-13-dev", "1:13.0.1-11+b2", "usr/include/llvm-13", "llvm/CodeGen"),
        ("llvm-14-dev", "1:14.0.6-12", "usr/include/llvm-14", "llvm/CodeGen"),
        ("llvm-15-dev", "1:15.0.6-4+b1", "usr/include/llvm-15", "llvm/CodeGen"),
        ("llvm-16-dev", "1:16.0.6-15~deb12u1", "usr/include/llvm-16", "llvm/CodeGen"),
        ("llvm-19-dev", "1:19.1.7-3~deb12u1", "usr/include/llvm-19", "llvm/CodeGen"),
    ],
}
FRAME_BYTES = 46  # a KelvraCC block or end frame


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def fetch(work, package, version):
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    for name in os.listdir(debs):
        if name.startswith(package + "_"):
            return os.path.join(debs, name)
    try:
        run(["apt-get", "download", f"{package}={version}"], cwd=debs)
    except subprocess.CalledProcessError:
        print(f"{package} {version} is no longer offered; taking the version apt offers "
              "(the input's bytes are not the pinned ones)", file=sys.stderr)
        run(["apt-get", "download", package], cwd=debs)
    return fetch(work, package, version)


def make_tar(work, name, parts):
    """The trees as one tar file, paths in byte order, owners and times
    fixed, so that the same packages give the same bytes."""
    out = os.path.join(work, name + ".tar")
    if os.path.exists(out):
        return out
    trees = os.path.join(work, "trees")
    members = []
    for package, version, root, sub in parts:
        deb = fetch(work, package, version)
        dest = os.path.join(trees, package)
        if not os.path.isdir(dest):
            os.makedirs(dest)
            data = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
            run(["tar", "-x", "-C", dest, f"./{root}/{sub}"], stdin=data.stdout)
            data.wait()
        top = os.path.join(dest, root)
        for folder, dirs, files in os.walk(os.path.join(top, sub)):
            for f in files:
                path = os.path.join(folder, f)
                if not os.path.islink(path):
                    members.append((os.path.basename(root) + "/" + os.path.relpath(path, top), path))
    members.sort(key=lambda m: m[0].encode())
    with tarfile.open(out + ".part", "w", format=tarfile.GNU_FORMAT) as tar:
        for arcname, path in members:
            info = tar.gettarinfo(path, arcname)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = 0
            with open(path, "rb") as f:
                tar.addfile(info, f)
    os.rename(out + ".part", out)
    return out


def size_of(path):
    return os.path.getsize(path)


def kelvracc(build, path, work, tag):
    out = os.path.join(work, tag + ".kel")
    if os.path.exists(out):
        os.remove(out)
    run([os.path.join(build, "bin", "KelvraCC"), "-T1", out, path])
    return size_of(out)


def probe(build, path, residual, sections, minimum):
    tool = os.path.join(build, "long_range_probe")
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.exists(tool):
        run(["g++", "-std=c++20", "-O2", "-DNDEBUG", "-DKELVRA_CC=1", "-DKELVRA_VARIANT_CC",
             "-I" + os.path.join(src, "src"), "-I" + os.path.join(src, "include"),
             os.path.join(src, "bench", "long_range_probe.cpp"),
             os.path.join(build, "libkelvracc.a"), "-o", tool])
    line = run([tool, path, residual, f"min={minimum}", "sections=" + sections]).stdout.decode()
    return dict(kv.split("=") for kv in line.split())


def peers(path, work, tag):
    out = {}
    xz = os.path.join(work, tag + ".xz")
    with open(xz, "wb") as f:
        subprocess.run(["xz", "-9", "-T1", "-c", path], stdout=f, check=True)
    out["xz -9"] = size_of(xz)
    zst = os.path.join(work, tag + ".zst")
    run(["zstd", "-q", "-f", "-22", "--ultra", "--long=27", "-T1", path, "-o", zst])
    out["zstd -22 --long=27"] = size_of(zst)
    if shutil.which("zpaq"):
        zp = os.path.join(work, tag + ".zpaq")
        if os.path.exists(zp):
            os.remove(zp)
        run(["zpaq", "a", zp, path, "-m5", "-t1"])
        out["zpaq -m5"] = size_of(zp)
    return out


def timed(cmd, stdin=None, stdout=None, core=None):
    """Runs cmd (pinned to a core when given); its wall time and peak
    resident memory (KiB), from /usr/bin/time when it is there."""
    import time
    pre = ["taskset", "-c", str(core)] if core is not None else []
    gnu = shutil.which("time") or "/usr/bin/time"
    use_time = os.path.exists(gnu)
    full = pre + ([gnu, "-f", "%M"] if use_time else []) + cmd
    started = time.time()
    p = subprocess.run(full, stdin=stdin, stdout=stdout if stdout is not None else subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True)
    wall = time.time() - started
    rss = int(p.stderr.decode().strip().splitlines()[-1]) if use_time else 0
    return wall, rss


def pack(build, prog, path, out, options=(), core=None, reuse=False):
    if reuse and os.path.exists(out) and os.path.exists(out + ".figures"):
        n, wall, rss = open(out + ".figures").read().split()
        return int(n), float(wall), int(rss)
    if os.path.exists(out):
        os.remove(out)
    wall, rss = timed([os.path.join(build, "bin", prog), "-q", "-T1", *options, out, path], core=core)
    with open(out + ".figures", "w") as f:
        f.write(f"{size_of(out)} {wall} {rss}")
    return size_of(out), wall, rss


def changes_size(build, work, name, parts):
    """What the versions change: the unified diffs from each version to the
    next, packed by KelvraCC."""
    trees = os.path.join(work, "trees")
    out = os.path.join(work, name + ".changes")
    with open(out, "wb") as f:
        for (pa, _, ra, sub), (pb, _, rb, _) in zip(parts, parts[1:]):
            a = os.path.join(trees, pa, ra, sub)
            b = os.path.join(trees, pb, rb, sub)
            subprocess.run(["diff", "-ruN", a, b], stdout=f)
    return pack(build, "KelvraCC", out, out + ".kel")[0]


def exact(build, kel, original, work, core):
    """Extraction through a file (-d to a folder), a pipe (-d of standard
    input) and tar -I's way (a stream packed from a pipe, read from a
    pipe): whether every one gave the input back, and the peak memory of
    the stream reader under -M 1G."""
    prog = os.path.join(build, "bin", "KelvraCC")
    pre = ["taskset", "-c", str(core)]
    ok = True
    folder = os.path.join(work, "extract")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run(pre + [prog, "-q", "-C", folder, kel])
    ok = ok and open(os.path.join(folder, original.lstrip("/")), "rb").read() == open(original, "rb").read()
    piped = os.path.join(work, "piped.out")
    with open(kel, "rb") as i, open(piped, "wb") as o:
        _, rss = timed([prog, "-d", "-M", "1G"], stdin=i, stdout=o, core=core)
    ok = ok and open(piped, "rb").read() == open(original, "rb").read()
    streamed = kel + ".stream"
    with open(original, "rb") as i, open(streamed, "wb") as o:
        _, packRss = timed([prog, "-c", "-M", "1G"], stdin=i, stdout=o, core=core)
    with open(streamed, "rb") as i, open(piped, "wb") as o:
        timed([prog, "-d"], stdin=i, stdout=o, core=core)
    ok = ok and open(piped, "rb").read() == open(original, "rb").read()
    return ok, rss, packRss, size_of(streamed)


def main():
    from concurrent.futures import ThreadPoolExecutor
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--inputs", default="net5,cg5")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--cores", default="0-5", help="cores the runs are pinned to, one run each")
    ap.add_argument("--corpus", default=os.path.join("..", "shared", "corpus"))
    ap.add_argument("--reuse", action="store_true", help="take the sets' archives (and figures) made before")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench", "long_range")
    os.makedirs(work, exist_ok=True)
    lo, hi = (int(x) for x in args.cores.split("-"))
    cores = list(range(lo, hi + 1))
    pool = ThreadPoolExecutor(len(cores))
    free = list(cores)
    import threading
    lock = threading.Lock()

    def on_core(fn, *a):
        def job():
            with lock:
                core = free.pop()
            try:
                if fn is pack and len(a) == 6:
                    return fn(*a[:5], core=core, reuse=a[5])
                return fn(*a, core=core)
            finally:
                with lock:
                    free.append(core)
        return pool.submit(job)

    for name in args.inputs.split(","):
        whole = make_tar(work, name, SETS[name])
        one = make_tar(work, name.rstrip("5") + "1", SETS[name][-1:])
        digest = hashlib.sha256(open(whole, "rb").read()).hexdigest()
        print(f"{name}: {size_of(whole):,} bytes, SHA-256 {digest}", flush=True)
        jobs = {
            "KelvraCC -5 (default)": on_core(pack, build, "KelvraCC", whole, os.path.join(work, name + ".kel"), (), args.reuse),
            "KelvraCC -5 --no-long": on_core(pack, build, "KelvraCC", whole, os.path.join(work, name + "-no.kel"),
                                             ["--no-long"], args.reuse),
            "Kelvra -5 (default)": on_core(pack, build, "Kelvra", whole, os.path.join(work, name + "-k.kel"), (), args.reuse),
            "Kelvra -5 --no-long": on_core(pack, build, "Kelvra", whole, os.path.join(work, name + "-kno.kel"),
                                           ["--no-long"], args.reuse),
            "KelvraCC -5, newest version alone": on_core(pack, build, "KelvraCC", one,
                                                         os.path.join(work, name + "-one.kel"), (), args.reuse),
        }
        changes = pool.submit(changes_size, build, work, name, SETS[name])
        rows = {what: j.result() for what, j in jobs.items()}
        peer = {} if args.no_peers else peers(whole, work, name)
        zp = peer.get("zpaq -m5")
        for what, (n, wall, rss) in rows.items():
            ratio = f"  {n / zp:.3f} x zpaq" if zp else ""
            print(f"  {what:36} {n:>11,}{ratio}   {wall:7.1f} s  {rss // 1024:5d} MiB", flush=True)
        for what, n in peer.items():
            print(f"  {what:36} {n:>11,}  {n / zp:.3f} x zpaq", flush=True)
        alone = rows["KelvraCC -5, newest version alone"][0]
        ch = changes.result()
        layer = rows["KelvraCC -5 (default)"][0]
        print(f"  one version alone + what the versions change (their diffs, KelvraCC): {alone:,} + {ch:,} = "
              f"{alone + ch:,}; the default is {100.0 * (layer / (alone + ch) - 1):+.1f}% of that", flush=True)
        ok, rss, packRss, streamed = on_core(exact, build, os.path.join(work, name + ".kel"), whole, work).result()
        print(f"  extraction exact through a file, a pipe and a stream packed from a pipe: {ok}; "
              f"stream packed from a pipe {streamed:,} bytes; peak memory under -M 1G: "
              f"packing from a pipe {packRss // 1024} MiB, reading from a pipe {rss // 1024} MiB", flush=True)
    # The cost of the layer where there is nothing for it to find.
    for path in ("calgary", "canterbury", "calgary/book1"):
        full = os.path.join(args.corpus, path)
        if not os.path.exists(full):
            continue
        if os.path.isdir(full):
            target = os.path.join(work, os.path.basename(path) + ".tar")
            run(["tar", "--sort=name", "--owner=0", "--group=0", "--mtime=@0", "-C",
                 os.path.dirname(full), "-cf", target, os.path.basename(path)])
        else:
            target = full
        base = os.path.join(work, "cost-" + os.path.basename(path))
        # Alternating, on one core each, three times: the fastest of each.
        on = [on_core(pack, build, "KelvraCC", target, base + f"-on{k}.kel") for k in range(3)]
        off = [on_core(pack, build, "KelvraCC", target, base + f"-off{k}.kel", ["--no-long"]) for k in range(3)]
        on = [j.result() for j in on]
        off = [j.result() for j in off]
        same = all(open(base + f"-on{k}.kel", "rb").read() == open(base + "-off0.kel", "rb").read()
                   for k in range(3))
        t_on = min(r[1] for r in on)
        t_off = min(r[1] for r in off)
        print(f"{path}: {size_of(target):,} bytes; default {on[0][0]:,} bytes in {t_on:.2f} s, --no-long "
              f"{off[0][0]:,} bytes in {t_off:.2f} s: size x{on[0][0] / off[0][0]:.4f}, time x{t_on / t_off:.3f}, "
              f"the same archive: {same}", flush=True)


if __name__ == "__main__":
    main()
