#!/usr/bin/env bash
# tests/exe/budget.sh: linklamp.exe stays within its budget: at most MAX_BYTES stripped, and it
# imports exactly the Windows system DLLs it has always imported.
#
# Usage: budget.sh EXE STRIP OBJDUMP MAX_BYTES
set -euo pipefail
exe=$1 strip=$2 objdump=$3 max=$4
expected="KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL WSOCK32.DLL"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/linklamp.exe"
"$strip" "$work/linklamp.exe"
size=$(stat -c %s "$work/linklamp.exe")
dlls=$("$objdump" -p "$work/linklamp.exe" | awk '/DLL Name:/ { print toupper($3) }' | sort | tr '\n' ' ')
dlls=${dlls% }
status=0
echo "linklamp.exe: $size bytes stripped (at most $max); imports: $dlls"
if [ "$size" -gt "$max" ]; then
    echo "budget: linklamp.exe is over its $max bytes" >&2
    status=1
fi
if [ "$dlls" != "$expected" ]; then
    echo "budget: imports changed: expected $expected" >&2
    status=1
fi
# MinGW's own printf (mingw_pformat) would bring back about 21 KB: its texts show it is there.
if grep -aq -e '(null)' -e 'Infinity' "$work/linklamp.exe"; then
    echo "budget: MinGW's printf is linked in; format through app/text_format.h" >&2
    status=1
fi
exit "$status"
