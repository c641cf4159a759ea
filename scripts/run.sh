#!/usr/bin/env bash
# scripts/run.sh: the main job: builds everything, then starts the gateway service in its
# simulated mode on loopback and linklamp.exe under Wine against it, inside a private network
# namespace so that nothing leaves the machine. With a display you use the program; without one
# it runs under Xvfb, shows the status window, writes a screenshot and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

scripts/bootstrap.sh
for preset in native mingw; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
done
native=$(preset_dir native)
mingw=$(preset_dir mingw)

wine_env "$root/build/wineprefix-run"
export LINKLAMP_GATEWAY="${LINKLAMP_GATEWAY:-127.0.0.2}"
export LINKLAMP_MAC="${LINKLAMP_MAC:-00-11-22-33-44-55}"

exec scripts/netns-run.sh bash -euo pipefail -c '
root=$1 native=$2 mingw=$3
. "$root/scripts/lib.sh"
cd "$root/build"
linklampd="$native/linklampd/linklampd"
exe="$mingw/ui/linklamp.exe"
driver=$(ls "$mingw"/tests/wine/lldriver.exe 2>/dev/null || true)

# The service runs as root of the private namespace only, which has no way out.
"$linklampd" --simulate --allow-root --listen "$LINKLAMP_GATEWAY" &
service=$!

headless=""
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    xvfb_start 800x600x24
fi

stop() {
    wineserver -k 2>/dev/null || true
    kill "$service" 2>/dev/null || true
    xvfb_stop
}
trap stop EXIT

wineboot -i >/dev/null 2>&1 || true
echo "linklamp.exe $LINKLAMP_GATEWAY $LINKLAMP_MAC against linklampd --simulate on $LINKLAMP_GATEWAY:7"
wine explorer /desktop=shell,800x600 "$exe" "$LINKLAMP_GATEWAY" "$LINKLAMP_MAC" &
program=$!

if [ -z "$headless" ]; then
    wait "$program" || true
    exit 0
fi

# Headless: let the first replies arrive, bring the window up as a right click on the tray
# icon would, and keep a picture of it.
sleep 6
if [ -n "$driver" ]; then
    # On the same virtual desktop as the program, or it would not find the window.
    wine explorer /desktop=shell,800x600 "$driver" tray 0x205 >/dev/null 2>&1 || true
    sleep 2
fi
xwd -root -silent | convert xwd:- "$root/build/linklamp-screenshot.png"
echo "screenshot: $root/build/linklamp-screenshot.png"
' _ "$root" "$native" "$mingw"
