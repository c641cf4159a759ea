#!/usr/bin/env bash
# tests/linklampd/wake_link_test.sh: "wake NAME" on a gateway with a LAN link and a WAN link
# (veth pairs to network namespaces of the test's own, documentation addresses only, no route
# out). The service runs without any capability. A receiver on the LAN side must get exactly the
# configured packets on the directed broadcast of the LAN interface's network, for /24, /25,
# /26 and /30, with and without a SecureOn password; the WAN side gets nothing, also when it
# carries the same network (a VPN beside the LAN); refusals and failures send nothing and are
# logged; the wake rates hold per source and per host; a reload adds a host.
#
#   tests/linklampd/wake_link_test.sh LINKLAMPD     (inside scripts/netns-run.sh only)
#
#   gateway: lan0 198.51.100.1/NN  <->  LAN namespace: lanpeer 198.51.100.x/NN (receiver)
#            wan0 203.0.113.1/24   <->  WAN namespace: wanpeer 203.0.113.2/24 (receiver, and a
#                                       status client outside wake_clients)
#   Wakes are asked for from the gateway's loopback (127.0.0.1 and 127.0.0.2).
set -euo pipefail

linklampd=${1:?usage: $0 LINKLAMPD}
. "$(dirname "$0")/gateway_links.sh"
gateway_links wake-link "$@"

fail() {
    echo "wake_link_test: FAIL: $*"
    echo "--- service log:"
    cat "$work/service.log" 2>/dev/null || true
    echo "--- LAN receiver:"
    cat "$work/lan.got" 2>/dev/null || true
    echo "--- WAN receiver:"
    cat "$work/wan.got" 2>/dev/null || true
    exit 1
}

ip addr add 203.0.113.1/24 dev wan0
in_wan ip addr add 203.0.113.2/24 dev wanpeer

# Gives lan0 198.51.100.1/PREFIX (or GATEWAY/PREFIX) and the LAN peer PEER/PREFIX.
lan_network() {
    ip addr flush dev lan0
    in_lan ip addr flush dev lanpeer
    ip addr add "$1" dev lan0
    in_lan ip addr add "$2" dev lanpeer
}
lan_network 198.51.100.1/24 198.51.100.10/24

# A receiver on the Wake-on-LAN ports 9 and 40009: one line per datagram, "DESTINATION PORT
# LENGTH HEX", the destination from IP_PKTINFO.
receiver='
import select, socket, sys
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux
out = open(sys.argv[1], "a", buffering=1)
socks = []
for port in (9, 40009):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", port))
    socks.append((s, port))
open(sys.argv[2], "w").close()
while True:
    ready, _, _ = select.select([s for s, _ in socks], [], [])
    for s, port in socks:
        if s in ready:
            data, anc, _, _ = s.recvmsg(2000, 256)
            dst = "?"
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(value[8:12])
            out.write("%s %d %d %s\n" % (dst, port, len(data), data.hex()))
'
: >"$work/lan.got"
: >"$work/wan.got"
# (nsenter execs python, so the pid is the receiver's own.)
nsenter --net=/proc/$lan/ns/net python3 -c "$receiver" "$work/lan.got" "$work/lan.ready" &
pids+=($!)
nsenter --net=/proc/$wan/ns/net python3 -c "$receiver" "$work/wan.got" "$work/wan.ready" &
pids+=($!)
wait_until 20 test -e "$work/lan.ready" -a -e "$work/wan.ready" ||
    fail "the receivers did not start"

# Sends "wake NAME" (spaces as 0xA0) from SOURCE to TARGET:7; prints the reply's first byte, or
# "none" within 20 seconds (the wait of the other steps: a loaded machine may take seconds).
send='
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(20)
s.sendto(b"wake " + sys.argv[3].replace(" ", "\xa0").encode("latin-1") + b"\0", (sys.argv[2], 7))
try:
    print(s.recv(2000)[:1].decode())
except socket.timeout:
    print("none")
'
wake() { python3 -c "$send" "${2:-127.0.0.1}" 127.0.0.1 "$1"; }

office=$(python3 -c 'print("ff" * 6 + "00005e005301" * 16)')
nas=$(python3 -c 'print("ff" * 6 + "00005e005302" * 16 + "a1b2c3d4e5f6")')

cat >"$work/linklampd.toml" <<EOF
[service]
listen = ["127.0.0.1", "203.0.113.1"]
status_clients = ["127.0.0.0/8", "203.0.113.0/24"]
control_clients = ["127.0.0.0/8"]
wake_burst = 100
wake_host_burst = 100

[[connection]]
name = "ISP"
interface = "llnone0"
dial = ["/bin/true"]
hangup = ["/bin/true"]

[[host]]
name = "Office PC"
mac = "00-00-5E-00-53-01"
interface = "lan0"

[[host]]
name = "NAS"
mac = "00:00:5e:00:53:02"
interface = "lan0"
port = 40009
repeat = 2
password = "a1b2c3d4e5f6"

