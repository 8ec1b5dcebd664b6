#!/bin/bash
# A few small corpus files, text and binary, through both programs.
. "$(dirname "$0")/lib.bash" "$@"
CAL=$(corpus_folder calgary) || exit 77
CANT=$(corpus_folder canterbury) || exit 77
cd "$CORPUS" || exit 77
parallel_roundtrips <<LIST
KelvraCC|-5|calgary/paper5 canterbury/grammar.lsp canterbury/xargs.1
Kelvra|-5|calgary/paper5 canterbury/grammar.lsp canterbury/xargs.1
KelvraCC|-4e|calgary/obj1 canterbury/xargs.1
Kelvra|-4e|calgary/obj1 canterbury/xargs.1
LIST
# Any number of threads writes the same archive: text and binary members, a
# fax image (its own model), and in KelvraCC a member of the snapshot length
# beside others (the snapshot taken and restored). One at a time: each run
# takes up to four threads.
same_for_threads KelvraCC -0 calgary/paper5 calgary/pic canterbury/grammar.lsp calgary/obj1
same_for_threads Kelvra -0 calgary/paper5 calgary/pic canterbury/grammar.lsp calgary/obj1
same_for_threads KelvraCC -0 calgary/book2 calgary/paper4 canterbury/xargs.1
same_for_threads Kelvra -3e calgary/obj1 canterbury/xargs.1 calgary/paper4
finish
