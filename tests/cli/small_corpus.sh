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
finish
