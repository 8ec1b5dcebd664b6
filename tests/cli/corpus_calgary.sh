#!/bin/bash
# Every Calgary file in one archive per program, at -5 and -5e; smaller sets
# at -0 and -9.
. "$(dirname "$0")/lib.bash" "$@"
DIR=$(corpus_folder calgary) || exit 77
cd "$DIR" || exit 77
ALL=$(ls | tr "\n" " ")
parallel_roundtrips <<LIST
KelvraCC|-5|$ALL
Kelvra|-5|$ALL
KelvraCC|-5e|$ALL
Kelvra|-5e|$ALL
KelvraCC|-0|paper1 obj1 progc pic
Kelvra|-0e|paper1 obj1 progc
KelvraCC|-9|paper2 geo book2 progp
Kelvra|-9|paper2 geo progp
LIST
finish
