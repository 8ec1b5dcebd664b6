#!/usr/bin/env python3
"""The benchmark's large input: English text from Debian packages, fetched
and put together the same way every time. Each part below is one package's
file, or the files below one of its folders in the byte order of their paths
(relative to that folder), each decompressed where it ends in .gz or .dz
(dictzip is gzip), symbolic links left out; all parts concatenated in this
order without separators.

  dictionaries (dictd databases, decompressed) and the kernel's documentation:
   1. dict-gcide: the GNU Collaborative International Dictionary of English
      (Webster's 1913 with later additions)
   2. linux-doc-6.1: every file below usr/share/doc/linux-doc-6.1/Documentation/
      except translations/ (other languages) and pictures and page styling
      (.svg .png .dot .jpg .gif .pdf .css .js .ico .woff .woff2):
      reStructuredText, plain text, the ABI and device-tree descriptions
   3. dict-foldoc: the Free On-line Dictionary of Computing
   4. dict-vera: computer acronyms
   5. dict-devil: Ambrose Bierce's The Devil's Dictionary
  manuals in their text sources:
   6. llvm-15-doc, 7. cmake-doc: reStructuredText (html/_sources/*.txt)
   8. python-sqlalchemy-doc: reStructuredText (rst/*.rst)
   9. nodejs-doc: Node.js's API manual in Markdown
  10. vim-runtime: Vim's help files (doc/*.txt)
  11. git-doc: Git's manual pages and guides in AsciiDoc (*.txt)
  12. debian-reference-en: the Debian Reference as plain text
  13. manpages, 14. manpages-dev, 15. freebsd-manpages, 16. tcl8.6-doc:
      manual pages (roff; of the hard links of one page only the first)
  17. ghc-doc (the GHC User's Guide), 18. python-pandas-doc, 19. sphinx-doc:
      reStructuredText (html/_sources/*.txt)
  20. octave-doc, 21. maxima-doc, 22. zsh-doc, 23. binutils-doc,
  24. guile-3.0-doc: Info manuals (*.info, *.info-N)
  manuals in HTML, the text of each page only (html_text):
  25. postgresql-doc-15, 26. python-django-doc, 27. libreoffice-help-en-us,
  28. gimp-help-en, 29. debian-handbook (en-US), 30. erlang-doc,
  31. libglib2.0-doc, 32. libgtk-3-doc, 33. libboost1.74-doc,
  34. openjdk-17-doc: the Java SE 17 API pages, without class-use/ and
      index-files/ (generated cross-reference lists), 35. python-scipy-doc,
  36. bind9-doc, 37. cppreference-doc-en-html (the C and C++ reference),
  38. qtbase5-doc-html (Qt 5's base modules), 39. python-astropy-doc,
  40. python-sympy-doc
  manuals in their text sources again:
  41. python-sklearn-doc: reStructuredText (html/_sources/*.txt)
  and in HTML:
  42. apache2-doc (the English pages only), 43. python-skimage-doc

None of them is a source of the word list (tools/make_dictionary.py: WordNet,
the Jargon File, the Python and Perl manuals and others), so no model knows
the input beforehand. PARTS holds the versions and folders; the sizes are in
bench/README.md. The packages are taken from the local apt cache
(/var/cache/apt/archives) when there, else with apt-get download, both at the
pinned versions. Where a pinned version is no longer offered, the version apt
offers is used and the input says so (its SHA-256 then differs from the
pinned one).

  large_input.py [--build DIR]   puts the input at DIR/large.txt and prints
                                 its size and SHA-256 (DIR: build/bench/large)
"""
import argparse
import collections
import gzip
import hashlib
import html.parser
import os
import re
import shutil
import subprocess
import sys

# One part of the input: a package's file (taken whole) or folder (its files
# whose names, less .gz, match names; None: all but pictures and styling),
# without the folders of skip at any depth; html: the text of each page only.
Part = collections.namedtuple("Part", "package version path names skip html")


def part(package, version, path, names=None, skip=(), html=False):
    return Part(package, version, path, names, tuple(skip), html)


