#!/usr/bin/env bash
# scripts/wine-tests.sh: builds what the Wine suite needs and runs it: the real linklamp.exe under
# 32-bit Wine with Xvfb, driven from outside, against the scripted test gateway, all inside the
# private network namespace (scripts/netns-run.sh).
#
# Usage: scripts/wine-tests.sh [MINGW_BUILD_DIR [NATIVE_BUILD_DIR]] [-- PYTEST_ARGS...]
#   MINGW_BUILD_DIR   32-bit Windows build (default build/mingw): target linklamp, and the driver
#   NATIVE_BUILD_DIR  native build (default build/native): targets linklampd and test_gateway
# Missing build directories are configured like the presets of CMakePresets.json.
# LINKLAMP_WINE_NO_BUILD=1 skips building linklamp, linklampd and test_gateway and runs what is
# there.
# LINKLAMP_KEEP_WINE_DIR=1 keeps the run's directory (logs, prefix) for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mingw_dir=$here/build/mingw
native_dir=$here/build/native
[ $# -gt 0 ] && [ "$1" != "--" ] && { mingw_dir=$(realpath -m "$1"); shift; }
[ $# -gt 0 ] && [ "$1" != "--" ] && { native_dir=$(realpath -m "$1"); shift; }
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

for tool in wine Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "wine-tests: $tool is not installed" >&2; exit 2; }
done
python=/usr/bin/python3
"$python" -c 'import pytest' 2>/dev/null || { echo "wine-tests: python3-pytest is not installed" >&2; exit 2; }

if [ ! -f "$mingw_dir/build.ninja" ]; then
    cmake -S "$here" -B "$mingw_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
fi
if [ ! -f "$native_dir/build.ninja" ]; then
    cmake -S "$here" -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ >/dev/null
fi
# Builds targets quietly, showing the build's output when it fails.
build() {
    local log
    log=$(mktemp)
    if ! ninja -C "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "wine-tests: building $* failed" >&2
        exit 2
    fi
    rm -f "$log"
}
# LINKLAMP_WINE_NO_BUILD=1 runs the programs already built.
if [ -z "${LINKLAMP_WINE_NO_BUILD:-}" ]; then
    build "$native_dir" linklampd test_gateway
    build "$mingw_dir" linklamp
fi

# The driver: the build's own target when tests/wine is part of the build, otherwise compiled
# here with the same compiler and flags.
driver=$mingw_dir/tests/wine/lldriver.exe
if ninja -C "$mingw_dir" -t targets all 2>/dev/null | grep -q '^lldriver: phony'; then
    build "$mingw_dir" lldriver
elif [ ! -f "$driver" ] || [ "$here/tests/wine/driver/lldriver.cpp" -nt "$driver" ]; then
    mkdir -p "$mingw_dir/tests/wine"
    i686-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -Wshadow -Wformat=2 \
        -fno-exceptions -fno-rtti -Os -static -static-libgcc -static-libstdc++ -mconsole \
        -o "$driver" "$here/tests/wine/driver/lldriver.cpp" -luser32 -lshell32
fi

export LINKLAMP_EXE=$mingw_dir/ui/linklamp.exe
export LINKLAMPD=$native_dir/linklampd/linklampd
export TEST_GATEWAY=$native_dir/tests/test_gateway
export LLDRIVER=$driver
cd "$here/tests/wine"
exec "$here/scripts/netns-run.sh" "$python" -m pytest -p no:cacheprovider "$@"
