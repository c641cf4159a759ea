# scripts/lib.sh: what the scripts share: the build trees (their places read from
# CMakePresets.json), building targets quietly, the version, the Wine environment and prefix,
# and an Xvfb. Sourced (". scripts/lib.sh") by the scripts, also inside scripts/netns-run.sh.
# shellcheck shell=bash

LIB_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the build directory of configure preset $1 (its binaryDir in CMakePresets.json).
preset_dir() {
    python3 - "$LIB_ROOT" "$1" <<'PY'
import json, sys
root, name = sys.argv[1], sys.argv[2]
with open(root + "/CMakePresets.json") as f:
    presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
preset = presets[name]
while "binaryDir" not in preset:
    preset = presets[preset["inherits"]]
print(preset["binaryDir"].replace("${sourceDir}", root))
PY
}

# Configures build tree $2 like configure preset $1, with any further cmake arguments: the
# preset's own tree when $2 is empty. Does nothing for a tree that exists when no further
# arguments are given (the build configures it again when its files changed). Under the tree's
# lock, like build_targets.
configure_like() {
    local preset=$1 dir=${2:-}
    shift 2
    [ -n "$dir" ] || dir=$(preset_dir "$preset")
    if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
        mkdir -p "$dir"
        flock "$dir/.build-lock" cmake --preset "$preset" -S "$LIB_ROOT" -B "$dir" "$@" >/dev/null
    fi
}

# Builds targets $2... of build tree $1 quietly (nice, at most LINKLAMP_JOBS jobs, default 6),
# showing the build's output when it fails (then exits 2). Two scripts that build in one tree at
# once take turns (a lock file in the tree), or both would write the same files.
build_targets() {
    local dir=$1 log
    shift
    log=$(mktemp)
    if ! nice flock "$dir/.build-lock" cmake --build "$dir" -j "${LINKLAMP_JOBS:-6}" --target "$@" \
        >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "$(basename "$0"): building $* in $dir failed" >&2
        exit 2
    fi
    rm -f "$log"
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds (tried every 0.05 s), false when it
# has not within SECONDS.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# lines_more FILE PATTERN COUNT: true when FILE has more than COUNT lines matching PATTERN.
lines_more() {
    local count
    count=$(grep -c -e "$2" "$1" 2>/dev/null) || true
    [ "${count:-0}" -gt "$3" ]
}

# counters_logged PID LOG: asks linklampd PID for its counters (SIGUSR1) and waits until the
# line is in its log LOG; false when it did not come within 10 s.
counters_logged() {
    local before
    before=$(grep -c 'counters:' "$2" 2>/dev/null) || true
    kill -USR1 "$1" && wait_for 10 lines_more "$2" 'counters:' "${before:-0}"
}

# Prints the version of project() in CMakeLists.txt.
linklamp_version() {
    sed -n 's/^project(LinkLamp VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$LIB_ROOT/CMakeLists.txt"
}

# Exports the Wine environment of every run: quiet, no Mono or Gecko, prefix $1.
wine_env() {
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX=$1
}

# Makes the prefix exist (wineboot, once) and sets it up: every program runs in the virtual
# desktop "shell" of size $1 (e.g. 800x600), which has a taskbar with a notification area, so
# the tray calls go where they go on a desktop. Needs DISPLAY; run inside the namespace, so
# that the wineserver it starts is there.
wine_prefix_desktop() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
    fi
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "$1" /f >/dev/null 2>&1
}

# No crash dialog and no debugger in the prefix: an unhandled exception ends the process with
# its code at once.
wine_prefix_no_crash_dialog() {
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        >/dev/null 2>&1 || true
}

# Starts an Xvfb with one screen of $1 (WIDTHxHEIGHTxDEPTH) on a display number it picks
# itself, no TCP; exports DISPLAY and sets XVFB_PID. xvfb_stop ends it.
XVFB_PID=""
xvfb_start() {
    local file
    file=$(mktemp /tmp/linklamp-display.XXXXXX)
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$file" >/dev/null 2>&1 &
    XVFB_PID=$!
    wait_for 30 test -s "$file" || true
    if [ ! -s "$file" ]; then
        rm -f "$file"
        echo "$(basename "$0"): Xvfb did not start" >&2
        return 1
    fi
    DISPLAY=":$(cat "$file")"
    export DISPLAY
    rm -f "$file"
}
xvfb_stop() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
    fi
    XVFB_PID=""
}
