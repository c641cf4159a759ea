# scripts/fuzz-targets.sh: the fuzz targets and the longest input each is given ("name:max_len",
# from the one list tests/fuzz/targets.txt), sourced by fuzz-short.sh and fuzz-long.sh. The
# binaries are in FUZZ_BIN (the fuzz preset's tree, tests/fuzz/fuzz_<name>), the seeds
# tests/fuzz/corpus/<name>, the corpus grown by long runs (merged to the inputs that add
# coverage) tests/fuzz/grown/<name>, the saved crashes tests/fuzz/regressions/<name>.
# shellcheck shell=bash disable=SC2034
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FUZZ_TARGETS=$(awk '/^[a-z_]+ [0-9]+/ { printf "%s%s:%s", sep, $1, $2; sep = " " }' \
    "$LIB_ROOT/tests/fuzz/targets.txt")
FUZZ_DIR=$(preset_dir fuzz)
FUZZ_BIN=$FUZZ_DIR/tests/fuzz

# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer).
fuzz_build() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)"
}

# The directories of a target's grown corpus and regression inputs that exist and hold inputs.
fuzz_more_inputs() {
    local dir
    for dir in tests/fuzz/grown/$1 tests/fuzz/regressions/$1; do
        if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
            echo "$dir"
        fi
    done
}

# Copies the seeds, the grown corpus and the regression inputs of a target into dir.
fuzz_starting_corpus() {
    local more
    mkdir -p "$2"
    cp tests/fuzz/corpus/"$1"/* "$2/"
    for more in $(fuzz_more_inputs "$1"); do
        cp "$more"/* "$2/"
    done
}

# The figure a run printed with -print_final_stats=1, e.g. number_of_executed_units.
fuzz_stat() {
    sed -n "s/^stat::$2: *//p" "$1" | tail -1
}
