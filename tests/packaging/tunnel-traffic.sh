# tests/packaging/tunnel-traffic.sh: sourced by container-test.sh: bytes pushed through the
# OpenVPN tunnel (tun0) of the booted gateway, counted by the service live (linklampctl status
# --json from the LAN) and beside tun0's own counters, then kept in the hourly usage record (the
# hang-up writes it) and still there after systemctl restart linklampd.
#
#   tunnel_traffic_live      with the tunnel up: the push, each way, and the live counts
#   tunnel_traffic_hourly    after the hang-up: the hourly and daily records, then a restart
#
# Uses the container test's gw, provider, lan, work, ctl_lan, in_gw and eventually. Each
# datagram crosses tun0 as its payload and its IPv4 and UDP headers, 28 bytes; a tun device has
# no link header. The two directions carry different amounts, so that a count of one taken for
# the other is seen.
# shellcheck shell=bash disable=SC2154 # gw, provider, lan and work are the container test's
tunnel_in_count=2000 tunnel_out_count=1000 tunnel_size=1000 tunnel_headers=28
tunnel_port=5201

# python3 -c "$tunnel_sink" ADDRESS PORT COUNT READY: takes datagrams on ADDRESS:PORT until COUNT
# came or none for 15 s, then prints how many and their bytes.
tunnel_sink='
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(15)
open(sys.argv[4], "w").close()
got = total = 0
try:
    while got < int(sys.argv[3]):
        total += len(s.recv(65536))
        got += 1
except socket.timeout:
    pass
print(got, total)
'
# python3 -c "$tunnel_push" TARGET PORT COUNT SIZE: COUNT datagrams of SIZE bytes to TARGET:PORT,
# five at a time (about 2,500 a second: a burst is 5.5 kB, and OpenVPN, kept off the processor
# for 50 ms, finds 140 kB waiting, within the 208 kB of a socket's default buffer), so that
# neither OpenVPN nor a socket on the way drops one.
tunnel_push='
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(int(sys.argv[3])):
    s.sendto(b"x" * int(sys.argv[4]), (sys.argv[1], int(sys.argv[2])))
    if i % 5 == 4:
        time.sleep(0.002)
'
# python3 -c "$tunnel_usage" P: the sums of RX and TX over the records of "usage P 0 Provider"
# asked from the LAN, or "none".
tunnel_usage='
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.sendto(("usage %s 0 Provider" % sys.argv[1]).encode() + b"\0", ("192.0.2.1", 7))
try:
    lines = s.recv(2048).decode("latin-1").split("\n")
except socket.timeout:
    print("none")
    sys.exit(0)
if lines[0].split()[:3] != ["usage", sys.argv[1], "0"]:
    print("none")
    sys.exit(0)
rx = tx = 0
for line in lines[1:]:
    fields = line.split(" ")
    if len(fields) == 4 and fields[2] != "-":
        rx += int(fields[2])
        tx += int(fields[3])
print(rx, tx)
'

# tunnel_live: Provider's rx_bytes and tx_bytes in linklampctl status --json, or "none".
tunnel_live() {
    ctl_lan status --json 2>/dev/null | python3 -c '
import json, sys
try:
    for c in json.load(sys.stdin)["connections"]:
        if c["name"] == "Provider" and "rx_bytes" in c:
            print(c["rx_bytes"], c["tx_bytes"])
            sys.exit(0)
except ValueError:
    pass
print("none")'
}
# tunnel_own: tun0's own rx and tx bytes in the gateway's namespace, or "none".
tunnel_own() {
    ip -n "$gw" -s -j link show tun0 2>/dev/null | python3 -c '
import json, sys
try:
    s = json.load(sys.stdin)[0]["stats64"]
    print(s["rx"]["bytes"], s["tx"]["bytes"])
except (ValueError, IndexError, KeyError):
    print("none")'
}
tunnel_hourly() { ip netns exec "$lan" python3 -c "$tunnel_usage" h; }
tunnel_daily() { ip netns exec "$lan" python3 -c "$tunnel_usage" d; }

