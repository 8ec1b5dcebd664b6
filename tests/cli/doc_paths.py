#!/usr/bin/env python3
"""Every file or folder of the tree that the README, CONTRIBUTING.md and
the documents of docs/ name in backquotes exists, so that they stay true
when files move.

Arguments: bin-dir, source-dir, corpus-dir (only source-dir is used)."""

import os
import re
import sys

SRC = sys.argv[2]
# Names that start with a folder of the tree, or are a file at its top.
TOP = ("src/", "include/", "tests/", "tools/", "bench/", "docs/", "cmake/", "examples/",
       "python/", "data/", "man/", ".ci/")

failures = []
for doc in ("README.md", "CONTRIBUTING.md", "docs/ARCHITECTURE.md", "docs/BUILDING.md", "docs/FORMAT.md",
            "docs/LIBRARY.md", "bench/README.md"):
    with open(os.path.join(SRC, doc), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for name in re.findall(r"`([^`\s]+)`", line):
                if "<" in name or "*" in name:
                    continue  # a pattern, not a path
                if name.startswith(TOP) or name in (".clang-format", ".clang-tidy", "Makefile"):
                    if not os.path.exists(os.path.join(SRC, name)):
                        failures.append("%s:%d: %s does not exist" % (doc, number, name))

for f in failures:
    print("FAIL: " + f)
print("%d missing path(s)" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
