#!/usr/bin/env bash
# scripts/fuzz-short.sh: builds the fuzz targets, replays every seed, grown-corpus and regression
# input, then fuzzes each target for FUZZ_SECONDS (60) seconds on a copy of those, all targets at
# once. Fails on any crash, leak, sanitizer report or broken invariant; the input that caused
# it is kept under build/fuzz/artifacts/ to become a regression case. The targets send nothing
# over the network.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-targets.sh
seconds=${FUZZ_SECONDS:-60}

fuzz_build
bin=$FUZZ_BIN
artifacts=$FUZZ_DIR/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d "$FUZZ_DIR/short.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "=== fuzz: replaying seeds, grown corpus and regressions"
for entry in $FUZZ_TARGETS; do
    name=${entry%%:*}
    # shellcheck disable=SC2046
    if ! "$bin/fuzz_$name" -runs=0 tests/fuzz/corpus/"$name" $(fuzz_more_inputs "$name") \
        >"$work/$name.replay.log" 2>&1; then
        cat "$work/$name.replay.log" >&2
        echo "fuzz-short: $name fails on a seed or regression input" >&2
        exit 1
    fi
done

echo "=== fuzz: $seconds s per target"
pids=()
for entry in $FUZZ_TARGETS; do
    name=${entry%%:*} maxLen=${entry##*:}
    fuzz_starting_corpus "$name" "$work/$name"
    "$bin/fuzz_$name" -max_total_time="$seconds" -max_len="$maxLen" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" \
        >"$work/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
i=0
for entry in $FUZZ_TARGETS; do
    name=${entry%%:*}
    if wait "${pids[$i]}"; then
        printf '%-16s %10s executions %8s exec/s  clean\n' "$name" \
            "$(fuzz_stat "$work/$name.log" number_of_executed_units)" \
            "$(fuzz_stat "$work/$name.log" average_exec_per_sec)"
    else
        failed=1
        tail -60 "$work/$name.log" >&2
        echo "fuzz-short: $name FAILED; the input is in $artifacts/" >&2
    fi
    i=$((i + 1))
done
exit $failed
