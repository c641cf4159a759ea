#!/usr/bin/env bash
# scripts/test.sh: builds everything and runs every test suite: the native core and service
# tests and the linklampctl suite (also under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer), the Windows core tests and linklampctl.exe under Wine, and the integration
# tests of linklamp.exe under Wine and Xvfb, with the silent installer of the release files; the
# release files themselves and the gateway package installed and purged in a throwaway Debian root
# and on a booted one (systemd-nspawn -b) with a real OpenVPN uplink, dialled from a LAN namespace.
# Then short forms of the fuzzing, the soak of linklamp.exe and the flood of linklampd, each of
# which still fails on a real fault, and the reload stress of linklampd (the flood for 30 s with
# a reload every 100 ms and a client dialing and hanging up). Everything that sends a datagram
# runs inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

scripts/bootstrap.sh

jobs=$(nproc)
for preset in native asan tsan mingw; do
    echo "=== build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

# The release files (dist/), which the installer cases of the Wine suite and the package tests
# below work on.
echo "=== release files"
scripts/release.sh
export LINKLAMP_VERSION
LINKLAMP_VERSION=$(linklamp_version)
export LINKLAMP_SETUP="$root/dist/linklamp-$LINKLAMP_VERSION-setup.exe"
export LINKLAMP_MSI="$root/dist/linklamp-$LINKLAMP_VERSION.msi"

wine_env "$root/build/wineprefix"

scripts/netns-run.sh bash -euo pipefail -c '
    root=$1
    . "$root/scripts/lib.sh"
    for preset in native asan tsan; do
        echo "=== tests: $preset"
        (cd "$(preset_dir "$preset")" && ctest --output-on-failure)
    done
    echo "=== tests: Windows core under Wine"
    wineboot -i >/dev/null 2>&1 || true
    (cd "$(preset_dir mingw)" && ctest --output-on-failure)
    wineserver -k || true
    echo "=== tests: linklamp.exe under Wine"
    "$root/scripts/wine-tests.sh"
' _ "$root"
echo "=== tests: the Windows release files"
tests/packaging/check_windows.py dist "$LINKLAMP_VERSION" build/release-dist
echo "=== tests: signing the Windows files (throwaway certificate)"
tests/packaging/signing-test.sh
echo "=== tests: the gateway package (lintian, contents, man pages, install and purge)"
tests/packaging/deb-tests.sh
echo "=== tests: the gateway package on a booted system with a real tunnel (systemd-nspawn -b)"
tests/packaging/container-test.sh
echo "=== fuzzing (short)"
scripts/fuzz-short.sh
echo "=== soak of linklamp.exe under Wine (short)"
scripts/soak.sh --short
echo "=== flood of linklampd (short)"
scripts/flood.sh --short
echo "=== reload stress of linklampd (30 s)"
scripts/flood.sh --reload
echo "=== all tests passed"
