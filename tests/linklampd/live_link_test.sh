#!/usr/bin/env bash
# tests/linklampd/live_link_test.sh: the connections' details and the idle hang-up on real links
# (veth pairs to two network namespaces of the test's own, documentation addresses only, no
# route out). A known number of bytes pushed through a link, each way, is counted by the details
# word within 1 %; an idle hang-up fires on a silent link with the connection's own hang-up
# command, and not while a trickle above idle_below runs.
#
#   tests/linklampd/live_link_test.sh LINKLAMPD     (inside scripts/netns-run.sh only)
#
#   gateway: lan0 192.0.2.1/24      <->  LAN namespace: 192.0.2.10/24 (connection "Counted")
#            wan0 198.51.100.1/24   <->  WAN namespace: 198.51.100.2/24 (connection "Idle",
#                                        idle_hangup = "3s", idle_below = 6000)
#   status and control client: 127.0.0.1 on the gateway's loopback
set -euo pipefail

linklampd=${1:?usage: $0 LINKLAMPD}
. "$(dirname "$0")/gateway_links.sh"
gateway_links live-link "$@"

fail() {
    echo "live_link_test: FAIL: $*"
    echo "--- service log:"
    cat "$work/service.log" 2>/dev/null || true
    exit 1
}

ip addr add 192.0.2.1/24 dev lan0
ip addr add 198.51.100.1/24 dev wan0
in_lan ip addr add 192.0.2.10/24 dev lanpeer
in_wan ip addr add 198.51.100.2/24 dev wanpeer
# No IPv6 chatter (router and neighbour solicitations) on the links: only the test's bytes.
for conf in lan0 wan0; do echo 1 >"/proc/sys/net/ipv6/conf/$conf/disable_ipv6"; done
in_lan sh -c 'echo 1 >/proc/sys/net/ipv6/conf/lanpeer/disable_ipv6'
in_wan sh -c 'echo 1 >/proc/sys/net/ipv6/conf/wanpeer/disable_ipv6'

# python3 -c "$details" NAME FIELD: asks the service for "details 1" and prints FIELD (state,
# since, cause, address, rx, tx) of connection NAME, or "none".
details='
import socket, sys
fields = ["state", "since", "cause", "address", "rx", "tx"]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
s.sendto(b"details 1\0", ("127.0.0.1", 7))
try:
    text = s.recv(2000).decode("latin-1")
except socket.timeout:
    print("none")
    sys.exit(0)
for line in text.split("\n")[1:]:
    parts = line.split("\t")
    if parts[0] == sys.argv[1]:
        print(parts[1 + fields.index(sys.argv[2])])
        sys.exit(0)
print("none")
'
field() { python3 -c "$details" "$1" "$2"; }
field_is() { [ "$(field "$1" "$2")" = "$3" ]; }
field_at_least() { [ "$(field "$1" "$2")" -ge "$3" ] 2>/dev/null; }

# python3 -c "$push" TARGET PORT COUNT SIZE: sends COUNT UDP datagrams of SIZE bytes to
# TARGET:PORT, a few at a time so that no queue on the way drops any.
push='
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(int(sys.argv[3])):
    s.sendto(b"x" * int(sys.argv[4]), (sys.argv[1], int(sys.argv[2])))
    if i % 50 == 49:
        time.sleep(0.005)
'
# python3 -c "$sink" ADDRESS PORT READY: takes datagrams on ADDRESS:PORT until killed.
sink='
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
open(sys.argv[3], "w").close()
while True:
    s.recv(65536)
'
# python3 -c "$trickle" TARGET PORT: 100 bytes every 0.1 s (about 60,000 bytes a minute with
# the headers) until killed; a send while the link is down is skipped.
trickle='
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    try:
        s.sendto(b"t" * 100, (sys.argv[1], int(sys.argv[2])))
    except OSError:
        pass
    time.sleep(0.1)
'
send() {
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
s.sendto(sys.argv[1].encode() + b"\0", ("127.0.0.1", 7))
try:
    s.recv(2000)
except socket.timeout:
    pass
' "$1"
}

commands="$work/commands"
: >"$commands"
cat >"$work/linklampd.toml" <<EOF
[service]
listen = ["127.0.0.1"]
# The test asks for the details every 50 ms.
rate = 1000
burst = 1000

[[connection]]
name = "Counted"
interface = "lan0"
dial = ["/bin/true"]
hangup = ["/bin/true"]