# slowly_until SECONDS COMMAND...: as eventually, looking each 0.5 s: each look asks the service
# from the LAN, whose status client may ask 5 times a second (the default rate).
slowly_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}
# tunnel_settled: true once the live counts stayed the same for four looks in a row (1.5 s, more
# than the second between the service's readings of tun0), kept in tunnel_counts.
tunnel_counts='' tunnel_same=0
tunnel_settled() {
    local now
    now=$(tunnel_live)
    if [ "$now" != none ] && [ "$now" = "$tunnel_counts" ]; then
        tunnel_same=$((tunnel_same + 1))
    else
        tunnel_counts=$now tunnel_same=0
    fi
    [ "$tunnel_same" -ge 3 ]
}
settle_counts() {
    tunnel_counts='' tunnel_same=0
    slowly_until 30 tunnel_settled || { echo "the live counts do not settle: $(tunnel_live)" >&2; return 1; }
}
# grown_by BEFORE_RX BEFORE_TX RX TX: true once the live counts grew by at least 99 % of RX and TX.
grown_by() {
    local now
    now=$(tunnel_live)
    [ "$now" != none ] || return 1
    # shellcheck disable=SC2086 # its two numbers
    set -- "$@" $now
    [ "$5" -ge $(($1 + $3 * 99 / 100)) ] && [ "$6" -ge $(($2 + $4 * 99 / 100)) ]
}
# within_1_percent WHAT COUNTED SENT: true when COUNTED is within 1 % of SENT; else says so.
within_1_percent() {
    [ "$2" -ge $(($3 * 99 / 100)) ] && [ "$2" -le $(($3 * 101 / 100)) ] ||
        { echo "$1: $2 bytes counted for $3 sent (not within 1 %)" >&2; return 1; }
}

tunnel_traffic_live() {
    local sent_rx=$((tunnel_in_count * (tunnel_size + tunnel_headers)))
    local sent_tx=$((tunnel_out_count * (tunnel_size + tunnel_headers)))
    [ "$(ctl_lan status | head -n 1)" = connected ] || ctl_lan dial Provider --wait=30 >/dev/null ||
        { echo "the tunnel is not up" >&2; return 1; }
    # The counts before: the service's settled, tun0's and the hourly record's.
    settle_counts || return 1
    local live0=$tunnel_counts own0 hourly0
    own0=$(tunnel_own) hourly0=$(tunnel_hourly)
    [ "$own0" != none ] && [ "$hourly0" != none ] ||
        { echo "tun0's counters: $own0; the hourly record: $hourly0" >&2; return 1; }
    echo "$hourly0" >"$work/tunnel-hourly-before"
    # The sinks at both ends of the tunnel, then the push: in, from the provider's end to the
    # gateway's, and out, from the gateway's to the provider's.
    rm -f "$work/sink-gw.ready" "$work/sink-provider.ready"
    ip netns exec "$gw" python3 -c "$tunnel_sink" 203.0.113.1 "$tunnel_port" "$tunnel_in_count" \
        "$work/sink-gw.ready" >"$work/sink-gw.out" &
    local sink_gw=$!
    ip netns exec "$provider" python3 -c "$tunnel_sink" 203.0.113.2 "$tunnel_port" \
        "$tunnel_out_count" "$work/sink-provider.ready" >"$work/sink-provider.out" &
    local sink_provider=$!
    eventually 10 test -e "$work/sink-gw.ready" -a -e "$work/sink-provider.ready" ||
        { echo "the sinks did not start" >&2; return 1; }
    ip netns exec "$provider" python3 -c "$tunnel_push" 203.0.113.1 "$tunnel_port" \
        "$tunnel_in_count" "$tunnel_size" &&
        ip netns exec "$gw" python3 -c "$tunnel_push" 203.0.113.2 "$tunnel_port" \
            "$tunnel_out_count" "$tunnel_size" || { echo "a push failed" >&2; return 1; }
    wait "$sink_gw" "$sink_provider"
    local got_in got_out
    got_in=$(cat "$work/sink-gw.out") got_out=$(cat "$work/sink-provider.out")
    # The service reads tun0 about once a second: its counts grow, then settle.
    # shellcheck disable=SC2086 # the two numbers of each count
    slowly_until 20 grown_by $live0 "$sent_rx" "$sent_tx" ||
        echo "the live counts grew from $live0 to $(tunnel_live), not by $sent_rx $sent_tx" >&2
    settle_counts || return 1
    local live1=$tunnel_counts own1
    own1=$(tunnel_own)
    # shellcheck disable=SC2086
    set -- $live0 $live1 $own0 $own1
    local live_rx=$(($3 - $1)) live_tx=$(($4 - $2)) own_rx=$(($7 - $5)) own_tx=$(($8 - $6))
    echo "$sent_rx $sent_tx $live_rx $live_tx" >"$work/tunnel-live"
    echo "figure: through tun0 in: $tunnel_in_count datagrams of $tunnel_size bytes sent" \
        "($sent_rx bytes on tun0 with their headers), received: $got_in (datagrams bytes);" \
        "counted live rx $live_rx, tun0's own counter $own_rx"
    echo "figure: through tun0 out: $tunnel_out_count datagrams of $tunnel_size bytes sent" \
        "($sent_tx bytes on tun0 with their headers), received: $got_out (datagrams bytes);" \
        "counted live tx $live_tx, tun0's own counter $own_tx"
    within_1_percent "live rx" "$live_rx" "$sent_rx" && within_1_percent "live tx" "$live_tx" "$sent_tx" &&
        within_1_percent "tun0's rx" "$own_rx" "$sent_rx" && within_1_percent "tun0's tx" "$own_tx" "$sent_tx"
}

