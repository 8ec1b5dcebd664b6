#!/usr/bin/env python3
"""Includes run downward only: base -> models -> predictor -> transform ->
archive -> capi and cli (docs/ARCHITECTURE.md). Inside archive/ the rooms
run downward too: format and files -> engine -> read and write. The
programs' own code (src/cli/) includes its own headers and the public
header alone.

Arguments: bin-dir, source-dir, corpus-dir (only source-dir is used)."""

import os
import re
import sys

SRC = os.path.join(sys.argv[2], "src")
# Rooms on one rank are siblings: neither includes the other. capi and cli
# are both on top of the library; read and write both on the engine.
RANK = {
    "base": 0,
    "models": 1,
    "predictor": 2,
    "transform": 3,
    "archive/format": 4,
    "archive/files": 4,
    "archive/engine": 5,
    "archive/read": 6,
    "archive/write": 6,
    "capi": 7,
    "cli": 7,
}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    """The room a path below src/ lies in ("archive/read", "cli"), or None."""
    parts = path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "archive":
        return "archive/" + parts[1] if len(parts) > 2 else None
    return parts[0]


failures = []
for root, _, files in os.walk(SRC):
    for name in sorted(files):
        path = os.path.join(root, name)
        rel = os.path.relpath(path, SRC)
        room = room_of(rel)
        if room not in RANK:
            failures.append("src/%s: lies in no room" % rel)
            continue
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1).startswith("kelvra/"):
                    continue
                target = room_of(m.group(1))
                where = "src/%s:%d" % (rel, number)
                if room == "cli" and target != "cli":
                    failures.append("%s: the programs include %s" % (where, m.group(1)))
                elif target not in RANK:
                    failures.append("%s: %s lies in no room" % (where, m.group(1)))
                elif target != room and RANK[target] >= RANK[room]:
                    failures.append("%s: %s/ includes %s/" % (where, room, target))

for f in failures:
    print("FAIL: " + f)
print("%d upward include(s)" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
