#!/bin/bash
# Every Canterbury file in one archive per program, at -5 and -5e; smaller sets
# at -0 and -9.
. "$(dirname "$0")/lib.bash" "$@"
DIR=$(corpus_folder canterbury) || exit 77
cd "$DIR" || exit 77
ALL=$(ls | tr "\n" " ")
parallel_roundtrips <<LIST
KelvraCC|-5|$ALL
Kelvra|-5|$ALL
KelvraCC|-5e|$ALL
Kelvra|-5e|$ALL
KelvraCC|-0|fields.c sum ptt5
Kelvra|-0e|fields.c sum xargs.1
KelvraCC|-9|alice29.txt cp.html grammar.lsp
Kelvra|-9|alice29.txt cp.html sum
LIST
finish
