#!/bin/bash
# The manual pages' source gives the memory of every level as this build's
# --help does (tools/memory_table.py writes it).
. "$(dirname "$0")/lib.bash" "$@"
python3 "$SRC/tools/memory_table.py" --check --bin "$BIN" --src "$SRC"