[[host]]
name = "Spare"
mac = "00-00-5e-00-53-03"
interface = "llgone0"
EOF
chmod 644 "$work/linklampd.toml"

# --check-config: the missing interface and the password in a file others can read are warnings.
"$linklampd" --config "$work/linklampd.toml" --allow-root --check-config >"$work/check.out" 2>"$work/check.err" ||
    fail "--check-config refused the file: $(cat "$work/check.err")"
grep -q "llgone0.*does not exist" "$work/check.err" || fail "no warning for the missing interface"
grep -q "readable by others" "$work/check.err" || fail "no warning for the readable password"
# The advice is what works: the service's group may read it (root alone could not at a reload).
grep -q "chown root:root $work/linklampd.toml && chmod 640 $work/linklampd.toml" "$work/check.err" ||
    fail "the password warning does not say chown root:GROUP and chmod 640: $(cat "$work/check.err")"
! grep -qi "a1b2c3d4e5f6" "$work/check.out" "$work/check.err" || fail "--check-config showed the password"
chmod 640 "$work/linklampd.toml"
"$linklampd" --config "$work/linklampd.toml" --allow-root --check-config >/dev/null 2>"$work/check.err"
! grep -q "readable by others" "$work/check.err" || fail "a warning for a file of mode 640"

# The service without any capability (port 7 open to all in this namespace), as after dropping
# its privileges on a real gateway.
echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start
setpriv --securebits +noroot,+noroot_locked \
    --inh-caps=-all --ambient-caps=-all --bounding-set=-all \
    "$linklampd" --config "$work/linklampd.toml" --allow-root 2>"$work/service.log" &
service=$!
pids+=($service)
wait_until 20 grep -q "ready" "$work/service.log" || fail "linklampd did not start"
grep -q "^CapEff:[[:space:]]*0*$" "/proc/$service/status" || fail "the service has capabilities"

lan_count=0
# Waits for the packets of a wake; checks that the LAN got exactly COUNT more lines, each
# "DESTINATION PORT LENGTH HEX" as LINE, and the WAN none at all. The wait ends once COUNT
# lines are there (at most 20 s); then the count must stay for 0.3 s, so that a stray further
# packet shows; when none may come, the absence must stay for 0.6 s.
lan_lines() { tail -n +$((lan_count + 1)) "$work/lan.got" | grep -c . || true; }
lan_has() { [ "$(lan_lines)" -ge "$1" ]; }
lan_at_most() { [ "$(lan_lines)" -le "$1" ] && [ ! -s "$work/wan.got" ]; }
expect_lan() {
    local count=$1 line=$2 what=$3 got n
    if [ "$count" -gt 0 ]; then
        wait_until 20 lan_has "$count" || true
        stays_for 300 lan_at_most "$count" || true
    else
        stays_for 600 lan_at_most 0 || true
    fi
    got=$(tail -n +$((lan_count + 1)) "$work/lan.got")
    n=$(printf '%s' "$got" | grep -c . || true)
    [ "$n" = "$count" ] || fail "$what: the LAN got $n packets, not $count"
    if [ "$count" -gt 0 ]; then
        [ "$(printf '%s\n' "$got" | sort -u)" = "$line" ] || fail "$what: the LAN got $got, not $line"
    fi
    lan_count=$((lan_count + n))
    [ ! -s "$work/wan.got" ] || fail "$what: the WAN got a packet"
}

[ "$(wake "Office PC")" = 0 ] || fail "no status reply to a wake"
expect_lan 3 "198.51.100.255 9 102 $office" "/24"
grep -q "wake of 'Office PC' requested by 127.0.0.1:[0-9]*: 3 packets" "$work/service.log" ||
    fail "the wake and its source were not logged"

[ "$(wake NAS)" = 0 ] || fail "no status reply to the wake of NAS"
expect_lan 2 "198.51.100.255 40009 108 $nas" "with the password"
! grep -qi "a1b2c3d4e5f6\|a1.b2.c3.d4.e5.f6" "$work/service.log" || fail "the password was logged"

for net in "198.51.100.1/25 198.51.100.10/25 198.51.100.127" \
    "198.51.100.1/26 198.51.100.10/26 198.51.100.63" \
    "198.51.100.1/30 198.51.100.2/30 198.51.100.3" \
    "198.51.100.200/26 198.51.100.250/26 198.51.100.255"; do
    set -- $net
    lan_network "$1" "$2"
    [ "$(wake "Office PC")" = 0 ] || fail "no status reply to a wake on $1"
    expect_lan 3 "$3 9 102 $office" "$1"
done

