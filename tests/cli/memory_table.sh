#!/bin/bash
# The manual pages and the README give the memory of every level as this
# build's --help does (tools/memory_table.py writes them).
. "$(dirname "$0")/lib.bash" "$@"
python3 "$SRC/tools/memory_table.py" --check --bin "$BIN" --src "$SRC"