INFO = r"\.info(-[0-9]+)?$"
HTML = r"\.html?$"
PARTS = (
    part("dict-gcide", "0.48.5+nmu2", "usr/share/dictd/gcide.dict.dz"),
    part("linux-doc-6.1", "6.1.195-1", "usr/share/doc/linux-doc-6.1/Documentation", skip=["translations"]),
    part("dict-foldoc", "20230119-1", "usr/share/dictd/foldoc.dict.dz"),
    part("dict-vera", "1:1.24-1", "usr/share/dictd/vera.dict.dz"),
    part("dict-devil", "1.0-13.1", "usr/share/dictd/devil.dict.dz"),
    part("llvm-15-doc", "1:15.0.6-4", "usr/share/doc/llvm-15-doc/html/_sources", names=r"\.txt$"),
    part("cmake-doc", "3.25.1-1", "usr/share/doc/cmake-data/html/_sources", names=r"\.txt$"),
    part("python-sqlalchemy-doc", "1.4.46+ds1-1", "usr/share/doc/python-sqlalchemy-doc/rst", names=r"\.rst$"),
    part("nodejs-doc", "18.20.4+dfsg-1~deb12u3", "usr/share/doc/nodejs/api", names=r"\.md$"),
    part("vim-runtime", "2:9.0.1378-2+deb12u2", "usr/share/vim/vim90/doc", names=r"\.txt$"),
    part("git-doc", "1:2.39.5-0+deb12u3", "usr/share/doc/git-doc", names=r"\.txt$"),
    part("debian-reference-en", "2.100", "usr/share/debian-reference/debian-reference.en.txt.gz"),
    part("manpages", "6.03-2", "usr/share/man"),
    part("manpages-dev", "6.03-2", "usr/share/man"),
    part("freebsd-manpages", "12.2-1", "usr/share/man"),
    part("tcl8.6-doc", "8.6.13+dfsg-2", "usr/share/man"),
    part("ghc-doc", "9.0.2-4", "usr/share/doc/ghc-doc/html/users_guide/_sources", names=r"\.txt$"),
    part("python-pandas-doc", "1.5.3+dfsg-2", "usr/share/doc/python-pandas-doc/html/_sources", names=r"\.txt$"),
    part("sphinx-doc", "5.3.0-4", "usr/share/doc/sphinx-doc/html/_sources", names=r"\.txt$"),
    part("octave-doc", "7.3.0-2", "usr/share/info", names=INFO),
    part("maxima-doc", "5.46.0-11", "usr/share/info", names=INFO),
    part("zsh-doc", "5.9-4", "usr/share/info", names=INFO),
    part("binutils-doc", "2.40-2", "usr/share/info", names=INFO),
    part("guile-3.0-doc", "3.0.8-2", "usr/share/info", names=INFO),
    part("postgresql-doc-15", "15.20-0+deb12u1", "usr/share/doc/postgresql-doc-15/html", names=HTML, html=True),
    part("python-django-doc", "3:3.2.25-0+deb12u7", "usr/share/doc/python-django-doc/html", names=HTML,
         html=True),
    part("libreoffice-help-en-us", "4:7.4.7-1+deb12u14", "usr/share/libreoffice/help/en-US", names=HTML,
         html=True),
    part("gimp-help-en", "2.10.34-2", "usr/share/gimp/2.0/help/en", names=HTML, html=True),
    part("debian-handbook", "11.20220922", "usr/share/doc/debian-handbook/html/en-US", names=HTML, html=True),
    part("erlang-doc", "1:25.2.3+dfsg-1+deb12u4", "usr/share/doc/erlang-doc", names=HTML, html=True),
    part("libglib2.0-doc", "2.74.6-2+deb12u9", "usr/share/gtk-doc/html", names=HTML, html=True),
    part("libgtk-3-doc", "3.24.38-2~deb12u3", "usr/share/gtk-doc/html", names=HTML, html=True),
    part("libboost1.74-doc", "1.74.0+ds1-21", "usr/share/doc/libboost1.74-doc", names=HTML, html=True),
    part("openjdk-17-doc", "17.0.21.1+2-1~deb12u1", "usr/share/doc/openjdk-17-jre-headless/api", names=HTML,
         skip=["class-use", "index-files"], html=True),
    part("python-scipy-doc", "1.10.1-2", "usr/share/doc/python-scipy-doc/html", names=HTML, html=True),
    part("bind9-doc", "1:9.18.49-1~deb12u3", "usr/share/doc/bind9-doc", names=HTML, html=True),
    part("cppreference-doc-en-html", "20170409-2", "usr/share/cppreference/doc/html", names=HTML,
         html=True),
    part("qtbase5-doc-html", "5.15.8+dfsg-11+deb12u3", "usr/share/qt5/doc", names=HTML, html=True),
    part("python-astropy-doc", "5.2.1-2+deb12u1", "usr/share/doc/python-astropy-doc/html", names=HTML,
         html=True),
    part("python-sympy-doc", "1.11.1-1", "usr/share/doc/python-sympy-doc/html", names=HTML, html=True),
    part("python-sklearn-doc", "1.2.1+dfsg-1", "usr/share/doc/python-sklearn-doc/html/_sources", names=r"\.txt$"),
    part("apache2-doc", "2.4.72-1~deb12u1", "usr/share/doc/apache2-doc/manual/en", names=HTML, html=True),
    part("python-skimage-doc", "0.19.3-8", "usr/share/doc/python-skimage-doc/html", names=HTML, html=True),
)
SIZE = 336061872
SHA256 = "aad524da0a4f9b3020ca1a404a90e0b7c70f6d8cbbdb757b65e4f1cf87d6c674"  # of the input made from the pinned versions
NAME = "large.txt"
SKIPPED_SUFFIXES = (".svg", ".png", ".dot", ".jpg", ".gif", ".pdf", ".css", ".js", ".ico", ".woff", ".woff2")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def packages():
    """The packages with their pinned versions, each once, in the order of first use."""
    seen = {}
    for p in PARTS:
        seen.setdefault(p.package, p.version)
    return list(seen.items())


def rules():
    """What decides the bytes besides the packages: a change here makes the input anew."""
    return hashlib.sha256(repr([p[2:] for p in PARTS]).encode()).hexdigest()[:16]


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


