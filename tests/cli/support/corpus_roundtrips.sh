#!/bin/bash
# Every file of one corpus folder (calgary or canterbury, the fourth
# argument) in one archive per program, at -5 and -5e; smaller sets of its
# files at -0 and -9.
. "$(dirname "$0")/../lib.bash" "$@"
SET=${4:?corpus folder name}
case $SET in
  calgary)
    FAST_CC="paper1 obj1 progc pic" FAST="paper1 obj1 progc"
    BEST_CC="paper2 geo book2 progp" BEST="paper2 geo progp" ;;
  canterbury)
    FAST_CC="fields.c sum ptt5" FAST="fields.c sum xargs.1"
    BEST_CC="alice29.txt cp.html grammar.lsp" BEST="alice29.txt cp.html sum" ;;
  *) echo "no file lists for corpus '$SET'"; exit 1 ;;
esac
DIR=$(corpus_folder "$SET") || exit 77
cd "$DIR" || exit 77
ALL=$(ls | tr "\n" " ")
parallel_roundtrips <<LIST
KelvraCC|-5|$ALL
Kelvra|-5|$ALL
KelvraCC|-5e|$ALL
Kelvra|-5e|$ALL
KelvraCC|-0|$FAST_CC
Kelvra|-0e|$FAST
KelvraCC|-9|$BEST_CC
Kelvra|-9|$BEST
LIST
finish
