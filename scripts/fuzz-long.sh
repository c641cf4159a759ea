#!/usr/bin/env bash
# scripts/fuzz-long.sh: builds the fuzz targets and runs each of them for FUZZ_RUNS (10,000,000)
# executions, spread over FUZZ_JOBS worker processes (all cores but one), on a copy of its seeds,
# grown corpus and regression inputs; prints executions, time and coverage per target. Usage:
#   scripts/fuzz-long.sh [TARGET...]     (default: every target)
# Stops at the first target that crashes; the input is kept under build/fuzz/artifacts/. The
# corpus each run grows is left in build/fuzz/long/<target>; to keep what it adds:
#   build/fuzz/tests/fuzz/fuzz_<target> -merge=1 tests/fuzz/grown/<target> build/fuzz/long/<target>
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-targets.sh
runs=${FUZZ_RUNS:-10000000}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores > 1 ? cores - 1 : 1))}

fuzz_build
bin=$FUZZ_BIN
artifacts=$FUZZ_DIR/artifacts
mkdir -p "$artifacts"
work=$FUZZ_DIR/long
mkdir -p "$work"

wanted=("$@")
results=()
for entry in $FUZZ_TARGETS; do
    name=${entry%%:*} maxLen=${entry##*:}
    if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then
        continue
    fi
    rm -rf "${work:?}/$name"
    fuzz_starting_corpus "$name" "$work/$name"
    echo "=== fuzz: $name, $runs executions on $jobs workers"
    start=$(date +%s.%N)
    status=0
    (cd "$work" && "$bin/fuzz_$name" -fork="$jobs" -runs="$runs" -max_len="$maxLen" \
        -timeout=10 -artifact_prefix="$artifacts/$name-" "$work/$name") \
        >"$work/$name.log" 2>&1 || status=$?
    end=$(date +%s.%N)
    executions=$(sed -n 's/^INFO: fuzzed for \([0-9]*\) iterations.*/\1/p' "$work/$name.log" | tail -1)
    coverage=$(sed -n 's/^#[0-9]*: cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 edges, \2 features, \3 inputs/p' \
        "$work/$name.log" | tail -1)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
    if [ "$status" -ne 0 ] || [ -z "$executions" ] || [ "$executions" -lt "$runs" ]; then
        tail -60 "$work/$name.log" >&2
        echo "fuzz-long: $name FAILED (status $status); the input is in $artifacts/" >&2
        exit 1
    fi
    line=$(printf '%-16s %11s executions in %7.1f s (%6.0f exec/s), %s' "$name" "$executions" \
        "$seconds" "$(awk -v n="$executions" -v s="$seconds" 'BEGIN { print n / s }')" "$coverage")
    echo "$line"
    results+=("$line")
done
echo "=== fuzz: long runs, all clean"
printf '%s\n' "${results[@]}"
