# scripts/fuzz-targets.sh: the fuzz targets and the longest input each is given ("name:max_len"),
# sourced by fuzz-short.sh and fuzz-long.sh. The binaries are build/fuzz/tests/fuzz/fuzz_<name>,
# the seeds tests/fuzz/corpus/<name>, the saved crashes tests/fuzz/regressions/<name>.
# shellcheck shell=bash disable=SC2034
FUZZ_TARGETS="reply_text:1500 mac_text:512 command_line:2048 service_request:8192 poller_cycle:4096"

# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer).
fuzz_build() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)"
}

# The regression inputs of a target as arguments (nothing when it has none).
fuzz_regressions() {
    local dir=tests/fuzz/regressions/$1
    if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
        echo "$dir"
    fi
}

# The figure a run printed with -print_final_stats=1, e.g. number_of_executed_units.
fuzz_stat() {
    sed -n "s/^stat::$2: *//p" "$1" | tail -1
}
