#!/usr/bin/env bash
# scripts/soak.sh: soaks the real linklamp.exe under Wine and Xvfb against a gateway that changes
# state every cycle, driven fast by wakes and busy replies, and checks that it neither hangs nor
# crashes nor leaks, and that what it shows follows the last reply.
#
#   scripts/soak.sh                      the long run: 10000 poll cycles, 1000 poller restarts
#   scripts/soak.sh --short              the CI form: 1500 cycles, 150 restarts (about a minute)
#   scripts/soak.sh --leak-variant KIND  builds a throwaway copy of the program under /tmp that
#                                        is broken on purpose and shows that the short soak
#                                        catches it (exit 0 when it does). KIND: socket (one
#                                        socket leaked per cycle), handle (one event handle per
#                                        status line), thread (OK leaves the old poller running),
#                                        deadlock (OK waits for a poller that never stops),
#                                        crash (the 200th busy reply crashes). Each must fail
#                                        the check it is meant for (socket: descriptors of
#                                        linklamp.exe; handle: handles; thread: threads;
#                                        deadlock: the OK press timing out, or starting no
#                                        cycle; crash: the crash seen); failing any other way
#                                        is NOT caught.
#   scripts/soak.sh --prove-checks       runs every leak variant; exit 0 when each is caught,
#                                        1 when one is not
#   scripts/soak.sh --short --prove-checks
#                                        the same in the CI form (about a minute): each variant
#                                        for 200 cycles and 20 restarts, the crash at the 25th
#                                        busy reply; --short --leak-variant KIND runs one so
# SOAK_CYCLES, SOAK_RESTARTS and SOAK_CHECKPOINT override the counts; SOAK_BUILD names the
# Windows build tree (default build/s-mingw, configured like the mingw preset when missing),
# where linklamp.exe and the soak driver (target soakdriver) are built. Everything runs inside
# scripts/netns-run.sh, with a private WINEPREFIX whose wineserver starts inside the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

usage() {
    echo "usage: $0 [--short] [--prove-checks | --leak-variant socket|handle|thread|deadlock|crash]" >&2
    exit 2
}
short="" prove="" leak=""
while [ $# -gt 0 ]; do
    case "$1" in
    --short) short=1 ;;
    --prove-checks) prove=1 ;;
    --leak-variant)
        [ $# -ge 2 ] || usage
        leak=$2
        shift
        ;;
    *) usage ;;
    esac
    shift
done
[ -z "$prove" ] || [ -z "$leak" ] || usage
if [ -n "$prove" ]; then
    # Each variant by itself, caught only by the check meant for it.
    status=0
    for variant in socket handle thread deadlock crash; do
        "$0" ${short:+--short} --leak-variant "$variant" |
            grep "^soak: leak variant '$variant' \(CAUGHT\|NOT\)" || status=1
    done
    exit "$status"
fi
# The figures: the long run; the CI form; a leak variant; a leak variant in the CI form, whose
# leak only needs to pass the tolerances between the figures after the warm-up (150 cycles) and
# those at the end: one a cycle or a restart does so several times over in 50 cycles.
crash_at=200
if [ -n "$leak" ] && [ -n "$short" ]; then
    cycles=${SOAK_CYCLES:-200} restarts=${SOAK_RESTARTS:-20} checkpoint=${SOAK_CHECKPOINT:-400}
    crash_at=25
elif [ -n "$leak" ] || [ -n "$short" ]; then
    cycles=${SOAK_CYCLES:-1500} restarts=${SOAK_RESTARTS:-150} checkpoint=${SOAK_CHECKPOINT:-400}
else
    cycles=${SOAK_CYCLES:-10000} restarts=${SOAK_RESTARTS:-1000} checkpoint=${SOAK_CHECKPOINT:-1000}
fi

build=${SOAK_BUILD:-$root/build/s-mingw}
mkdir -p "$build/soak"
# One soak at a time: a second wineserver for the same prefix would find the first one's socket
# in /tmp and talk to it across namespaces, and a rebuilt program or driver would change under
# a running one.
exec 8>"$build/soak/lock"
flock 8
configure_like mingw "$build"
build_targets "$build" linklamp soakdriver
driver="$build/tests/soak/soakdriver.exe"
exe="$build/ui/linklamp.exe"

