#!/usr/bin/env python3
"""Includes run downward only: base -> models -> predictor -> transform ->
archive -> capi and cli (docs/ARCHITECTURE.md). The programs' own code
(src/cli/) includes its own headers and the public header alone.

Arguments: bin-dir, source-dir, corpus-dir (only source-dir is used)."""

import os
import re
import sys

SRC = os.path.join(sys.argv[2], "src")
LAYERS = ["base", "models", "predictor", "transform", "archive", "capi", "cli"]
# capi and cli are both on top of the library; neither includes the other.
RANK = {"base": 0, "models": 1, "predictor": 2, "transform": 3, "archive": 4, "capi": 5, "cli": 5}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"/]+)/')

failures = []
for layer in LAYERS:
    for root, _, files in os.walk(os.path.join(SRC, layer)):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, os.path.dirname(SRC))
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) == "kelvra":
                        continue
                    target = m.group(1)
                    if layer == "cli" and target != "cli":
                        failures.append("%s:%d: the programs include %s/" % (rel, number, target))
                    elif target not in RANK:
                        failures.append("%s:%d: %s/ is no layer" % (rel, number, target))
                    elif target != layer and RANK[target] >= RANK[layer]:
                        failures.append("%s:%d: %s/ includes %s/" % (rel, number, layer, target))

for f in failures:
    print("FAIL: " + f)
print("%d upward include(s)" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
