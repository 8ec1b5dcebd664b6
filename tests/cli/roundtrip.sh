#!/bin/bash
# Round trips through both programs on generated inputs at several levels.
. "$(dirname "$0")/lib.bash" "$@"

cd "$WORK"
: > empty
printf 'A' > one
printf 'AB' > two
head -c 36 /dev/urandom > thirty_six
printf 'the line ends in a line feed and one space\n ' > lf_space
python3 - <<'PY'
import random
random.seed(5)
open("e8_run", "wb").write(b"\xe8" * 3000)
# Code-like: 32-bit calls to a few routines among random bytes, and runs of
# 0xE8 whose operands overlap.
b = bytearray(random.randrange(0, 0xE0) for _ in range(30000))
for at in range(64, len(b) - 16, 23):
    b[at] = 0xE8
    b[at + 1:at + 5] = ((random.choice([500, 4000, 9000]) - at) & 0xFFFFFFFF).to_bytes(4, "little")
b[40:48] = b"\xe8" * 8
b[2000:2006] = b"\xe8\xe8\xff\xff\xff\xff"
open("calls", "wb").write(bytes(b))
words = "the of and to in that it is was he for on are with as his they at be this".split()
lines = []
for i in range(600):
    lines.append(" ".join(random.choice(words) for _ in range(random.randrange(5, 12))))
open("prose.txt", "w").write("\n".join(lines) + "\n")
open("crlf.txt", "wb").write(("\r\n".join(lines[:200]) + "\r\n").encode())
open("indented.txt", "w").write("".join(" " + l + "\n" for l in lines[:300]) + " ")
PY
printf 'x\ty' > "tab	name"
# A file of the name an x86 filter might use for scratch space stays as it is.
printf 'not scratch' > kelvra_tmp.tmp

for prog in $PROGRAMS; do
  roundtrip "$prog" "-5e" one two
  roundtrip "$prog" "-5e" empty thirty_six e8_run calls
  roundtrip "$prog" "-2" empty one thirty_six lf_space prose.txt crlf.txt indented.txt
  roundtrip "$prog" "/5e /w20" calls prose.txt
  roundtrip "$prog" "-0" prose.txt calls "tab	name"
  roundtrip "$prog" "-1e -w3 -i4 -j10" prose.txt lf_space
done
# Any number of threads writes the same archive.
for prog in $PROGRAMS; do
  same_for_threads "$prog" "-5e" empty one thirty_six e8_run calls
  same_for_threads "$prog" "-1e -w3 -i4 -j10" prose.txt crlf.txt lf_space
done
# The largest level once per program (about 1.6 GB each).
roundtrip KelvraCC "-9" prose.txt
roundtrip Kelvra "-9e" calls

# Names from standard input (blank lines after the list are no data), an
# absolute archive path, a name with a TAB.
for prog in $PROGRAMS; do
  archive="$WORK/stdin_$prog.kel"
  printf 'prose.txt\ntab\tname\r\none\n\n \n' | "$BIN/$prog" -3 "$archive" > log 2>&1 ||
    { fail "$prog: names from standard input"; cat log; }
  # The prompt is for a terminal only.
  grep -q "Enter names of files to compress" log && fail "$prog: prompt for names read from a pipe"
  mkdir "out_stdin_$prog"
  (cd "out_stdin_$prog" && "$BIN/$prog" "$archive" > log 2>&1) || fail "$prog: extracting $archive"
  for f in prose.txt "tab	name" one; do
    cmp -s "$f" "out_stdin_$prog/$f" || fail "$prog: '$f' from standard-input names differs"
  done
  [ -e "out_stdin_$prog/ignored" ] && fail "$prog: name after the empty line was packed"
  # The header lists the options and the members as typed.
  head -c 200 "$archive" | grep -aq $'tab\tname\r' || fail "$prog: TAB name not in the header"
done
[ "$(cat kelvra_tmp.tmp)" = "not scratch" ] || fail "kelvra_tmp.tmp was changed"
ls out.*/kelvra_tmp.tmp > /dev/null 2>&1 && fail "a scratch file was left in an extraction folder"

# Slash options reach the archive header; a slash path is the archive name.
for prog in $PROGRAMS; do
  "$BIN/$prog" /5e /w20 "$WORK/slash_$prog.kel" one > log 2>&1 || fail "$prog: slash options"
  head -1 "slash_$prog.kel" | grep -q -- "44 -5e -w20 -c[0-9a-f]* -m[0-9a-f]\{20\} -d[0-9a-f]\{8\} -n[0-9a-f]\{8\} -r"$'\r' || fail "$prog: header of /5e /w20"
done
finish
