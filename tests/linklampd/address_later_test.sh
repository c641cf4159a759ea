#!/usr/bin/env bash
# tests/linklampd/address_later_test.sh: a configured listen address that is not on the gateway
# at the start. The service starts, serves loopback at once and says it awaits the address;
# once the address is added it is served (one log line), with the link check of its requests;
# deleted, it is no longer served (one log line); added again on the other link, it is served
# again, and the link check follows the address's new link.
#
#   tests/linklampd/address_later_test.sh LINKLAMPD     (inside scripts/netns-run.sh only)
#
#   gateway: lan0 (192.0.2.1/24 added later)  <->  LAN namespace: 192.0.2.10/24 (the client)
#            wan0 198.51.100.1/24             <->  WAN namespace: 198.51.100.2/24, and
#                                                  192.0.2.10/32 on its loopback to forge the
#                                                  client's source with
set -euo pipefail

linklampd=${1:?usage: $0 LINKLAMPD}
. "$(dirname "$0")/gateway_links.sh"
gateway_links address-later "$@"

fail() {
    echo "address_later_test: FAIL: $*"
    echo "--- service log:"
    cat "$work/service.log" 2>/dev/null || true
    exit 1
}

gateway_peers
# Waits up to 20 s until the service log holds COUNT lines containing TEXT.
log_has() { [ "$(grep -cF -- "$1" "$work/service.log")" -ge "$2" ]; }
await_lines() {
    local text=$1 count=$2
    wait_until 20 log_has "$text" "$count" || true
    [ "$(grep -cF -- "$text" "$work/service.log")" -eq "$count" ] ||
        fail "expected $count log line(s) with '$text'"
}

cat >"$work/linklampd.toml" <<EOF
[service]
listen = ["127.0.0.1", "192.0.2.1"]
status_clients = ["127.0.0.0/8", "192.0.2.0/24"]

[[connection]]
name = "ISP"
interface = "llnone0"
dial = ["/bin/true"]
hangup = ["/bin/true"]
EOF
"$linklampd" --config "$work/linklampd.toml" --allow-root 2>"$work/service.log" &
service=$!
pids+=($service)
started() { grep -q "ready" "$work/service.log" || ! kill -0 "$service" 2>/dev/null; }
wait_until 20 started || true
grep -q "ready" "$work/service.log" || fail "linklampd did not start"

# 1. Loopback is served at once; the start says which address is awaited.
grep "started (" "$work/service.log" | grep -qF "serving 127.0.0.1:7, awaiting 192.0.2.1:7" ||
    fail "the start did not say that 192.0.2.1:7 is awaited"
[ "$(python3 -c "$send_request" 127.0.0.1 40000 127.0.0.1 'b"connect\0"' 5)" = 0 ] || fail "loopback got no reply"

# 2. The address comes up on the LAN link: served, with the link check.
ip addr add 192.0.2.1/24 dev lan0
await_lines "serving 192.0.2.1:7 (the address is now on lan0)" 1
[ "$(in_lan python3 -c "$send_request" 192.0.2.10 40001 192.0.2.1 'b"connect\0"' 5)" = 0 ] ||
    fail "the LAN client got no reply from the address that appeared"
[ "$(in_wan python3 -c "$send_request" 192.0.2.10 40002 192.0.2.1 'b"connect\0"' 0.5)" = none ] ||
    fail "the forged source from the WAN side got a reply"
wait_until 20 grep -q "arrived on another interface" "$work/service.log" ||
    fail "the forged source was not refused by the link check"

# 3. The address goes away: no longer served.
ip addr del 192.0.2.1/24 dev lan0
await_lines "no longer serving 192.0.2.1:7: the address is gone" 1
[ "$(in_lan python3 -c "$send_request" 192.0.2.10 40003 192.0.2.1 'b"connect\0"' 0.5)" = none ] ||
    fail "a request got a reply while the address was gone"
[ "$(python3 -c "$send_request" 127.0.0.1 40004 127.0.0.1 'b"connect\0"' 5)" = 0 ] ||
    fail "loopback got no reply after the address went away"

# 4. Added again, now on the WAN link: served again, and the route looked up for 192.0.2.10
# before (through lan0) is forgotten: from the WAN side it now counts (the counters at the end
# show that the link check refused nothing but the forged request).
ip addr add 192.0.2.1/24 dev wan0
await_lines "serving 192.0.2.1:7 (the address is now on wan0)" 1
[ "$(in_wan python3 -c "$send_request" 192.0.2.10 40005 192.0.2.1 'b"connect\0"' 5)" = 0 ] ||
    fail "after the address moved to the WAN link, the client there got no reply"

# 5. And back on the LAN link.
ip addr del 192.0.2.1/24 dev wan0
await_lines "no longer serving 192.0.2.1:7: the address is gone" 2
ip addr add 192.0.2.1/24 dev lan0
await_lines "serving 192.0.2.1:7 (the address is now on lan0)" 2
[ "$(in_lan python3 -c "$send_request" 192.0.2.10 40007 192.0.2.1 'b"connect\0"' 5)" = 0 ] ||
    fail "the LAN client got no reply once the address was back"

kill -0 "$service" 2>/dev/null || fail "the service ended"
[ "$(grep -cF "serving 192.0.2.1:7 (" "$work/service.log")" -eq 3 ] ||
    fail "not exactly one 'serving' line per appearance"
kill -USR1 "$service"
await_lines "counters:" 1
grep "counters:" "$work/service.log" | grep -q "received 6, answered 5 .*refused: wrong link 1;" ||
    fail "the counters are not those of 5 answered requests and the one forged one refused"
echo "address_later_test: PASS: loopback served at once, 192.0.2.1 awaited, served on each" \
    "appearance with the link check following its link, and no longer when gone"
