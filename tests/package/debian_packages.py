"""The Debian packages `make package` builds: their fields (name, version,
architecture, dependencies), their contents (dpkg-deb -c: every file where
it belongs, nothing else), then the packages unpacked with dpkg -x into a
scratch root and used from there: both programs, a C program built with
pkg-config against the root's kelvra.pc and kelvracc.pc, and the Python
package where it was built.

    debian_packages.py PACKAGE_BUILD SOURCE_DIR

PACKAGE_BUILD is the tree `make package` configured (its packages in
packages/). Skipped, with the reason, where dpkg-deb, pkg-config or a C
compiler is missing."""

import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
SRC = os.path.abspath(sys.argv[2])
failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def cached(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return None


for tool in ("dpkg", "dpkg-deb", "pkg-config", "cc"):
    if shutil.which(tool) is None:
        print("skipped: %s is not installed" % tool)
        sys.exit(0)

VERSION = "%s-%s" % (cached("CMAKE_PROJECT_VERSION"), cached("CPACK_DEBIAN_PACKAGE_RELEASE"))
ARCH = run(["dpkg", "--print-architecture"]).stdout.strip()
PYTHON = cached("KELVRA_PYTHON") == "ON"

# Every file of each package (shell patterns), and nothing else. The
# directories between them are left to dpkg-deb.
CONTENTS = {
    "kelvra": [
        "usr/bin/KelvraCC", "usr/bin/Kelvra", "usr/share/kelvra/kelvra.dic",
        "usr/share/man/man1/KelvraCC.1", "usr/share/man/man1/Kelvra.1",
        "usr/share/bash-completion/completions/KelvraCC",
        "usr/share/bash-completion/completions/Kelvra",
    ],
    "libkelvra-dev": [
        "usr/include/kelvra/kelvra.h", "usr/include/kelvra/kelvra_c.h", "usr/include/kelvra/*.h",
        "usr/lib/libkelvracc.a", "usr/lib/libkelvra.a",
        "usr/lib/libkelvracc_c.so", "usr/lib/libkelvracc_c.so.1", "usr/lib/libkelvracc_c.so.1.*",
        "usr/lib/libkelvra_c.so", "usr/lib/libkelvra_c.so.1", "usr/lib/libkelvra_c.so.1.*",
        "usr/lib/cmake/Kelvra/KelvraConfig.cmake", "usr/lib/cmake/Kelvra/KelvraConfigVersion.cmake",
        "usr/lib/cmake/Kelvra/KelvraTargets.cmake", "usr/lib/cmake/Kelvra/KelvraTargets-*.cmake",
        "usr/lib/pkgconfig/kelvracc.pc", "usr/lib/pkgconfig/kelvra.pc",
    ],
    "python3-kelvra": [
        "usr/lib/python3/dist-packages/kelvra/*.py",
        "usr/lib/python3/dist-packages/kelvra/_kelvracc.cpython-*.so",
        "usr/lib/python3/dist-packages/kelvra/_kelvra.cpython-*.so",
    ],
}
# Dependencies each package must name, besides what dpkg-shlibdeps finds.
NEEDS = {
    "kelvra": ["libc6", "libstdc++6"],
    "libkelvra-dev": ["kelvra (= %s)" % VERSION, "libc6", "libstdc++6"],
    "python3-kelvra": ["kelvra (= %s)" % VERSION, "python3", "libc6"],
}
EXECUTABLES = {"usr/bin/KelvraCC", "usr/bin/Kelvra"}

names = sorted(CONTENTS) if PYTHON else ["kelvra", "libkelvra-dev"]
debs = {}
for name in names:
    path = os.path.join(BUILD, "packages", "%s_%s_%s.deb" % (name, VERSION, ARCH))
    if os.path.isfile(path):
        debs[name] = path
    else:
        fail("no package %s" % os.path.basename(path))
if not PYTHON and os.path.exists(os.path.join(BUILD, "packages", "python3-kelvra_%s_%s.deb" % (VERSION, ARCH))):
    fail("python3-kelvra built though the Python module was not")


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def installed_version(package):
    out = run(["dpkg-query", "-W", "-f=${Status} ${Version}", package])
    words = out.stdout.split()
    return words[-1] if out.returncode == 0 and "installed" in words[:-1] else None


def satisfied(relation):
    """Whether one dependency (name, optionally an operator and a version)
    holds for these packages or for what this machine has installed."""
    name, _, rest = relation.strip().partition(" ")
    name = name.split(":")[0]
    have = VERSION if name in debs else installed_version(name)
    if have is None:
        return False
    if not rest:
        return True
    op, version = rest.strip("()").split()
    return run(["dpkg", "--compare-versions", have, op, version]).returncode == 0


# Fields and dependencies.
for name, deb in debs.items():
    for key, want in (("Package", name), ("Version", VERSION), ("Architecture", ARCH)):
        if field(deb, key) != want:
            fail("%s: %s is %r, not %r" % (name, key, field(deb, key), want))
    for key in ("Maintainer", "Description", "Section"):
        if not field(deb, key):
            fail("%s: no %s" % (name, key))
    depends = [d.strip() for d in field(deb, "Depends").split(",") if d.strip()]
    for need in NEEDS[name]:
        if not any(d == need or d.split(" ")[0] == need for d in depends):
            fail("%s: Depends %r does not name %s" % (name, depends, need))
    for relation in depends:
        if not any(satisfied(alt) for alt in relation.split("|")):
            fail("%s: the dependency %s cannot be met here" % (name, relation))

# Contents.
for name, deb in debs.items():
    listing = run(["dpkg-deb", "-c", deb])
    files = {}
    for line in listing.stdout.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        path = path.split(" -> ")[0]
        if path.startswith("./"):
            path = path[2:]
        if owner != "root/root":
            fail("%s: %s belongs to %s" % (name, path, owner))
        if not mode.startswith("d"):
            files[path] = mode
    for pattern in CONTENTS[name]:
        if not any(fnmatch.fnmatchcase(p, pattern) for p in files):
            fail("%s: nothing is %s" % (name, pattern))
    for path, mode in sorted(files.items()):
        if not any(fnmatch.fnmatchcase(path, pattern) for pattern in CONTENTS[name]):
            fail("%s: %s does not belong there" % (name, path))
        elif path in EXECUTABLES and mode != "-rwxr-xr-x":
            fail("%s: %s has mode %s" % (name, path, mode))
        elif path.endswith((".h", ".pc", ".cmake", ".dic", "man1/Kelvra.1", "man1/KelvraCC.1", ".py")) \
                and mode != "-rw-r--r--":
            fail("%s: %s has mode %s" % (name, path, mode))

work = tempfile.mkdtemp(prefix="kelvra_packages.")
try:
    root = os.path.join(work, "root")
    for deb in debs.values():
        out = run(["dpkg", "-x", deb, root])
        if out.returncode != 0:
            fail("dpkg -x %s: %s" % (deb, out.stdout))
    usr = os.path.join(root, "usr")
    env = dict(os.environ, LC_ALL="C")

    # Both programs, finding the word list of the root (../share/kelvra/).
    text = b"the packaged programs read the packaged word list\n" * 20
    with open(os.path.join(work, "note.txt"), "wb") as f:
        f.write(text)
    for prog in ("KelvraCC", "Kelvra"):
        out_dir = os.path.join(work, "out_" + prog)
        os.mkdir(out_dir)
        archive = os.path.join(work, prog + ".kel")
        packed = run([os.path.join(usr, "bin", prog), "-1", "-T1", archive, "note.txt"], cwd=work, env=env)
        unpacked = run([os.path.join(usr, "bin", prog), archive], cwd=out_dir, env=env)
        restored = os.path.join(out_dir, "note.txt")
        if packed.returncode or unpacked.returncode or not os.path.isfile(restored) or \
                open(restored, "rb").read() != text:
            fail("%s from the package: round trip\n%s%s" % (prog, packed.stdout, unpacked.stdout))
        completion = run(["bash", "-c", 'source "$1" && complete -p "$2"', "-",
                          os.path.join(usr, "share/bash-completion/completions", prog), prog])
        if completion.returncode != 0:
            fail("%s: the packaged completion does not load: %s" % (prog, completion.stdout))

    # A C program of both variants built with pkg-config against the root
    # alone, run with the root's shared libraries; they find the root's
    # word list from their own folder.
    pc = dict(env, PKG_CONFIG_LIBDIR=os.path.join(usr, "lib/pkgconfig"), PKG_CONFIG_PATH="",
              PKG_CONFIG_SYSROOT_DIR=root, PKG_CONFIG_ALLOW_SYSTEM_CFLAGS="1",
              PKG_CONFIG_ALLOW_SYSTEM_LIBS="1")
    for module in ("kelvra", "kelvracc"):
        version = run(["pkg-config", "--modversion", module], env=pc).stdout.strip()
        if version != cached("CMAKE_PROJECT_VERSION"):
            fail("pkg-config --modversion %s: %r" % (module, version))
    flags = run(["pkg-config", "--cflags", "--libs", "kelvra", "kelvracc"], env=pc)
    program = os.path.join(work, "roundtrip_c")
    build = run(["cc", "-o", program, os.path.join(SRC, "examples/roundtrip_c.c")] + flags.stdout.split())
    if flags.returncode or build.returncode:
        fail("building the C example with pkg-config: %s%s" % (flags.stdout, build.stdout))
    else:
        linked = run(["ldd", program], env=dict(env, LD_LIBRARY_PATH=os.path.join(usr, "lib")))
        for lib in ("libkelvra_c.so.1", "libkelvracc_c.so.1"):
            if "%s => %s/" % (lib, os.path.join(usr, "lib")) not in linked.stdout:
                fail("the C example does not load %s from the root:\n%s" % (lib, linked.stdout))
        ran = run([program], env=dict(env, LD_LIBRARY_PATH=os.path.join(usr, "lib")))
        if ran.returncode != 0:
            fail("the C example built with pkg-config: %s" % ran.stdout)

    # The Python package, from the root alone, finds the root's word list.
    if "python3-kelvra" in debs:
        check = run([cached("KELVRA_PYTHON_EXECUTABLE"), "-c", r"""
import kelvra, sys
root = sys.argv[1]
assert kelvra.__file__.startswith(root + "/usr/lib/python3/dist-packages/"), kelvra.__file__
assert kelvra.default_dictionary_path().startswith(root + "/usr/share/kelvra/"), kelvra.default_dictionary_path()
for variant in kelvra.VARIANTS:
    assert kelvra.decompress(kelvra.compress(b"packaged\n" * 9, variant=variant)) == b"packaged\n" * 9
""", os.path.realpath(root)], cwd=work,
                    env=dict(env, PYTHONPATH=os.path.join(usr, "lib/python3/dist-packages"),
                             PYTHONDONTWRITEBYTECODE="1"))
        if check.returncode != 0:
            fail("the packaged Python module: %s" % check.stdout)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all passed: %s" % ", ".join(os.path.basename(d) for d in debs.values()))