# The same network on the WAN link too (as a VPN may bring), put there first, so that the
# kernel's own route for the broadcast goes out through wan0: the packets still leave through
# lan0 only.
ip addr flush dev lan0
ip addr add 198.51.100.201/24 dev wan0
in_wan ip addr add 198.51.100.202/24 dev wanpeer
lan_network 198.51.100.1/24 198.51.100.10/24
ip route get 198.51.100.255 | grep -q "dev wan0" ||
    fail "the route for the broadcast does not go through wan0: $(ip route get 198.51.100.255)"
[ "$(wake "Office PC")" = 0 ] || fail "no status reply with the network on both links"
expect_lan 3 "198.51.100.255 9 102 $office" "the same network on both links"
ip addr del 198.51.100.201/24 dev wan0

# Failures of the wake itself: logged, nothing sent.
lan_network 198.51.100.0/31 198.51.100.1/31
[ "$(wake "Office PC")" = 0 ] || fail "no status reply on a /31"
expect_lan 0 "" "/31"
grep -q "wake of 'Office PC'.*failed: interface 'lan0': .*/31, /32" "$work/service.log" ||
    fail "the /31 failure was not logged"
ip addr flush dev lan0
[ "$(wake "Office PC")" = 0 ] || fail "no status reply without an address"
expect_lan 0 "" "no IPv4 address"
grep -q "failed: interface 'lan0': the interface has no IPv4 address" "$work/service.log" ||
    fail "the missing address was not logged"
lan_network 198.51.100.1/24 198.51.100.10/24
[ "$(wake Spare)" = 0 ] || fail "no status reply for the missing interface"
expect_lan 0 "" "a missing interface"
grep -q "wake of 'Spare'.*failed: interface 'llgone0': the interface does not exist" \
    "$work/service.log" || fail "the missing interface was not reported again"

# Refusals: the status reply, nothing sent, logged.
[ "$(wake Nobody)" = 0 ] || fail "no status reply for an unknown name"
expect_lan 0 "" "an unknown name"
grep -q "wake of 'Nobody' from 127.0.0.1:[0-9]* refused: no such host" "$work/service.log" ||
    fail "the unknown name was not logged"
[ "$(in_wan python3 -c "$send" 203.0.113.2 203.0.113.1 "Office PC")" = 0 ] ||
    fail "no status reply to a status client outside wake_clients"
expect_lan 0 "" "a source outside wake_clients"
grep -q "from 203.0.113.2:[0-9]* refused: not in wake_clients" "$work/service.log" ||
    fail "the source outside wake_clients was not logged"
kill "$service"
wait "$service" || true

# The rates: two wakes per source, three per host, nothing refilled during the test.
sed -i -e 's/^wake_burst = 100/wake_burst = 2\nwake_rate = 0.001/' \
    -e 's/^wake_host_burst = 100/wake_host_burst = 3\nwake_host_rate = 0.001/' "$work/linklampd.toml"
"$linklampd" --config "$work/linklampd.toml" --allow-root 2>"$work/service.log" &
service=$!
pids+=($service)
wait_until 20 grep -q "ready" "$work/service.log" || fail "linklampd did not start again"
for k in 1 2 3; do
    [ "$(wake "Office PC")" = 0 ] || fail "no status reply to wake $k from 127.0.0.1"
done
expect_lan 6 "198.51.100.255 9 102 $office" "past the source's rate"
grep -q "refused: past the wake rate of the source" "$work/service.log" ||
    fail "the source's rate was not logged"
for k in 1 2; do
    [ "$(wake "Office PC" 127.0.0.2)" = 0 ] || fail "no status reply to wake $k from 127.0.0.2"
done
expect_lan 3 "198.51.100.255 9 102 $office" "past the host's rate"
grep -q "from 127.0.0.2:[0-9]* refused: past the wake rate of the host" "$work/service.log" ||
    fail "the host's rate was not logged"

# A reload that adds a host: unknown before, woken after (its own bucket; a fresh source).
[ "$(wake "Lab PC" 127.0.0.3)" = 0 ] || fail "no status reply to the wake of a host not yet added"
expect_lan 0 "" "a host not yet added"
printf '\n[[host]]\nname = "Lab PC"\nmac = "00-00-5e-00-53-04"\ninterface = "lan0"\nrepeat = 4\n' \
    >>"$work/linklampd.toml"
kill -HUP "$service"
wait_until 20 grep -q "reloaded the configuration" "$work/service.log" || fail "no reload logged"
grep -q "reloaded the configuration: 1 connection (0 added, 0 removed), 4 hosts to wake" \
    "$work/service.log" || fail "the reload was not logged with the new host"
[ "$(wake "Lab PC" 127.0.0.3)" = 0 ] || fail "no status reply to the wake of the added host"
lab=$(python3 -c 'print("ff" * 6 + "00005e005304" * 16)')
expect_lan 4 "198.51.100.255 9 102 $lab" "the host added by a reload"

echo "wake_link_test: PASS: packets on the LAN's directed broadcast (/24 /25 /26 /30, password)," \
    "none on the WAN, failures and refusals logged, rates per source and host, a reload"
