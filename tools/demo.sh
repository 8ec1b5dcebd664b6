#!/bin/sh
# Demonstration: packs the shipped sample with both programs, extracts each
# archive into a fresh folder, compares every file and prints the sizes.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
SAMPLE="$HERE/data/sample"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelvra_demo.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cp "$SAMPLE"/* "$WORK/"
cd "$WORK"
FILES=$(ls)
TOTAL=$(cat $FILES | wc -c)
for PROG in KelvraCC Kelvra; do
  echo "== $PROG: compressing $(echo $FILES | wc -w) files, $TOTAL bytes"
  # shellcheck disable=SC2086
  "$BIN/$PROG" -5 "$PROG.kel" $FILES | tr -d '\b' | sed -E 's/( +[0-9]+%)+ +/ /'
  mkdir "out_$PROG"
  (cd "out_$PROG" && "$BIN/$PROG" "../$PROG.kel" > ../extract.log) || {
    cat extract.log; echo "demo: extraction failed"; exit 1; }
  for F in $FILES; do
    cmp "$F" "out_$PROG/$F" || { echo "demo: $F differs after extraction"; exit 1; }
  done
  SIZE=$(wc -c < "$PROG.kel")
  echo "$PROG: $TOTAL bytes -> $SIZE bytes archive, extracted and identical"
done
echo "demo: done"
