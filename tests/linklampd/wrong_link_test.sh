#!/usr/bin/env bash
# tests/linklampd/wrong_link_test.sh: a gateway with a LAN link and a WAN link (veth pairs to two
# network namespaces of its own, documentation addresses only, no route out). A dial sent from
# the WAN side carrying the LAN client's source address must run nothing and get nothing; the
# real LAN client still dials; after a route change the service follows the new route.
#
#   tests/linklampd/wrong_link_test.sh LINKLAMPD     (inside scripts/netns-run.sh only)
#
#   gateway: lan0 192.0.2.1/24      <->  LAN namespace: 192.0.2.10/24 (the control client)
#            wan0 198.51.100.1/24   <->  WAN namespace: 198.51.100.2/24, and 192.0.2.10/32 on
#                                        its loopback to forge the client's source with (the
#                                        gateway's own address is forged with IP_TRANSPARENT)
set -euo pipefail

linklampd=${1:?usage: $0 LINKLAMPD}
. "$(dirname "$0")/gateway_links.sh"
gateway_links wrong-link "$@"

fail() {
    echo "wrong_link_test: FAIL: $*"
    echo "--- service log:"
    cat "$work/service.log" 2>/dev/null || true
    exit 1
}

ip addr add 192.0.2.1/24 dev lan0
gateway_peers

# Listens on SOURCE:PORT for WAIT seconds; prints the bytes that arrived.
listen='
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(0.1)
end, got = time.monotonic() + float(sys.argv[3]), 0
open(sys.argv[4], "w").close()
while time.monotonic() < end:
    try:
        got += len(s.recv(2000))
    except socket.timeout:
        pass
print(got)
'

commands="$work/commands"
: >"$commands"
cat >"$work/linklampd.toml" <<EOF
[service]
listen = ["192.0.2.1"]
status_clients = ["192.0.2.0/24"]
control_clients = ["192.0.2.10"]

[[connection]]
name = "ISP"
interface = "llnone0"
dial = ["/bin/sh", "-c", "echo dial >> $commands"]
hangup = ["/bin/sh", "-c", "echo hangup >> $commands"]
settle_time = 0
EOF
"$linklampd" --config "$work/linklampd.toml" --allow-root 2>"$work/service.log" &
service=$!
pids+=($service)
wait_until 20 grep -q "ready" "$work/service.log" || fail "linklampd did not start"

# 1. The forged dial from the WAN side, while the real client listens on the port it names.
in_lan python3 -c "$listen" 192.0.2.10 40000 1.5 "$work/listening" >"$work/lan-got" &
listener=$!
wait_until 20 test -e "$work/listening" || fail "the LAN listener did not start"
forged=$(in_wan python3 -c "$send_request" 192.0.2.10 40000 192.0.2.1 'b"dial ISP\0"' 0.5)
in_wan python3 -c "$send_request" 192.0.2.10 40001 192.0.2.1 'b"connect\0"' 0.3 >/dev/null
# The gateway's own address as the source, from outside: the kernel drops it as a martian.
in_wan python3 -c "$send_request" 192.0.2.1 40007 192.0.2.1 'b"dial ISP\0"' 0.3 >/dev/null
wait "$listener"
wait_until 20 grep -q "arrived on another interface" "$work/service.log" ||
    fail "the refusal was not logged"
[ "$forged" = none ] || fail "the forged dial got a reply on the WAN side ($forged)"
[ "$(cat "$work/lan-got")" = 0 ] || fail "the forged requests drew $(cat "$work/lan-got") bytes onto the LAN"
[ ! -s "$commands" ] || fail "the forged dial ran: $(cat "$commands")"

# 2. The real client on the LAN still dials.
real=$(in_lan python3 -c "$send_request" 192.0.2.10 40002 192.0.2.1 'b"dial ISP\0"' 5)
[ "$real" = 2 ] || fail "the real client's dial got '$real', not '2'"
wait_until 20 test -s "$commands" || fail "the real dial ran nothing"
[ "$(cat "$commands")" = dial ] || fail "the real dial ran '$(cat "$commands")'"

# A client on the gateway itself, from its own LAN address (over lo), counts too.
[ "$(python3 -c "$send_request" 192.0.2.1 40006 192.0.2.1 'b"connect\0"' 5)" = 0 ] ||
    fail "a request from the gateway's own address got no reply"

# 3. Routes change: once 192.0.2.10 is reached through the WAN link, requests count from there
# and no longer from the LAN (the looked-up route is not kept past the change).
# The service learns of the change a moment after it: the request is repeated until it counts.
ip route add 192.0.2.10/32 via 198.51.100.2 dev wan0
wan_answered() {
    [ "$(in_wan python3 -c "$send_request" 192.0.2.10 40003 192.0.2.1 'b"connect\0"' 0.5)" = 0 ]
}
wait_until 20 wan_answered || fail "after the route change the source's own link got no reply"
[ "$(in_lan python3 -c "$send_request" 192.0.2.10 40004 192.0.2.1 'b"connect\0"' 0.5)" = none ] ||
    fail "after the route change the old link still got a reply"
ip route del 192.0.2.10/32 via 198.51.100.2 dev wan0
lan_answered() {
    [ "$(in_lan python3 -c "$send_request" 192.0.2.10 40005 192.0.2.1 'b"connect\0"' 0.5)" = 0 ]
}
wait_until 20 lan_answered || fail "after the route went back the LAN client got no reply"

kill -USR1 "$service"
wait_until 20 grep -q "counters:" "$work/service.log" || fail "no counters after SIGUSR1"
grep "counters:" "$work/service.log" | tail -1 | grep -q "wrong link [1-9]" ||
    fail "the wrong-link refusals were not counted"
echo "wrong_link_test: PASS: forged dial refused and counted, nothing ran, real client dialled, routes followed"
