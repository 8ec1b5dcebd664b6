#!/usr/bin/env python3
"""The benchmark's large input: English text from two Debian packages,
fetched and put together the same way every time.

  1. dict-gcide: usr/share/dictd/gcide.dict.dz, decompressed: the GNU
     Collaborative International Dictionary of English (Webster's 1913 with
     later additions), 39,952,321 bytes.
  2. linux-doc-6.1: every file below usr/share/doc/linux-doc-6.1/Documentation/
     except translations/ (other languages), symbolic links and pictures and page styling
     (.svg .png .dot .jpg .gif .pdf .css .js .ico .woff .woff2), each
     decompressed where it ends in .gz, in the byte order of their paths:
     the kernel's documentation (reStructuredText, plain text, the ABI and
     device-tree descriptions), 35,859,119 bytes.

Concatenated in that order without separators: 75,811,440 bytes. The
packages are taken from the local apt cache (/var/cache/apt/archives) when
there, else with apt-get download, both at the pinned versions. Where a
pinned version is no longer offered, the version apt offers is used and the
input says so (its SHA-256 then differs from the pinned one).

  large_input.py [--build DIR]   puts the input at DIR/large.txt and prints
                                 its size and SHA-256 (DIR: build/bench/large)
"""
import argparse
import gzip
import hashlib
import os
import shutil
import subprocess
import sys

PACKAGES = (("dict-gcide", "0.48.5+nmu2"), ("linux-doc-6.1", "6.1.195-1"))
SIZE = 75811440
SHA256 = "af15b828db4d3d8d005fbaf13cba76d194350c35e79822791218e18df68b7e73"  # of the input made from the pinned versions
NAME = "large.txt"
DOCS = "usr/share/doc/linux-doc-6.1/Documentation"
SKIPPED_SUFFIXES = (".svg", ".png", ".dot", ".jpg", ".gif", ".pdf", ".css", ".js", ".ico", ".woff", ".woff2")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Unavailable(Exception):
    """The input cannot be made here (no apt-get, no network, no package)."""


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def offered_version(package):
    try:
        out = subprocess.run(["apt-cache", "madison", package], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=120).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [line.split("|")[1].strip() for line in out.splitlines() if line.count("|") >= 2]


def fetch(package, pinned, folder):
    """Path of the package's .deb in folder and the version it is."""
    def deb_of(version):
        # apt writes an epoch's ':' as %3a in file names.
        return "%s_%s_all.deb" % (package, version.replace(":", "%3a"))

    versions = [pinned] + [v for v in offered_version(package) if v != pinned]
    for version in versions:
        name = deb_of(version)
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path, version
        cached = os.path.join("/var/cache/apt/archives", name)
        if os.path.isfile(cached):
            shutil.copyfile(cached, path)
            return path, version
    if not shutil.which("apt-get"):
        raise Unavailable("no apt-get to fetch %s" % package)
    for version in versions:
        proc = subprocess.run(["apt-get", "download", "-q", "%s=%s" % (package, version)], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        path = os.path.join(folder, deb_of(version))
        if proc.returncode == 0 and os.path.isfile(path):
            return path, version
    raise Unavailable("apt-get download %s failed (%s)" % (
        package, proc.stdout.decode("utf-8", "replace").strip().splitlines()[-1:] or "no message"))


def unpack(deb, folder):
    if not shutil.which("dpkg-deb"):
        raise Unavailable("no dpkg-deb to unpack %s" % os.path.basename(deb))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if subprocess.run(["dpkg-deb", "-x", deb, folder]).returncode != 0:
        raise Unavailable("dpkg-deb -x %s failed" % deb)


def doc_files(top):
    """The documentation files taken, relative to top, in byte order."""
    names = []
    for d, subdirs, files in os.walk(top):
        rel = os.path.relpath(d, top)
        if rel == ".":
            subdirs[:] = [s for s in subdirs if s != "translations"]
        for f in files:
            bare = f[:-3] if f.endswith(".gz") else f
            full = os.path.join(d, f)
            # A link repeats the file it names (Changes -> process/changes.rst).
            if bare.endswith(SKIPPED_SUFFIXES) or os.path.islink(full) or not os.path.isfile(full):
                continue
            names.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(names, key=lambda n: n.encode())


def copy_in(path, out):
    opener = gzip.open if path.endswith((".gz", ".dz")) else open  # dictzip is gzip
    with opener(path, "rb") as f:
        shutil.copyfileobj(f, out, 1 << 20)


def make(build):
    """Makes build/large.txt (kept and reused while its packages are the
    same); returns (path, size, sha256, versions, note)."""
    os.makedirs(build, exist_ok=True)
    debs = os.path.join(build, "debs")
    os.makedirs(debs, exist_ok=True)
    got = [fetch(p, v, debs) for p, v in PACKAGES]
    versions = ["%s %s" % (p, v) for (p, _), (_, v) in zip(PACKAGES, got)]
    path = os.path.join(build, NAME)
    stamp = path + ".from"
    if os.path.isfile(path) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read().strip() == "\n".join(versions):
                return finish(path, versions)
    trees = []
    for (package, _), (deb, _) in zip(PACKAGES, got):
        tree = os.path.join(build, "root-" + package)
        unpack(deb, tree)
        trees.append(tree)
    tmp = path + ".part"
    with open(tmp, "wb") as out:
        copy_in(os.path.join(trees[0], "usr/share/dictd/gcide.dict.dz"), out)
        top = os.path.join(trees[1], DOCS)
        for n in doc_files(top):
            copy_in(os.path.join(top, n), out)
    os.replace(tmp, path)
    for tree in trees:
        shutil.rmtree(tree, ignore_errors=True)
    with open(stamp, "w") as f:
        f.write("\n".join(versions) + "\n")
    return finish(path, versions)


def finish(path, versions):
    size, digest = os.path.getsize(path), sha256(path)
    pinned = versions == ["%s %s" % pv for pv in PACKAGES]
    if pinned and (size != SIZE or digest != SHA256):
        note = "WARNING: made from the pinned packages but not the pinned bytes (%d bytes, SHA-256 %s)" % (
            SIZE, SHA256)
    elif pinned:
        note = "the pinned input"
    else:
        note = "WARNING: not the pinned packages (%s): other bytes than the pinned input" % ", ".join(
            "%s %s" % pv for pv in PACKAGES)
    return path, size, digest, versions, note


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench", "large"),
                    help="folder for the packages and the input (build/bench/large)")
    args = ap.parse_args()
    try:
        path, size, digest, versions, note = make(os.path.abspath(args.build))
    except Unavailable as e:
        print("large input: cannot be made here: %s" % e)
        return 0
    print("%s: %s bytes, SHA-256 %s\nfrom %s; %s" % (path, "{:,}".format(size), digest, ", ".join(versions), note))
    return 0


if __name__ == "__main__":
    sys.exit(main())
