#!/usr/bin/env bash
# tests/net/with-gateway.sh: starts the scripted test gateway on a script, waits until every
# address it listens on is bound, runs a command, then stops the gateway. Usage:
#   with-gateway.sh TEST_GATEWAY SCRIPT COMMAND [ARGS...]
# Must run inside scripts/netns-run.sh: the gateway binds 127.0.0.x:7.
set -euo pipefail
if [ "${LINKLAMP_NETNS:-}" != "ready" ]; then
    echo "with-gateway.sh: run me inside scripts/netns-run.sh" >&2
    exit 2
fi
gateway=$1 script=$2
shift 2
work=$(mktemp -d /tmp/linklamp-gateway.XXXXXX)
events=$work/events
mkfifo "$work/input"
# The gateway ends when its standard input closes: this script holds it open until the command
# is done, then closes it so that the gateway exits normally (and a sanitizer build reports).
"$gateway" --script "$script" <"$work/input" >"$events" 2>&1 &
gateway_pid=$!
exec 3>"$work/input"
stop() {
    kill "$gateway_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
wanted=$(grep -c '^listen ' "$script")
for _ in $(seq 400); do # 20 s
    if grep -q '^error' "$events"; then
        cat "$events" >&2
        exit 1
    fi
    [ "$(grep -c '^ready ' "$events")" -ge "$wanted" ] && break
    sleep 0.05
done
if [ "$(grep -c '^ready ' "$events")" -lt "$wanted" ]; then
    echo "with-gateway.sh: the gateway did not come up" >&2
    cat "$events" >&2
    exit 1
fi
set +e
"$@"
status=$?
exec 3>&-
wait "$gateway_pid"
gateway_status=$?
if [ "$gateway_status" -ne 0 ] || grep -q -e 'Sanitizer' -e 'runtime error' "$events"; then
    echo "with-gateway.sh: the gateway ended with status $gateway_status:" >&2
    grep -v -e '^request ' -e '^replied ' -e '^ready ' "$events" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit $status
