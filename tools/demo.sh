#!/bin/sh
# Placeholder until the archiver lands: checks that both programs were built.
set -eu
BIN=${1:-build/bin}
test -x "$BIN/KelvraCC" && test -x "$BIN/Kelvra"
echo "demo: programs built in $BIN"
