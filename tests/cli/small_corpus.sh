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
# Any number of threads writes the same archive of text and binary members
# (with a fax image and a snapshot member: corpus_threads.sh; without the
# corpus, the Predictor's tests).
same_for_threads Kelvra -3e calgary/obj1 canterbury/xargs.1 calgary/paper4
finish
