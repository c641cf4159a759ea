#!/usr/bin/env bash
# tests/tree/scripts_check.sh: keeps two rules of the tree: the scripts (scripts/*.sh and every
# tests/**/*.sh) build every helper program as a CMake target and never call a compiler
# themselves, and every fuzz target's source is in the one list tests/fuzz/targets.txt.
# Usage: scripts_check.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0

# A compiler run as a command: at the start of a command (line start, after ; & | ( or a
# keyword), possibly through nice; named, or through $CC / $CXX (also "${CXX}", quoted). Every
# shell script of the tree: scripts/ and the tests' own.
compiler='(gcc|g\+\+|cc|c\+\+|clang|clang\+\+|i686-w64-mingw32-(gcc|g\+\+)(-posix)?|"?\$\{?(CC|CXX)\}?"?)'
mapfile -t shell_scripts < <(find "$root/scripts" "$root/tests" -name '*.sh' -type f | sort)
if grep -HnE "(^|[;&|(]|then|do|else)[[:space:]]*(nice[[:space:]]+)?${compiler}[[:space:]]" \
    "${shell_scripts[@]}"; then
    echo "scripts_check: a script calls a compiler (above): make the program a CMake target" >&2
    status=1
fi

for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    if ! grep -q "^$name [0-9]" "$root/tests/fuzz/targets.txt"; then
        echo "scripts_check: tests/fuzz/$name""_fuzz.cpp is not in tests/fuzz/targets.txt" >&2
        status=1
    fi
done
exit "$status"
