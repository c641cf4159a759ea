#!/usr/bin/env bash
# tests/net/with-gateway.sh: starts the scripted test gateway on a script, waits until every
# address it listens on is bound, runs a command, then stops the gateway. Usage:
#   with-gateway.sh LINKLAMPD SCRIPT COMMAND [ARGS...]
# Must run inside scripts/netns-run.sh: the gateway binds 127.0.0.x:7.
set -euo pipefail
if [ "${LINKLAMP_NETNS:-}" != "ready" ]; then
    echo "with-gateway.sh: run me inside scripts/netns-run.sh" >&2
    exit 2
fi
gateway=$1 script=$2
shift 2
events=$(mktemp /tmp/linklamp-gateway.XXXXXX)
# The gateway ends when its standard input closes; keep it open until we are done.
sleep 86400 | "$gateway" --test-script --script "$script" >"$events" 2>&1 &
gateway_pid=$!
stop() { kill "$gateway_pid" 2>/dev/null || true; pkill -P $$ sleep 2>/dev/null || true; }
trap stop EXIT
wanted=$(grep -c '^listen ' "$script")
for _ in $(seq 100); do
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
exit $status
