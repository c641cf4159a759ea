# tests/linklampd/gateway_links.sh: sourced by the link tests. Makes the test a gateway network
# namespace of its own with two veth links, lan0 <-> lanpeer in a LAN namespace and
# wan0 <-> wanpeer in a WAN namespace, every link up and no address given (each test picks its
# documentation addresses). Nothing is routed out: the namespaces have only these links.
#
#   . gateway_links.sh; gateway_links TAG "$@"
#
# Sets work (a private folder), pids (processes ended at exit), lan and wan (processes holding
# the two namespaces) and in_lan / in_wan (run a command in that namespace). gateway_peers gives
# the peers their addresses, the WAN one able to forge the LAN's; send_request is a Python
# program that sends one request from any source; wait_until waits for a condition to hold,
# stays_for checks that it keeps holding.

gateway_links() {
    local tag=$1
    shift
    if [ "${LINKLAMP_NETNS:-}" != ready ]; then
        echo "$tag: run inside scripts/netns-run.sh" >&2
        exit 1
    fi
    # The gateway is a network namespace of the test's own, so nothing is left behind and the
    # interface names cannot clash with another test's.
    if [ "${LINKLAMP_LINKS_GATEWAY:-}" != "$tag" ]; then
        exec unshare --net env LINKLAMP_LINKS_GATEWAY="$tag" "$0" "$@"
    fi
    work=$(mktemp -d "/tmp/linklampd-$tag.XXXXXX")
    pids=()
    trap gateway_links_cleanup EXIT

    ip link set lo up
    unshare --net sleep 600 &
    lan=$!
    pids+=($lan)
    unshare --net sleep 600 &
    wan=$!
    pids+=($wan)
    gateway_links_self=$(readlink /proc/self/ns/net)
    wait_until 20 gateway_links_apart || {
        echo "$tag: the LAN and WAN namespaces did not come up" >&2
        exit 1
    }

    ip link add lan0 type veth peer name lanpeer netns /proc/$lan/ns/net
    ip link add wan0 type veth peer name wanpeer netns /proc/$wan/ns/net
    ip link set lan0 up
    ip link set wan0 up
    in_lan ip link set lo up
    in_lan ip link set lanpeer up
    in_wan ip link set lo up
    in_wan ip link set wanpeer up
}

# Whether the holders of the LAN and WAN namespaces are in namespaces of their own yet.
gateway_links_apart() {
    [ "$(readlink /proc/$lan/ns/net)" != "$gateway_links_self" ] &&
        [ "$(readlink /proc/$wan/ns/net)" != "$gateway_links_self" ]
}

# The LAN peer 192.0.2.10/24, the WAN peer 198.51.100.2/24 (gateway: wan0 198.51.100.1/24),
# which also holds 192.0.2.10 and routes 192.0.2.1 over the WAN link, so that it can send with
# the LAN peer's source; with the loose reverse-path filter Debian sets, the kernel lets that
# forged source in, and only the service's own link check can refuse it.
gateway_peers() {
    ip addr add 198.51.100.1/24 dev wan0
    in_lan ip addr add 192.0.2.10/24 dev lanpeer
    in_wan ip addr add 198.51.100.2/24 dev wanpeer
    in_wan ip addr add 192.0.2.10/32 dev lo
    in_wan ip route add 192.0.2.1/32 via 198.51.100.1 dev wanpeer src 192.0.2.10
    local conf
    for conf in all default lan0 wan0; do
        echo 2 >"/proc/sys/net/ipv4/conf/$conf/rp_filter"
    done
}

# python3 -c "$send_request" SOURCE PORT TARGET DATAGRAM WAIT: sends DATAGRAM (a Python bytes
# literal) from SOURCE:PORT to TARGET:7; prints the reply's first byte, or "none" within WAIT
# seconds.
send_request='
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_IP, 19, 1)  # IP_TRANSPARENT: any source address
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(float(sys.argv[5]))
s.sendto(eval(sys.argv[4]), (sys.argv[3], 7))
try:
    print(s.recv(2000)[:1].decode())
except socket.timeout:
    print("none")
'

# wait_until SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds (status 0) or
# SECONDS have passed (status 1).
wait_until() {
    local end=$(($(date +%s%N) / 1000000 + $1 * 1000))
    shift
    until "$@"; do
        [ $(($(date +%s%N) / 1000000)) -lt "$end" ] || return 1
        sleep 0.05
    done
}

# stays_for MILLISECONDS COMMAND...: whether COMMAND keeps succeeding, run every 50 ms, for
# MILLISECONDS.
stays_for() {
    local end=$(($(date +%s%N) / 1000000 + $1))
    shift
    while "$@"; do
        [ $(($(date +%s%N) / 1000000)) -lt "$end" ] || return 0
        sleep 0.05
    done
    return 1
}

in_lan() { nsenter --net=/proc/$lan/ns/net "$@"; }
in_wan() { nsenter --net=/proc/$wan/ns/net "$@"; }

gateway_links_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
