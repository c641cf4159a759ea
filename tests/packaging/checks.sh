# tests/packaging/checks.sh: sourced by the package tests: named checks, counted, and their sum.
#
#   check WHAT COMMAND...   runs the command; prints "ok: WHAT" or "FAILED: WHAT" and counts it
#   checks_done NAME        prints "NAME: P passed, F failed"; false when one failed

passed=0 failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

checks_done() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
