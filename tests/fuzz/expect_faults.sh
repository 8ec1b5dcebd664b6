#!/bin/sh
# Replays the inputs of faults not yet mended, tests/fuzz/faults/<target>/,
# one at a time: each must still fail (a crash, an abort, a sanitizer report
# or a run over 60 seconds). One that passes is mended: move it to the
# target's corpus, where every later run replays it.
#   expect_faults.sh TARGET FOLDER
set -u
target=$1
folder=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra_faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
count=0
for input in "$folder"/*; do
  [ -f "$input" ] || continue
  count=$((count + 1))
  rm -f "$work"/*
  cp "$input" "$work/"
  if timeout 60 "$target" "$work" > "$work.log" 2>&1; then
    echo "MENDED: $input passes; move it to the corpus"
    status=1
  else
    echo "still fails: $input"
  fi
  rm -f "$work.log"
done
[ "$count" -gt 0 ] || { echo "no input in $folder"; exit 1; }
exit $status
