#!/usr/bin/env bash
# scripts/wine-tests.sh: builds what the Wine suite needs and runs it: the real linklamp.exe under
# 32-bit Wine with Xvfb, driven from outside, against the scripted test gateway, all inside the
# private network namespace (scripts/netns-run.sh).
#
# Usage: scripts/wine-tests.sh [MINGW_BUILD_DIR [NATIVE_BUILD_DIR]] [-- PYTEST_ARGS...]
#   MINGW_BUILD_DIR   32-bit Windows build (default: the mingw preset's): targets linklamp,
#                     linklamp_tray_fault (its first tray adds fail on request) and lldriver
#                     (the driver)
#   NATIVE_BUILD_DIR  native build (default: the native preset's): targets linklampd and
#                     test_gateway
# Missing build directories are configured like the presets of CMakePresets.json.
# LINKLAMP_WINE_NO_BUILD=1 skips building and runs what is there.
# LINKLAMP_KEEP_WINE_DIR=1 keeps the run's directory (logs, prefix) for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib.sh"

mingw_dir=$(preset_dir mingw)
native_dir=$(preset_dir native)
[ $# -gt 0 ] && [ "$1" != "--" ] && { mingw_dir=$(realpath -m "$1"); shift; }
[ $# -gt 0 ] && [ "$1" != "--" ] && { native_dir=$(realpath -m "$1"); shift; }
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

for tool in wine Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "wine-tests: $tool is not installed" >&2; exit 2; }
done
python=/usr/bin/python3
"$python" -c 'import pytest' 2>/dev/null || { echo "wine-tests: python3-pytest is not installed" >&2; exit 2; }

configure_like mingw "$mingw_dir"
configure_like native "$native_dir"
# LINKLAMP_WINE_NO_BUILD=1 runs the programs already built.
if [ -z "${LINKLAMP_WINE_NO_BUILD:-}" ]; then
    build_targets "$native_dir" linklampd test_gateway
    build_targets "$mingw_dir" linklamp linklamp_tray_fault lldriver
fi

export LINKLAMP_EXE=$mingw_dir/ui/linklamp.exe
export LINKLAMP_TRAY_FAULT_EXE=$mingw_dir/tests/wine/linklamp_tray_fault.exe
export LINKLAMPD=$native_dir/linklampd/linklampd
export TEST_GATEWAY=$native_dir/tests/test_gateway
export LLDRIVER=$mingw_dir/tests/wine/lldriver.exe
cd "$here/tests/wine"
exec "$here/scripts/netns-run.sh" "$python" -m pytest -p no:cacheprovider "$@"