[[connection]]
name = "Idle"
interface = "wan0"
dial = ["/bin/sh", "-c", "echo dial >> $commands; ip link set wan0 up"]
hangup = ["/bin/sh", "-c", "echo hangup >> $commands; ip link set wan0 down"]
settle_time = 5
idle_hangup = "3s"
idle_below = 6000
EOF
# The trickle runs before the service starts: "Idle" is busy from its first look.
# (nsenter itself, not the in_wan function, so that its pid is the program's, ended at exit)
nsenter --net=/proc/$wan/ns/net python3 -c "$trickle" 198.51.100.1 5001 &
trickler=$!
pids+=($trickler)
"$linklampd" --config "$work/linklampd.toml" --allow-root 2>"$work/service.log" &
pids+=($!)
wait_until 20 grep -q "ready" "$work/service.log" || fail "linklampd did not start"
wait_until 10 field_is Counted cause start || fail "no details for Counted: $(field Counted cause)"
[ "$(field Counted address)" = 192.0.2.1 ] || fail "the address of Counted: $(field Counted address)"
[ "$(field Counted state)" = up ] || fail "Counted is not up"

# 1. Bytes pushed each way through lan0, counted within 1 % (each datagram adds its UDP, IPv4
# and Ethernet headers, 42 bytes, on the link).
count=2000 size=1000
expected_rx=$((count * (size + 42)))
expected_tx=$((count * (size + 42)))
python3 -c "$sink" 192.0.2.1 5000 "$work/sink-gw" &
pids+=($!)
nsenter --net=/proc/$lan/ns/net python3 -c "$sink" 192.0.2.10 5000 "$work/sink-lan" &
pids+=($!)
wait_until 10 test -e "$work/sink-gw" -a -e "$work/sink-lan" || fail "the sinks did not start"
# Resolve the neighbours first, then count from there.
in_lan python3 -c "$push" 192.0.2.1 5000 1 10
python3 -c "$push" 192.0.2.10 5000 1 10
# counters_settle NAME: whether NAME's rx and tx stay as they are over more than one sample.
counters_settle() {
    local rx tx
    rx=$(field "$1" rx) tx=$(field "$1" tx)
    stays_for 1500 test "$(field "$1" rx) $(field "$1" tx)" = "$rx $tx"
}
wait_until 20 counters_settle Counted || fail "the counters of Counted do not settle"
rx0=$(field Counted rx) tx0=$(field Counted tx)
in_lan python3 -c "$push" 192.0.2.1 5000 $count $size
python3 -c "$push" 192.0.2.10 5000 $count $size
wait_until 10 field_at_least Counted rx $((rx0 + expected_rx * 99 / 100)) ||
    fail "rx grew from $rx0 to $(field Counted rx), not by $expected_rx"
wait_until 10 field_at_least Counted tx $((tx0 + expected_tx * 99 / 100)) ||
    fail "tx grew from $tx0 to $(field Counted tx), not by $expected_tx"
wait_until 20 counters_settle Counted || fail "the counters of Counted do not settle"
rx=$(($(field Counted rx) - rx0)) tx=$(($(field Counted tx) - tx0))
[ "$rx" -le $((expected_rx * 101 / 100)) ] || fail "rx counted $rx bytes for $expected_rx"
[ "$tx" -le $((expected_tx * 101 / 100)) ] || fail "tx counted $tx bytes for $expected_tx"
echo "live_link_test: pushed $expected_rx bytes in, $expected_tx out; counted $rx and $tx"

# 2. A trickle above idle_below keeps "Idle" up past several idle_hangup times.
stays_for 9000 field_is Idle state up || fail "Idle went down under a trickle"
[ ! -s "$commands" ] || fail "a command ran under the trickle: $(cat "$commands")"
rx=$(field Idle rx)
[ "$rx" -gt 5000 ] || fail "the trickle was not counted on wan0 ($rx bytes)"

# 3. Silence: the idle hang-up fires, with the connection's own hang-up command.
kill "$trickler"
wait_until 20 grep -q "connection 'Idle' is idle" "$work/service.log" ||
    fail "no idle hang-up under silence"
wait_until 10 field_is Idle state down || fail "Idle did not go down"
[ "$(field Idle cause)" = idle ] || fail "the cause of Idle's change: $(field Idle cause)"
[ "$(cat "$commands")" = hangup ] || fail "commands run: $(cat "$commands")"
grep -q "connection 'Idle' is down, after its hang-up (requested by the idle hang-up)" \
    "$work/service.log" || fail "the hang-up's cause was not logged"
[ "$(field Counted state)" = up ] || fail "Counted went down too"

# 4. Dialled again it is hung up again once silent, its cause the dial until then.
send "dial Idle"
wait_until 10 field_is Idle state up || fail "Idle did not come up on its dial"
case "$(field Idle cause)" in
dial:127.0.0.1:*) ;;
*) fail "the cause after the dial: $(field Idle cause)" ;;
esac
wait_until 20 field_is Idle cause idle || fail "no second idle hang-up"
echo "live_link_test: ok"
