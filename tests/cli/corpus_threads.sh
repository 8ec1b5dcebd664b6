#!/bin/bash
# Every corpus file: its archive is the same with one and four threads
# alone at -5, and each corpus in one archive (whose round trip the corpus
# round-trip scripts check) with one, two, three and four threads, in both
# programs.
. "$(dirname "$0")/lib.bash" "$@"
CAL=$(corpus_folder calgary) || exit 77
CANT=$(corpus_folder canterbury) || exit 77
cd "$CORPUS" || exit 77
# A few jobs at a time: each run takes up to four threads.
{
  for prog in $PROGRAMS; do
    echo "$prog|-5|$(ls -d calgary/* | tr '\n' ' ')"
    echo "$prog|-5|$(ls -d canterbury/* | tr '\n' ' ')"
  done
} > "$WORK/whole_jobs"
parallel_same_for_threads < "$WORK/whole_jobs"
for prog in $PROGRAMS; do
  for f in calgary/* canterbury/*; do echo "$prog|-5|$f"; done
done > "$WORK/file_jobs"
split -n l/12 "$WORK/file_jobs" "$WORK/file_part."
for part in "$WORK"/file_part.*; do
  THREAD_COUNTS="1 4" parallel_same_for_threads < "$part"
done
# At -0 with every count: text and binary members beside a fax image (its
# own model), and in KelvraCC a member of the snapshot length beside others
# (the snapshot taken and restored).
same_for_threads KelvraCC -0 calgary/paper5 calgary/pic canterbury/grammar.lsp calgary/obj1
same_for_threads Kelvra -0 calgary/paper5 calgary/pic canterbury/grammar.lsp calgary/obj1
same_for_threads KelvraCC -0 calgary/book2 calgary/paper4 canterbury/xargs.1
finish
