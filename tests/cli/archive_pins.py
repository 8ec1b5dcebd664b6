#!/usr/bin/env python3
"""Pins the exact bytes of a few archives.

Every constant and every step of the coder is part of the archive format, so
work on speed or structure must not change a single archive byte. This test
packs a few small generated inputs (text and binary) with both programs, at
two levels and with the x86 filter, and compares the SHA-256 of each archive
with the value pinned here. It also extracts each archive and compares.

The pins are of the plain format: the header line without the checks and
attributes this build adds (" -c" with the CRC-32 of the member list and of
each member, " -m" with each member's mode and modification time, " -d" with
the CRC-32 of the word list, " -n" with the nanoseconds of each time, " -r"
for the check record), which readers of the plain format skip, and without
the check record (the last 48 bytes the side-stream length counts; that
length is pinned as the plain format has it). The checks, attributes and
record themselves are recomputed here and must agree. An archive of files
carries no " -k" (member kinds): it would be left in the pinned line and
fail the pin.

A deliberate format change (a new word list, a mended coding rule) updates
the pins in the same commit: run this script with --print to list them.

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import archive_record  # noqa: E402

PROSE = (
    "The harbour was quiet that morning. A thin mist lay over the water, and "
    "the boats rocked gently at their moorings while the gulls waited on the "
    "posts. Nobody spoke; the fishermen had gone out before dawn, and those "
    "who stayed behind were mending nets in the long shed by the quay.\n"
    "\"It will clear by noon,\" said the old keeper, looking at the sky. He "
    "had said the same thing every day for forty years, and more often than "
    "not he had been right. THE TIDE TABLE, pinned to his door, told him the "
    "rest: high water at 11:42, low water at 17:58.\n"
)


def text_input():
    out = []
    for i in range(12):
        out.append(PROSE.replace("morning", ["morning", "evening", "night"][i % 3]))
        out.append(" Line %d of the log, written on day %d.\n" % (i, i * 7 % 31))
    return "".join(out).encode()


def binary_input(n=6000, seed=12345):
    x = seed
    data = bytearray()
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        # A table of small records with a noisy column and some x86 calls.
        if i % 97 == 0:
            data += bytes([0xE8, (i >> 2) & 0xFF, 0x01, 0x00, 0x00])
        data.append((i % 16) if i % 4 else (x >> 16) & 0xFF)
    return bytes(data)


# (program, options) -> pinned SHA-256 of the archive of text.txt + data.bin
PINS = {
    ("KelvraCC", "-1"): "4995e52232277d8a5ffdd98e1bab1e47056f874c13a67bc59ece94f0e024b1a5",
    ("KelvraCC", "-5"): "3672d435aee7cbfc66c4b65c1cd9101410b3ae4145013583161773afb581a6be",
    ("KelvraCC", "-5e"): "89e9d2e75e7b26192a293e73036dd0c959b6ccaa71e308a427505f344cbd414e",
    ("Kelvra", "-1"): "51f5e9cac40131ddace7db0ac743a282bf0874ce13a7baf80c0bd8bc5cc9518c",
    ("Kelvra", "-5"): "6d889d0a5c9c9b909e9569a70fa86cf4e95b1cb7bbfbcbf2a7a1c607c1d777a0",
    ("Kelvra", "-5e"): "54c415dafe618e471e94a56eaa012b1a1799c12e8a8745e6ff875bc671bff4b7",
}

CASES = [(prog, opts) for prog in ("KelvraCC", "Kelvra") for opts in ("-1", "-5", "-5e")]


def plain_format(packed, bin_dir, work):
    """The archive without its check options, after checking them."""
    end = packed.index(b"\r\n")
    line = packed[:end]
    checks = re.search(rb" -c([0-9a-f]+)", line)
    words = re.search(rb" -d([0-9a-f]{8})", line)
    if not checks or not words:
        raise SystemExit("FAIL: header line without its checks: %r" % line)
    listed = packed[end + 2:packed.index(b"\x1a")]
    names = [row.split(b"\t", 1)[1] for row in listed.split(b"\r\n") if row]
    want = [zlib.crc32(listed)]
    for name in names:
        with open(os.path.join(work, name.decode()), "rb") as f:
            want.append(zlib.crc32(f.read()))
    with open(os.path.join(bin_dir, "kelvra.dic"), "rb") as f:
        want_words = zlib.crc32(f.read())
    if checks.group(1) != b"".join(b"%08x" % v for v in want) or int(words.group(1), 16) != want_words:
        raise SystemExit("FAIL: header checks %r do not match the data" % line)
    attributes = re.search(rb" -c[0-9a-f]+( -m[0-9a-f]+)? -d", line)
    want_attributes = b" -m"
    for name in names:
        st = os.stat(os.path.join(work, name.decode()))
        want_attributes += b"%04x%016x" % (st.st_mode & 0o7777, st.st_mtime_ns // 10**9 & (2**64 - 1))
    if not attributes or attributes.group(1) != want_attributes:
        raise SystemExit("FAIL: header attributes %r, expected %r" % (line, want_attributes))
    nanoseconds = re.search(rb" -n([0-9a-f]*)", line)
    want_nanoseconds = b"".join(b"%08x" % (os.stat(os.path.join(work, name.decode())).st_mtime_ns % 10**9)
                                for name in names)
    if not nanoseconds or nanoseconds.group(1) != want_nanoseconds:
        raise SystemExit("FAIL: header nanoseconds %r, expected %r" % (line, want_nanoseconds))
    if not line.endswith(b" -r"):
        raise SystemExit("FAIL: header line %r does not end with the check record's -r" % line)
    at = archive_record.record_at(packed)
    if packed[at:len(packed) - 4] != archive_record.expected(packed):
        raise SystemExit("FAIL: the check record %r does not match the archive" % packed[at:len(packed) - 4])
    plain = re.sub(rb" -c[0-9a-f]+| -m[0-9a-f]+| -d[0-9a-f]{8}| -n[0-9a-f]+| -r$", b"", line)
    side = archive_record.side_length(packed) - archive_record.RECORD_BYTES
    return plain + packed[end:at] + side.to_bytes(4, "little")


def pack(bin_dir, work, prog, opts):
    archive = os.path.join(work, "%s%s.kel" % (prog, opts))
    subprocess.run([os.path.join(bin_dir, prog), opts, archive, "text.txt", "data.bin"],
                   cwd=work, stdout=subprocess.DEVNULL, check=True)
    with open(archive, "rb") as f:
        packed = f.read()
    out = os.path.join(work, "out%s%s" % (prog, opts))
    os.mkdir(out)
    subprocess.run([os.path.join(bin_dir, prog), archive], cwd=out,
                   stdout=subprocess.DEVNULL, check=True)
    for name in ("text.txt", "data.bin"):
        with open(os.path.join(work, name), "rb") as a, open(os.path.join(out, name), "rb") as b:
            if a.read() != b.read():
                raise SystemExit("FAIL: %s %s: %s differs after extraction" % (prog, opts, name))
    return hashlib.sha256(plain_format(packed, bin_dir, work)).hexdigest()


def main():
    printing = "--print" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--print"]
    bin_dir = os.path.abspath(args[0] if args else "build/bin")
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "text.txt"), "wb") as f:
            f.write(text_input())
        with open(os.path.join(work, "data.bin"), "wb") as f:
            f.write(binary_input())
        for prog, opts in CASES:
            digest = pack(bin_dir, work, prog, opts)
            if printing:
                print('    ("%s", "%s"): "%s",' % (prog, opts, digest))
            elif PINS.get((prog, opts)) != digest:
                print("FAIL: %s %s: archive SHA-256 %s, pinned %s"
                      % (prog, opts, digest, PINS.get((prog, opts))))
                failures += 1
    if failures:
        sys.exit(1)
    if not printing:
        print("archive pins: %d archives unchanged" % len(CASES))


if __name__ == "__main__":
    main()
