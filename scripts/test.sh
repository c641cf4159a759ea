#!/usr/bin/env bash
# scripts/test.sh: builds everything and runs every test suite: the native core and service
# tests and the linklampctl suite (also under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer), the Windows core tests and linklampctl.exe under Wine, and the integration
# tests of linklamp.exe under Wine and Xvfb, with the silent installer of the release files; the
# release files themselves and the gateway package installed and purged in a throwaway Debian root
# and on a booted one (systemd-nspawn -b) with a real OpenVPN uplink, dialled from a LAN namespace.
# Then short forms of the fuzzing, the soak of linklamp.exe and the flood of linklampd, each of
# which still fails on a real fault, and the reload stress of linklampd (the flood for 30 s with
# a reload every 100 ms and a client dialing and hanging up); and the short proofs that the
# soak's, the flood's and the reload stress's checks still fail on programs and files broken on
# purpose. Everything that sends a datagram
# runs inside a private network namespace, each test in one of its own.
#
# After the builds the test parts run side by side, as many at once as LINKLAMP_PARTS says
# (default: half the cores, at least 2), each as soon as the parts it needs have passed.
# Each part's output goes to build/test-logs/PART.log; a line says when a part ends, with its
# wall time, and a failed part's log is shown. A table of every part ends the run.
#   scripts/test.sh                   everything
#   scripts/test.sh PART...           only these parts (and what they need), e.g. ctest-native
#   scripts/test.sh --list            the parts and what each needs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

# name | parts it needs | command (run with bash from the repository root). Parts start in this
# order, the longest first, so that the run is not left waiting for one that started late.
parts_table() {
    cat <<'PARTS'
wine-tray||scripts/test-part.sh wine-suite tray
wine-program||scripts/test-part.sh wine-suite program
release||scripts/release.sh
ctest-mingw||scripts/test-part.sh ctest mingw
ctest-asan||scripts/test-part.sh ctest asan
ctest-tsan||scripts/test-part.sh ctest tsan
ctest-native||scripts/test-part.sh ctest native
wine-setup|release|scripts/test-part.sh wine-suite setup
wine-msi|release|scripts/test-part.sh wine-suite msi
container|release|tests/packaging/container-test.sh
deb-tests|release|tests/packaging/deb-tests.sh
windows-files|release|tests/packaging/check_windows.py dist "$LINKLAMP_VERSION" build/release-dist
signing|release|tests/packaging/signing-test.sh
soak-short||scripts/soak.sh --short
fuzz-short||scripts/fuzz-short.sh
flood-short||scripts/flood.sh --short
reload-stress|flood-short|scripts/flood.sh --reload
soak-proofs|soak-short|scripts/soak.sh --short --prove-checks
flood-proofs|reload-stress|scripts/flood.sh --short --prove-checks
PARTS
}

list=0
wanted=()
for arg in "$@"; do
    case "$arg" in
    --list) list=1 ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0
        ;;
    -*) echo "test.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
    esac
done