def part_files(top, p):
    """The files of part p below top, relative to it, in byte order; of the
    paths of one file (hard links: FreeBSD's manual pages have a name for
    each function) only the first."""
    names = []
    pattern = re.compile(p.names) if p.names else None
    for d, subdirs, files in os.walk(top):
        subdirs[:] = [s for s in subdirs if s not in p.skip]
        rel = os.path.relpath(d, top)
        for f in files:
            bare = f[:-3] if f.endswith(".gz") else f
            full = os.path.join(d, f)
            # A link repeats the file it names (Changes -> process/changes.rst).
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            if pattern.search(bare) if pattern else not bare.endswith(SKIPPED_SUFFIXES):
                names.append(os.path.normpath(os.path.join(rel, f)))
    taken, files = set(), []
    for n in sorted(names, key=lambda n: n.encode()):
        st = os.stat(os.path.join(top, n))
        if (st.st_dev, st.st_ino) not in taken:
            taken.add((st.st_dev, st.st_ino))
            files.append(n)
    return files


class _PageText(html.parser.HTMLParser):
    """The text of an HTML page: what a reader sees of its body, less scripts,
    styles, the head and navigation bars; block elements end lines."""
    HIDDEN = frozenset(("script", "style", "head", "nav", "noscript"))
    BLOCKS = frozenset(("p", "div", "br", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "table",
                        "pre", "dt", "dd", "dl", "section", "blockquote", "hr", "td", "th"))

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.hidden = 0

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.hidden = 0  # a head left open ends here
        elif tag in self.HIDDEN:
            self.hidden += 1
        elif tag in self.BLOCKS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if tag in self.HIDDEN:
            self.hidden = max(0, self.hidden - 1)
        elif tag in self.BLOCKS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.hidden:
            self.out.append(data)


def html_text(page):
    """The text of an HTML page (bytes, UTF-8; other bytes kept as they are):
    lines stripped at the right, blank-line runs made one, one final newline."""
    parser = _PageText()
    parser.feed(page.decode("utf-8", "surrogateescape"))
    parser.close()
    lines, blank = [], True
    for line in "".join(parser.out).split("\n"):
        line = line.rstrip()
        if line.strip():
            lines.append(line)
            blank = False
        elif not blank:
            lines.append("")
            blank = True
    return ("\n".join(lines).strip("\n") + "\n").encode("utf-8", "surrogateescape")


def copy_in(path, out, as_html=False):
    opener = gzip.open if path.endswith((".gz", ".dz")) else open  # dictzip is gzip
    with opener(path, "rb") as f:
        if as_html:
            out.write(html_text(f.read()))
        else:
            shutil.copyfileobj(f, out, 1 << 20)


def make(build):
    """Makes build/large.txt (kept and reused while its packages and rules are
    the same); returns (path, size, sha256, versions, note)."""
    os.makedirs(build, exist_ok=True)
    debs = os.path.join(build, "debs")
    os.makedirs(debs, exist_ok=True)
    pinned = packages()
    got = {p: fetch(p, v, debs) for p, v in pinned}
    versions = ["%s %s" % (p, got[p][1]) for p, _ in pinned]
    path = os.path.join(build, NAME)
    stamp = path + ".from"
    made_from = "\n".join(versions + ["rules " + rules()])
    if os.path.isfile(path) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read().strip() == made_from:
                return finish(path, versions)
    last_use = {p.package: i for i, p in enumerate(PARTS)}
    tmp = path + ".part"
    trees = {}
    try:
        with open(tmp, "wb") as out:
            for i, p in enumerate(PARTS):
                if p.package not in trees:
                    trees[p.package] = os.path.join(build, "root-" + p.package)
                    unpack(got[p.package][0], trees[p.package])
                top = os.path.join(trees[p.package], p.path)
                if os.path.isfile(top):
                    copy_in(top, out, p.html)
                elif os.path.isdir(top):
                    for n in part_files(top, p):
                        copy_in(os.path.join(top, n), out, p.html)
                else:
                    raise Unavailable("%s %s has no %s" % (p.package, got[p.package][1], p.path))
                if last_use[p.package] == i:
                    shutil.rmtree(trees.pop(p.package), ignore_errors=True)
        os.replace(tmp, path)
    finally:
        for tree in trees.values():
            shutil.rmtree(tree, ignore_errors=True)
        if os.path.exists(tmp):
            os.remove(tmp)
    with open(stamp, "w") as f:
        f.write(made_from + "\n")
    return finish(path, versions)


def finish(path, versions):
    size, digest = os.path.getsize(path), sha256(path)
    pinned = versions == ["%s %s" % pv for pv in packages()]
    if pinned and (size != SIZE or digest != SHA256):
        note = "WARNING: made from the pinned packages but not the pinned bytes (%d bytes, SHA-256 %s)" % (
            SIZE, SHA256)
    elif pinned:
        note = "the pinned input"
    else:
        note = "WARNING: not the pinned packages (%s): other bytes than the pinned input" % ", ".join(
            "%s %s" % pv for pv in packages())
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
