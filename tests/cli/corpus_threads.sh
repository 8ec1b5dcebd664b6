#!/bin/bash
# Every corpus file: its archive is the same with one, two and four threads,
# alone at -5 and all files of a corpus together at -5 (whose round trip the
# corpus round-trip scripts check), in both programs.
. "$(dirname "$0")/lib.bash" "$@"
CAL=$(corpus_folder calgary) || exit 77
CANT=$(corpus_folder canterbury) || exit 77
cd "$CORPUS" || exit 77
{
  for prog in $PROGRAMS; do
    echo "$prog|-5|$(cd "$CORPUS" && ls -d calgary/* | tr '\n' ' ')"
    echo "$prog|-5|$(cd "$CORPUS" && ls -d canterbury/* | tr '\n' ' ')"
    for f in calgary/* canterbury/*; do echo "$prog|-5|$f"; done
  done
} > "$WORK/thread_jobs"
# A few jobs at a time: each runs up to four threads.
split -n l/16 "$WORK/thread_jobs" "$WORK/thread_part."
for part in "$WORK"/thread_part.*; do
  parallel_same_for_threads < "$part"
done
finish
