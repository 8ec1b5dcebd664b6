#!/bin/bash
# The bash completion of both programs: options and levels in the options'
# place, .kel archives and folders in the archive's, files after it, and the
# values of the options that take one; after -c, files in every place.
. "$(dirname "$0")/lib.bash" "$@"
. "$SRC/completion/kelvra.bash"

cd "$WORK" || exit 1
mkdir -p sub out
touch notes.kel other.kel a.txt sub/inner.kel

# complete WORDS... : the completions of the last word, sorted, one line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _kelvra
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "completion of '$*': '$got', expected '$want'"
}

for prog in $PROGRAMS; do
  complete -p "$prog" > /dev/null 2>&1 || fail "no completion for $prog"
  expect "--decompress --directory" "$prog" --d
  expect "-5 -5e" "$prog" -5
  expect "--test" "$prog" -q --te
  expect "notes.kel other.kel out sub" "$prog" ""
  expect "notes.kel" "$prog" -5 no
  expect "sub/inner.kel" "$prog" -l sub/
  expect "out sub" "$prog" -C ""
  expect "0 1 2 3 4" "$prog" -T ""
  expect "1G" "$prog" -M 1
  # After the archive: any file or folder (an option-looking word too).
  expect "a.txt" "$prog" -0 new.kel a
  expect "a.txt" "$prog" -C out notes.kel a
  expect "" "$prog" new.kel -
  expect "notes.kel" "$prog" -- no
  # After -c the names are files to pack, not archives; -dc reads one.
  expect "a.txt" "$prog" -c a
  expect "a.txt notes.kel other.kel out sub" "$prog" -0 -c ""
  expect "a.txt" "$prog" -qc notes.kel a
  expect "a.txt" "$prog" --stdout a
  expect "notes.kel other.kel out sub" "$prog" -dc ""
  expect "notes.kel other.kel out sub" "$prog" -c -d ""
done

[ "$FAILURES" -eq 0 ] || exit 1
echo "completion: all checks passed"
