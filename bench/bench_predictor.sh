#!/bin/sh
# Builds the Predictor bench against a CMake build folder and runs it on
# the given files.
#   bench/bench_predictor.sh BUILD_DIR [cc|plain] LEVEL FILE... [--verify]
set -e
build=${1:?build folder}; variant=${2:-cc}; level=${3:-5}; shift 3
src=$(cd "$(dirname "$0")/.." && pwd)
setting=1; library=kelvracc
[ "$variant" = plain ] && setting=0 library=kelvra
out="$build/bench_predictor_$variant"
cmake --build "$build" --target "$library" -j8 >/dev/null
# The warnings of the code it drives (cmake/KelvraWarnings.cmake).
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -DKELVRA_CC=$setting \
    -I"$src/src" -I"$src/include" "$src/bench/bench_predictor.cpp" \
    "$build/lib$library.a" -o "$out"
verify=
for a in "$@"; do [ "$a" = --verify ] && verify=--verify; done
for f in "$@"; do
  [ "$f" = --verify ] && continue
  "$out" "$f" "$level" $verify
done