if [ -n "$leak" ]; then
    # A throwaway copy of the sources, patched to leak once per cycle, built under /tmp.
    copy=$(mktemp -d /tmp/linklamp-leak.XXXXXX)
    trap 'rm -rf "$copy"' EXIT
    cp -r "$root/CMakeLists.txt" "$root/app" "$root/net" "$root/ui" "$root/res" "$root/cmake" \
        "$root/client" "$root/linklampctl" "$copy/"
    mkdir -p "$copy/packaging"
    cp -r "$root/packaging/windows" "$copy/packaging/"
    patch_failed() {
        echo "soak: FAIL: the '$leak' patch no longer applies to the sources" >&2
        exit 2
    }
    # The check each variant must fail: a line of the soak's output.
    case "$leak" in
    socket) expected="^soak: FAIL: .*\bfds grew by" ;;
    handle) expected="^soak: FAIL: .*\bhandles grew by" ;;
    thread) expected="^soak: FAIL: .*\bthreads grew by" ;;
    deadlock) # the press of OK (its id as the soak reads it from ui/ui.h) times out, or, when
        # it came during a notification-area call and was posted again, no cycle follows it
        ok=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from harness import OK; print(OK)' \
            "$root/tests/wine")
        expected="^soak: FAIL: \(driver: 'cmd $ok' -> err timeout\|ok started no cycle within\)"
        ;;
    crash) expected="^soak: linklamp.exe CRASHED" ;;
    esac
    case "$leak" in
    socket) # the exchange's socket is never closed
        sed -i 's/^\( *\)closeSocket(socket);$/\1(void)socket; \/\/ leaked on purpose/' \
            "$copy/net/poller.cpp"
        grep -q 'leaked on purpose' "$copy/net/poller.cpp" || patch_failed
        ;;
    handle) # one event handle per status line the poller sets
        sed -i 's/^void effectSetStatusLine(const char \*text) {$/&\n    (void)CreateEventA(NULL, FALSE, FALSE, NULL); \/\/ leaked on purpose/' \
            "$copy/ui/poller_effects_win32.cpp"
        grep -q 'leaked on purpose' "$copy/ui/poller_effects_win32.cpp" || patch_failed
        ;;
    thread) # OK starts a new poller without stopping the old one
        sed -i 's/^    if (monitor.pollerThread != NULL) {$/    if (false) { \/\/ no stop: leaked on purpose/' \
            "$copy/net/poller.cpp"
        grep -q 'leaked on purpose' "$copy/net/poller.cpp" || patch_failed
        ;;
    deadlock) # the poller never sees the stop request, so OK waits for it for ever
        sed -i 's/^\( *\)if (monitor.stopRequested)$/\1if (false) \/\/ hangs on purpose/' \
            "$copy/net/poller.cpp"
        grep -q 'hangs on purpose' "$copy/net/poller.cpp" || patch_failed
        ;;
    crash) # the 200th busy outcome (the 25th in the CI form) dereferences a null pointer
        sed -i 's/^    case LAMP_DIAL:$/&\n        if (++busyOutcomes == '"$crash_at"') \/\/ crashes on purpose\n            *(volatile int *)nullptr = 0;/; s/^static void showOutcome(.*{$/static int busyOutcomes;\n&/' \
            "$copy/net/poller.cpp"
        grep -q 'crashes on purpose' "$copy/net/poller.cpp" || patch_failed
        ;;
    *)
        echo "soak: unknown leak variant $leak" >&2
        exit 2
        ;;
    esac
    cp "$root/CMakePresets.json" "$copy/"
    # The top-level build also defines the test kit and the benchmarks' programs: their
    # sources go along.
    mkdir -p "$copy/bench" "$copy/tests/support"
    cp "$root"/bench/CMakeLists.txt "$root"/bench/*.c "$root"/bench/*.cpp "$copy/bench/"
    cp "$root"/tests/support/win32_kit.* "$copy/tests/support/"
    cmake --preset mingw -S "$copy" -B "$copy/build" -DLINKLAMP_TESTS=OFF >/dev/null
    build_targets "$copy/build" linklamp
    exe="$copy/build/ui/linklamp.exe"
    echo "soak: leak variant '$leak' built at $exe"
fi

# One prefix per kind of run.
wine_env "$build/soak-wineprefix${leak:+-leak}"

log=$(mktemp /tmp/linklamp-soak-log.XXXXXX)
set +e
scripts/netns-run.sh bash -euo pipefail -c '
root=$1 exe=$2 driver=$3 cycles=$4 restarts=$5 checkpoint=$6
. "$root/scripts/lib.sh"
work=$(mktemp -d /tmp/linklamp-soak.XXXXXX)
xvfb_start 1024x768x24
program=""
stop() {
    [ -n "$program" ] && kill "$program" 2>/dev/null
    wineserver -k 2>/dev/null || true
    xvfb_stop
    rm -rf "$work"
}
trap stop EXIT

# The prefix: created once, inside the namespace; a virtual desktop with the shell taskbar, so
# that the notification area exists, and no crash dialog, so that a crash ends the process.
wine_prefix_desktop 1024x768
wine_prefix_no_crash_dialog

python3 "$root/tests/soak/soak.py" --driver "$driver" --prefix "$WINEPREFIX" \
    --cycles "$cycles" --restarts "$restarts" --checkpoint-every "$checkpoint" \
    --ready "$work/ready" &
soak=$!
wait_for 60 test -e "$work/ready" || true
wine "$exe" 127.0.0.2 00-11-22-33-44-55 >"$work/program.out" 2>&1 &
program=$!
status=0
wait "$soak" || status=$?
code=0
if kill -0 "$program" 2>/dev/null; then
    echo "soak: linklamp.exe still running after the soak"
    status=1
else
    wait "$program" || code=$?
    program=""
    echo "soak: wine linklamp.exe exit code $code"
    [ "$code" = 0 ] || status=1
fi
if grep -q "Unhandled" "$work/program.out"; then
    echo "soak: linklamp.exe CRASHED: $(grep -m1 "Unhandled" "$work/program.out")"
    status=1
fi
if [ -s "$work/program.out" ]; then
    echo "soak: program output (first lines):"
    head -5 "$work/program.out"
fi
exit "$status"
' _ "$root" "$exe" "$driver" "$cycles" "$restarts" "$checkpoint" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

if [ -n "$leak" ]; then
    # Caught only by the check meant for it: a failed start, a missing driver or another
    # check failing instead proves nothing about that check.
    if [ "$status" -ne 0 ] && grep -q "$expected" "$log"; then
        echo "soak: leak variant '$leak' CAUGHT by its check: $(grep -m1 "$expected" "$log")"
        rm -f "$log"
        exit 0
    fi
    rm -f "$log"
    if [ "$status" -ne 0 ]; then
        echo "soak: leak variant '$leak' NOT caught: the soak failed (exit $status), but not on /$expected/"
    else
        echo "soak: leak variant '$leak' NOT caught: the soak passed"
    fi
    exit 1
fi
rm -f "$log"
if [ "$status" -eq 0 ]; then
    echo "soak: PASS"
else
    echo "soak: FAIL (exit $status)"
fi
exit "$status"