declare -A needs=() command=() state=() started=() seconds=() pid_part=()
order=()
while IFS='|' read -r name deps cmd; do
    order+=("$name")
    needs[$name]=${deps//,/ }
    command[$name]=$cmd
done < <(parts_table)

if [ "$list" = 1 ]; then
    for name in "${order[@]}"; do
        printf '%-15s needs: %-12s %s\n' "$name" "${needs[$name]:--}" "${command[$name]}"
    done
    exit 0
fi

# The parts to run: all, or those named and what they need.
declare -A chosen=()
choose() {
    [ -n "${command[$1]:-}" ] || { echo "test.sh: no part named $1 (see --list)" >&2; exit 2; }
    chosen[$1]=1
    local dep
    for dep in ${needs[$1]}; do choose "$dep"; done
}
if [ ${#wanted[@]} -eq 0 ]; then
    for name in "${order[@]}"; do chosen[$name]=1; done
else
    for name in "${wanted[@]}"; do choose "$name"; done
fi

run_start=$(date +%s)
logs=$root/build/test-logs
mkdir -p "$logs"

# Prints a part's end line: NAME passed|FAILED in N s.
part_line() {
    printf '=== %-15s %-6s in %4d s\n' "$1" "$2" "$3"
}

step_start=$(date +%s)
scripts/bootstrap.sh
seconds[bootstrap]=$(($(date +%s) - step_start))
part_line bootstrap passed "${seconds[bootstrap]}"

# The four builds, one after the other: each uses every core.
step_start=$(date +%s)
jobs=$(nproc)
for preset in native asan tsan mingw; do
    echo "=== build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
seconds[builds]=$(($(date +%s) - step_start))
part_line builds passed "${seconds[builds]}"

export LINKLAMP_VERSION
LINKLAMP_VERSION=$(linklamp_version)
export LINKLAMP_SETUP="$root/dist/linklamp-$LINKLAMP_VERSION-setup.exe"
export LINKLAMP_MSI="$root/dist/linklamp-$LINKLAMP_VERSION.msi"

width=${LINKLAMP_PARTS:-$(($(nproc) / 2))}
[ "$width" -ge 2 ] || width=2
echo "=== test parts: ${#chosen[@]}, up to $width at once; logs in ${logs#"$root"/}/"

for name in "${order[@]}"; do
    [ -n "${chosen[$name]:-}" ] && state[$name]=waiting
done

running=0
# Starts every waiting part whose needs have passed, while there is room.
start_ready() {
    local name dep ready
    for name in "${order[@]}"; do
        [ "${state[$name]:-}" = waiting ] || continue
        ready=1
        for dep in ${needs[$name]}; do
            case "${state[$dep]:-passed}" in
            passed) ;;
            failed | skipped) state[$name]=skipped; ready=0; break ;;
            *) ready=0 ;;
            esac
        done
        [ "$ready" = 1 ] || continue
        [ "$running" -lt "$width" ] || return 0
        started[$name]=$(date +%s)
        bash -c "${command[$name]}" </dev/null >"$logs/$name.log" 2>&1 &
        pid_part[$!]=$name
        state[$name]=running
        running=$((running + 1))
        echo "=== $name: started"
    done
}

start_ready
while [ "$running" -gt 0 ]; do
    pid=
    status=0
    wait -n -p pid || status=$?
    name=${pid_part[$pid]}
    running=$((running - 1))
    seconds[$name]=$(($(date +%s) - started[$name]))
    if [ "$status" -eq 0 ]; then
        state[$name]=passed
        part_line "$name" passed "${seconds[$name]}"
    else
        state[$name]=failed
        part_line "$name" FAILED "${seconds[$name]}"
        echo "--- the last 80 lines of ${logs#"$root"/}/$name.log (exit $status):"
        tail -n 80 "$logs/$name.log"
        echo "---"
    fi
    start_ready
done

total=$(($(date +%s) - run_start))
failed=0
echo
echo "=== parts and their wall times ($(nproc) cores, up to $width parts at once)"
printf '%-15s %-8s %6s\n' bootstrap passed "${seconds[bootstrap]} s" builds passed "${seconds[builds]} s"
for name in "${order[@]}"; do
    [ -n "${state[$name]:-}" ] || continue
    case "${state[$name]}" in
    passed) printf '%-15s %-8s %6s\n' "$name" passed "${seconds[$name]} s" ;;
    skipped) printf '%-15s %-8s %6s\n' "$name" skipped "-"; failed=1 ;;
    *) printf '%-15s %-8s %6s\n' "$name" FAILED "${seconds[$name]:-0} s"; failed=1 ;;
    esac
done
printf '%-15s %-8s %6s\n' whole "" "$total s"
npassed=0 nfailed=0
for name in "${order[@]}"; do
    case "${state[$name]:-}" in
    passed) npassed=$((npassed + 1)) ;;
    '') ;;
    *) nfailed=$((nfailed + 1)) ;;
    esac
done
echo "parts: $npassed passed, $nfailed failed"
if [ "$failed" -ne 0 ]; then
    echo "=== some tests FAILED (logs in ${logs#"$root"/}/)"
    exit 1
fi
echo "=== all tests passed"
