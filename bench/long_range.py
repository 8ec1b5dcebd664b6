#!/usr/bin/env python3
"""What the long-range layer gains: versions of a source tree from pinned
Debian packages, each set as one tar file, packed by KelvraCC as today, by
KelvraCC after the layer took out the repeats its history cannot reach, and
by zpaq -m5, xz -9 and zstd -22 --long=27 beside it; and what the layer
finds in inputs without such repeats (the Calgary and Canterbury folders as
tar files, book1).

Until the writers call the layer, "layer" is measured from its parts: the
residual (bench/long_range_probe, which also fills the references back in
and compares) packed by KelvraCC as one member, plus the reference sections
and the container's two frames. The probe cuts the input into blocks of
20 MiB, as the writer does.

Inputs (bench/README.md has their sizes and SHA-256):
  net5  the kernel's networking headers (include/net/) of five 6.1 point
        releases, linux-headers-6.1.0-{47,50,59,60,61}-common: five versions
        of one tree a few months apart, each kept in Debian 12 as its own
        package
  cg5   LLVM's code generator headers (include/llvm/CodeGen/) of five major
        versions, llvm-{13,14,15,16,19}-dev: years apart
  and one version alone of each (the newest), to tell what the others add.

  long_range.py [--build DIR] [--inputs net5,cg5] [--min 256] [--no-peers]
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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--inputs", default="net5,cg5")
    ap.add_argument("--min", type=int, default=256, help="the shortest repeat taken")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--corpus", default=os.path.join("..", "shared", "corpus"))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench", "long_range")
    os.makedirs(work, exist_ok=True)
    for name in args.inputs.split(","):
        whole = make_tar(work, name, SETS[name])
        one = make_tar(work, name.rstrip("5") + "1", SETS[name][-1:])
        digest = hashlib.sha256(open(whole, "rb").read()).hexdigest()
        print(f"{name}: {size_of(whole):,} bytes, SHA-256 {digest}")
        res = os.path.join(work, name + ".residual")
        sec = os.path.join(work, name + ".sections")
        p = probe(build, whole, res, sec, args.min)
        layer = kelvracc(build, res, work, name + "-residual") + int(p["section_bytes"]) + 2 * FRAME_BYTES
        rows = {
            "KelvraCC -5, today": kelvracc(build, whole, work, name),
            "KelvraCC -5, one version alone": kelvracc(build, one, work, name + "-one"),
            "KelvraCC -5 with the layer": layer,
        }
        if not args.no_peers:
            rows.update(peers(whole, work, name))
        print(f"  residual {int(p['residual']):,} bytes, {int(p['references']):,} references "
              f"in {int(p['section_bytes']):,} section bytes, filled back exactly: {p['exact'] == '1'}")
        for what, n in rows.items():
            ratio = f"  {n / rows['zpaq -m5']:.3f} x zpaq" if "zpaq -m5" in rows else ""
            print(f"  {what:34} {n:>11,}{ratio}")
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
        p = probe(build, target, os.path.join(work, "corpus.residual"),
                  os.path.join(work, "corpus.sections"), args.min)
        print(f"{path}: {int(p['input']):,} bytes, {int(p['references'])} references copying "
              f"{int(p['covered']):,} bytes (written as today below 8 KiB)")


if __name__ == "__main__":
    main()
