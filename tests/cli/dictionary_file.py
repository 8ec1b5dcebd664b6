#!/usr/bin/env python3
"""Checks the shipped word list: its exact bytes (word numbers are part of
every archive, so any change to the file must be deliberate) and its format
(lower-case a-z words, one per LF-ended line, no duplicates, no empty lines,
no more words than there are codewords, and every word gets a hash slot when
loaded, so loading skips none and warns of no collisions).

Arguments: bin-dir, source-dir, corpus-dir (only source-dir is used)."""

import hashlib
import os
import re
import sys

# Update only together with a deliberate new word list (see data/README.md).
PINNED_SHA256 = "40607888135264e837208a74454f20f402169feb8e774e16e2ddc703049e309d"
WORD_CAPACITY = 559168
HASH_SLOTS = 1 << 20


def unplaced_words(words):
    """Words the loader would skip: all three probe slots already taken."""
    taken = bytearray(HASH_SLOTS)
    skipped = []
    for word in words:
        h = 0
        for b in word:
            h = (h * 23 + b) & 0xFFFFFFFF
        h &= HASH_SLOTS - 1
        n = len(word)
        for slot in (h, (h + 37 * n) % HASH_SLOTS, (h + 1369 * n) % HASH_SLOTS):
            if not taken[slot]:
                taken[slot] = 1
                break
        else:
            skipped.append(word)
    return skipped


def main():
    path = os.path.join(sys.argv[2], "data", "kelvra.dic")
    with open(path, "rb") as f:
        data = f.read()
    faults = []
    digest = hashlib.sha256(data).hexdigest()
    if digest != PINNED_SHA256:
        faults.append("sha256 %s, pinned %s" % (digest, PINNED_SHA256))
    if not data.endswith(b"\n"):
        faults.append("last line has no line feed")
    lines = data.split(b"\n")[:-1]
    seen = set()
    for number, word in enumerate(lines, 1):
        if not re.fullmatch(rb"[a-z]+", word):
            faults.append("line %d is not a lower-case a-z word: %r" % (number, word[:40]))
        elif word in seen:
            faults.append("line %d repeats %r" % (number, word))
        seen.add(word)
        if len(faults) > 20:
            break
    if len(lines) > WORD_CAPACITY:
        faults.append("%d words, more than %d" % (len(lines), WORD_CAPACITY))
    skipped = unplaced_words(lines)
    if skipped:
        faults.append("%d words find no free hash slot, first %r" % (len(skipped), skipped[0]))
    for fault in faults:
        print(fault)
    print("%d passed, %d failed" % (0 if faults else 1, 1 if faults else 0))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
