#!/usr/bin/env python3
"""Prints how much of some texts a word list covers: the share of word
tokens (runs of letters, lower-cased) of at least --min-letters letters that
are among the first N words of the list, for each N asked for. The default
cut points are the ends of the 1-, 2- and 3-byte codeword tiers and 77,000."""

import argparse
import re
import sys

LETTERS = re.compile(rb"[A-Za-z]+")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("dictionary")
    p.add_argument("texts", nargs="+")
    p.add_argument("--at", default="64,2112,34880,77000",
                   help="comma-separated list lengths to report")
    p.add_argument("--min-letters", type=int, default=3)
    args = p.parse_args()
    with open(args.dictionary, "rb") as f:
        words = f.read().split(b"\n")
    rank = {}
    for i, w in enumerate(words):
        if w and w not in rank:
            rank[w] = i + 1
    total = 0
    found_at = []
    for path in args.texts:
        with open(path, "rb") as f:
            for w in LETTERS.findall(f.read()):
                if len(w) >= args.min_letters:
                    total += 1
                    found_at.append(rank.get(w.lower(), 1 << 30))
    for n in (int(x) for x in args.at.split(",")):
        hits = sum(1 for r in found_at if r <= n)
        print("%7d words: %5.1f%% of %d tokens" % (n, 100.0 * hits / max(total, 1), total))


if __name__ == "__main__":
    sys.exit(main())