# hourly_grown: true once the hourly record's sums grew by at least 99 % of what was sent.
hourly_grown() {
    local now
    now=$(tunnel_hourly)
    [ "$now" != none ] || return 1
    # shellcheck disable=SC2046,SC2086 # the numbers of each file and answer
    set -- $(cat "$work/tunnel-hourly-before") $(cat "$work/tunnel-live") $now
    [ "$7" -ge $(($1 + $3 * 99 / 100)) ] && [ "$8" -ge $(($2 + $4 * 99 / 100)) ]
}

tunnel_traffic_hourly() {
    [ -s "$work/tunnel-live" ] || { echo "no bytes were pushed through the tunnel" >&2; return 1; }
    [ "$(ctl_lan status | head -n 1)" = disconnected ] || { echo "the tunnel is still up" >&2; return 1; }
    # Written at the hang-up; the sums over the records, so that an hour that began meanwhile
    # counts too.
    slowly_until 10 hourly_grown || echo "the hourly record did not grow: $(tunnel_hourly)" >&2
    local hourly daily
    hourly=$(tunnel_hourly) daily=$(tunnel_daily)
    [ "$hourly" != none ] && [ "$daily" != none ] ||
        { echo "the hourly record: $hourly; the daily: $daily" >&2; return 1; }
    # shellcheck disable=SC2046,SC2086
    set -- $(cat "$work/tunnel-hourly-before") $(cat "$work/tunnel-live") $hourly
    local kept_rx=$(($7 - $1)) kept_tx=$(($8 - $2))
    echo "figure: the hourly record after the hang-up: rx $kept_rx, tx $kept_tx more" \
        "(sent with headers: $3, $4)"
    within_1_percent "the hourly rx" "$kept_rx" "$3" && within_1_percent "the hourly tx" "$kept_tx" "$4" ||
        return 1
    # Every byte of this container's life is of today and within 48 hours: the days' sums are the
    # hours'.
    [ "$daily" = "$hourly" ] || { echo "the daily record $daily, the hourly $hourly" >&2; return 1; }
    in_gw systemctl restart linklampd || return 1
    local after_hourly after_daily
    after_hourly=$(tunnel_hourly) after_daily=$(tunnel_daily)
    [ "$after_hourly" = "$hourly" ] && [ "$after_daily" = "$daily" ] || {
        echo "after the restart: hourly $after_hourly (before $hourly), daily $after_daily (before $daily)" >&2
        return 1
    }
}
