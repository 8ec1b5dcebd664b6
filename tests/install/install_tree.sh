#!/bin/bash
# Installs the build into a scratch prefix, checks the layout, runs the
# installed programs, then builds examples/ as a project of its own against
# the prefix through find_package(Kelvra) and runs the examples (C++, and C
# over both shared libraries), builds the C example again through the
# installed pkg-config files, and imports the installed Python package.
#   install_tree.sh BUILD_DIR SOURCE_DIR [CMAKE [CXX]]
set -u
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "${2:?source folder}" && pwd)
cmake=${3:-cmake}
cxx=${4:-c++}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run LOG COMMAND...: runs the command quietly, showing its log if it fails.
run() {
  local log=$work/$1
  shift
  "$@" > "$log" 2>&1 || { cat "$log"; return 1; }
}

run install.log "$cmake" --install "$build" --prefix "$prefix" || { echo "FAIL: install"; exit 1; }
for f in bin/KelvraCC bin/Kelvra share/kelvra/kelvra.dic include/kelvra/kelvra.h include/kelvra/kelvra_c.h \
         include/kelvra/kelvra_c_variant.h \
         share/man/man1/KelvraCC.1 share/man/man1/Kelvra.1; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
for lib in libkelvracc.a libkelvra.a libkelvracc_c.so libkelvra_c.so pkgconfig/kelvracc.pc pkgconfig/kelvra.pc; do
  ls "$prefix"/lib*/"$lib" > /dev/null 2>&1 || fail "$lib not installed"
done
cmp -s "$src/data/kelvra.dic" "$prefix/share/kelvra/kelvra.dic" || fail "installed word list differs"

# The installed programs find the word list in ../share/kelvra/.
cd "$work"
printf 'the installed programs read the installed word list\n' > note.txt
for prog in KelvraCC Kelvra; do
  mkdir "out_$prog"
  run "$prog.log" "$prefix/bin/$prog" -0 "$prog.kv" note.txt &&
    (cd "out_$prog" && run "$prog.x.log" "$prefix/bin/$prog" "../$prog.kv") &&
    cmp -s note.txt "out_$prog/note.txt" || fail "$prog: round trip with the installed word list"
done

# examples/ on its own, against the prefix only.
if run configure.log "$cmake" -S "$src/examples" -B example -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"; then
  grep -q "^Kelvra_DIR:PATH=$prefix/" example/CMakeCache.txt || fail "find_package(Kelvra) found another Kelvra"
  if run build.log "$cmake" --build example; then
    # By default the example reads the word list the package points to.
    example/example_roundtrip || fail "example_roundtrip built against the prefix"
    # The C example finds the word list from the shared library, in
    # ../share/kelvra/.
    example/example_roundtrip_c || fail "example_roundtrip_c built against the prefix"
  else
    fail "building examples/ against the prefix"
  fi
else
  fail "configuring examples/ against the prefix"
fi

# The C link lines of docs/LIBRARY.md, exactly as written, with PREFIX the
# scratch prefix: each program, run from the prefix's bin/, packs and unpacks with
# the word list it finds (from the shared library's folder, or from its
# own).
cat > "$work/app.c" <<'EOF'
#include <kelvra/kelvra_c.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const char text[] = "the documented link lines work as written\n";
  kelvra_dictionary_t* words;
  char* error = NULL;
  void* archive;
  size_t archive_size;
  void* back;
  size_t back_size;
  if (kelvra_dictionary_load(NULL, &words, &error) != KELVRA_OK ||
      kelvra_compress(words, text, sizeof text, 5, 1, &archive, &archive_size, &error) != KELVRA_OK ||
      kelvra_decompress(words, archive, archive_size, &back, &back_size, &error) != KELVRA_OK) {
    fprintf(stderr, "%s", error);
    kelvra_free(error);
    return 1;
  }
  return back_size == sizeof text && memcmp(back, text, back_size) == 0 ? 0 : 1;
}
EOF
links=$(grep -o '`cc app\.c [^`]*`' "$src/docs/LIBRARY.md" | tr -d '`')
[ "$(printf '%s\n' "$links" | grep -c .)" -eq 2 ] || fail "the two C link lines of docs/LIBRARY.md not found"
n=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  n=$((n + 1))
  mkdir "$work/link$n"
  (cd "$work/link$n" && cp ../app.c . && PREFIX=$prefix run link.log bash -c "$line" &&
    cp a.out "$prefix/bin/readme_app$n" && "$prefix/bin/readme_app$n") ||
    fail "the link line of docs/LIBRARY.md: $line"
done <<< "$links"
# The statically linked one, moved where no word list is, names both
# places it looked in.
if [ -x "$work/link2/a.out" ]; then
  mkdir -p "$work/lone/bin"
  cp "$work/link2/a.out" "$work/lone/bin/app"
  here=$(cd "$work/lone/bin" && pwd -P)
  "$work/lone/bin/app" > "$work/lone.log" 2>&1 && fail "a static program without a word list"
  grep -qxF "Can't open dictionary $here/kelvra.dic: No such file or directory (also looked for $here/../share/kelvra/kelvra.dic)" \
    "$work/lone.log" || fail "the C message names both places: $(cat "$work/lone.log")"
fi

# pkg-config: the installed kelvra.pc and kelvracc.pc name the prefix given
# at install time; the C example builds from them alone.
if command -v pkg-config > /dev/null 2>&1; then
  pcdir=$(ls -d "$prefix"/lib*/pkgconfig 2> /dev/null | head -n 1)
  for pc in kelvra kelvracc; do
    [ "$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --variable=prefix $pc)" = "$prefix" ] ||
      fail "$pc.pc does not name the prefix"
  done
  flags=$(PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH= pkg-config --cflags --libs kelvra kelvracc) &&
    run pc.log cc -o roundtrip_pc "$src/examples/roundtrip_c.c" $flags -Wl,-rpath,"$pcdir/.." &&
    ./roundtrip_pc || fail "the C example built with pkg-config against the prefix"
else
  echo "pkg-config not installed: the installed kelvra.pc is not tried"
fi

# The Python package, where the build made it: imported from the prefix
# alone, with the interpreter it was built for, it finds the installed
# word list.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cached KELVRA_PYTHON)" = ON ]; then
  python=$(cached KELVRA_PYTHON_EXECUTABLE)
  package_dir=$(cached KELVRA_PYTHON_INSTALL_DIR)
  (cd "$work" && PYTHONPATH="$prefix/$package_dir" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import kelvra, sys
path = kelvra.default_dictionary_path()
assert path.startswith(sys.argv[1] + "/"), path
for variant in kelvra.VARIANTS:
    assert kelvra.decompress(kelvra.compress(b"installed\n" * 9, variant=variant)) == b"installed\n" * 9
' "$prefix/share/kelvra") || fail "the installed Python package"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
