# Helpers shared by the command-line tests (sourced, not run).
# Usage in a test: . "$(dirname "$0")/lib.bash" "$@"
# (not named .sh, so that it is not taken for a test itself)

BIN=$(cd "${1:?bin folder}" && pwd)
SRC=${2:-}
CORPUS=${3:-}
PROGRAMS="KelvraCC Kelvra"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelvra_cli.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILURES=0

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# The processors this test may use (taskset and cgroup limits included).
CORES=$(nproc 2>/dev/null || echo 2)

# roundtrip PROGRAM "OPTIONS" FILE... : packs the files (names relative to
# the current folder, as given) into a new archive, extracts it in a fresh
# folder and compares every file byte for byte. Packing runs in one thread
# unless OPTIONS give -T: the archive is the same for any number (which
# same_for_threads checks), and tests run side by side.
roundtrip() {
  local prog=$1 opts=$2
  shift 2
  case " $opts" in
    *" -T"*) ;;
    *) opts="-T1 $opts" ;;
  esac
  local tag=$(echo "$prog $opts $*" | tr -c 'A-Za-z0-9' '_' | cut -c1-60)
  local archive="$WORK/$tag.$RANDOM.kel"
  local out="$WORK/out.$tag.$RANDOM"
  # shellcheck disable=SC2086
  if ! "$BIN/$prog" $opts "$archive" "$@" > "$WORK/log.c" 2>&1; then
    fail "$prog $opts $*: compression failed"; cat "$WORK/log.c"; return
  fi
  mkdir "$out"
  local f
  if ! (cd "$out" && "$BIN/$prog" "$archive" > "$WORK/log.x" 2>&1); then
    fail "$prog $opts $*: extraction failed"; cat "$WORK/log.x"; return
  fi
  for f in "$@"; do
    if ! cmp -s "$f" "$out/$f"; then fail "$prog $opts: '$f' differs after extraction"; fi
  done
}

# same_for_threads PROGRAM "OPTIONS" FILE... : the archive of the files is
# the same byte for byte with one, two, three and four threads (the counts
# in THREAD_COUNTS when set; the first is the one compared with).
same_for_threads() {
  local prog=$1 opts=$2
  shift 2
  local tag=$(echo "$prog $opts $*" | tr -c 'A-Za-z0-9' '_' | cut -c1-60)
  local base="$WORK/threads.$tag.$RANDOM" n
  local counts=${THREAD_COUNTS:-1 2 3 4}
  for n in $counts; do
    # shellcheck disable=SC2086
    if ! "$BIN/$prog" -T$n $opts "$base.$n.kel" "$@" > "$WORK/log.t" 2>&1; then
      fail "$prog -T$n $opts $*: compression failed"; cat "$WORK/log.t"; return
    fi
  done
  local first=${counts%% *}
  for n in $counts; do
    cmp -s "$base.$first.kel" "$base.$n.kel" || fail "$prog $opts $*: -T$n archive differs from -T$first"
  done
  rm -f "$base".*.kel
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES failure(s)"
    exit 1
  fi
  echo "all passed"
  exit 0
}

# parallel_jobs CHECK: runs CHECK PROGRAM "OPTIONS" FILE... in the background
# (from the current folder) for each "PROGRAM|OPTIONS|FILE..." job line from
# stdin, at most CORES at a time, and counts the failures of all of them.
parallel_jobs() {
  local check=$1 i=0 joblog prog opts files
  while IFS='|' read -r prog opts files; do
    i=$((i + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$CORES" ]; do wait -n; done
    # shellcheck disable=SC2086
    ( FAILURES=0; "$check" "$prog" "$opts" $files; echo "done $check $prog $opts: $FAILURES" ) \
      > "$WORK/job.$check.$i.log" 2>&1 &
  done
  wait
  for joblog in "$WORK"/job."$check".*.log; do
    [ -e "$joblog" ] || continue
    cat "$joblog"
    if grep -q '^FAIL' "$joblog"; then FAILURES=$((FAILURES + 1)); fi
  done
  rm -f "$WORK"/job."$check".*.log
}

parallel_roundtrips() { parallel_jobs roundtrip; }
parallel_same_for_threads() { parallel_jobs same_for_threads; }

# corpus_folder NAME: the corpus folder, or exit 77 (skipped) without it.
corpus_folder() {
  local dir="$CORPUS/$1"
  if [ -z "$CORPUS" ] || [ ! -d "$dir" ]; then
    echo "corpus $1 not found under '$CORPUS': skipped"
    exit 77
  fi
  echo "$dir"
}
