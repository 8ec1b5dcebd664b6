"""The check record at the end of an archive, for the command-line tests:
read, made anew after a test edits a header by hand, or taken away with the
header options of this build to give the plain format.

The record is the last RECORD_BYTES that the side-stream length counts
(before the last four bytes of the file): 8 zero bytes, b"KvCR", 4 bytes of
flags, the bytes of the header line, member list and 0x1A (8), of the header
line (4), of the main stream (8), the CRC-32 of the header line and of the
member list with the 0x1A, and the CRC-32 of all of it before."""

import re
import struct
import zlib

RECORD_BYTES = 48
MAGIC = b"KvCR"
# Every option this build adds to the header line.
OURS = rb" -c[0-9a-f]*| -m[0-9a-f]*| -d[0-9a-f]{8}| -n[0-9a-f]*| -k[fld]*| -p[0-9a-f]*| -r"


def side_length(data):
    return int.from_bytes(data[-4:], "little")


def record_at(data):
    return len(data) - 4 - RECORD_BYTES


def encode(text, line_bytes, main_bytes):
    body = bytes(8) + MAGIC + bytes(4) + struct.pack(
        "<QIQII", len(text), line_bytes, main_bytes, zlib.crc32(text[:line_bytes]),
        zlib.crc32(text[line_bytes:]))
    return body + struct.pack("<I", zlib.crc32(body))


def decode(data):
    """(header bytes, line bytes, main bytes, line CRC, list CRC) of the
    archive's record, or None when it has no sound one."""
    r = data[record_at(data):len(data) - 4]
    if len(r) != RECORD_BYTES or r[8:12] != MAGIC or zlib.crc32(r[:-4]) != struct.unpack("<I", r[-4:])[0]:
        return None
    return struct.unpack("<QIQII", r[16:-4])


def expected(data):
    """The record a writer gives the archive as its bytes stand."""
    header = data.index(b"\x1a") + 1
    main = len(data) - 4 - side_length(data) - header
    return encode(data[:header], data.index(b"\r\n") + 2, main)


def reseal(data):
    """The archive with its record made anew for its header line and member
    list as they now are (the streams as the old record has them)."""
    old = decode(data)
    assert old is not None, "no check record to make anew"
    header = data.index(b"\x1a") + 1
    at = record_at(data)
    return data[:at] + encode(data[:header], data.index(b"\r\n") + 2, old[2]) + data[at + RECORD_BYTES:]


def plain_format(data):
    """The archive as a writer of the plain format makes it: no option of
    this build, no check record."""
    end = data.index(b"\r\n")
    n = side_length(data) - RECORD_BYTES
    body = data[:record_at(data)] + n.to_bytes(4, "little")
    return re.sub(OURS, b"", body[:end]) + body[end:]
