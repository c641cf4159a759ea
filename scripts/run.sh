#!/usr/bin/env bash
# scripts/run.sh: the main job: builds everything, then starts the gateway service in its
# simulated mode on loopback, linklamp.exe under Wine and linklamp-web against it, inside a
# private network namespace so that nothing leaves the machine. With a display you use the
# program, and the web page opens in a Chromium window; without one the program runs under Xvfb,
# shows the status window and writes a screenshot, headless Chromium writes one of the web page
# (build/linklamp-web-screenshot.png) and one of its charts after a dial
# (build/linklamp-web-history-screenshot.png), and it stops.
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

# The service runs as root of the private namespace only, which has no way out; it keeps its
# usage and history in a scratch folder, written every second so that the charts fill.
state=$(mktemp -d /tmp/linklamp-run-state.XXXXXX)
"$linklampd" --simulate --allow-root --listen "$LINKLAMP_GATEWAY" --state-dir "$state" \
    --history-every 1 &
service=$!
# The web page and API, a client of the same service.
web_url=http://127.0.0.1:8077/
"$native/linklamp-web/linklamp-web" --gateway "$LINKLAMP_GATEWAY" --listen 127.0.0.1:8077 \
    --history-every 5 &
web=$!
echo "linklamp-web on $web_url against linklampd on $LINKLAMP_GATEWAY:7"
profile=$(mktemp -d /tmp/linklamp-run-chromium.XXXXXX)
chromium_options=(--disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$profile")
[ "$(id -u)" -ne 0 ] || chromium_options+=(--no-sandbox)
browser=""

headless=""
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    xvfb_start 800x600x24
fi

stop() {
    wineserver -k 2>/dev/null || true
    [ -z "$browser" ] || kill "$browser" 2>/dev/null || true
    kill "$web" "$service" 2>/dev/null || true
    rm -rf "$profile" "$state"
    xvfb_stop
}
trap stop EXIT

wineboot -i >/dev/null 2>&1 || true
echo "linklamp.exe $LINKLAMP_GATEWAY $LINKLAMP_MAC against linklampd --simulate on $LINKLAMP_GATEWAY:7"
wine explorer /desktop=shell,800x600 "$exe" "$LINKLAMP_GATEWAY" "$LINKLAMP_MAC" &
program=$!

if [ -z "$headless" ]; then
    chromium "${chromium_options[@]}" --app="$web_url" >/dev/null 2>&1 &
    browser=$!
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
# The web page as a phone shows it, after its first answer (headless Chromium).
/usr/bin/python3 "$root/tests/web/screenshot.py" "$web_url" \
    "$root/build/linklamp-web-screenshot.png" >/dev/null 2>&1 ||
    echo "run: no screenshot of the web page" >&2
[ -s "$root/build/linklamp-web-screenshot.png" ] &&
    echo "screenshot: $root/build/linklamp-web-screenshot.png"
# Its charts and list of changes, after a click on Dial of ISP.
/usr/bin/python3 "$root/tests/web/screenshot.py" "$web_url" \
    "$root/build/linklamp-web-history-screenshot.png" --dial ISP --charts >/dev/null 2>&1 ||
    echo "run: no screenshot of the charts of the web page" >&2
[ -s "$root/build/linklamp-web-history-screenshot.png" ] &&
    echo "screenshot: $root/build/linklamp-web-history-screenshot.png"
' _ "$root" "$native" "$mingw"
