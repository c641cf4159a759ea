# tests/linklampd/gateway_links.sh: sourced by the link tests. Makes the test a gateway network
# namespace of its own with two veth links, lan0 <-> lanpeer in a LAN namespace and
# wan0 <-> wanpeer in a WAN namespace, every link up and no address given (each test picks its
# documentation addresses). Nothing is routed out: the namespaces have only these links.
#
#   . gateway_links.sh; gateway_links TAG "$@"
#
# Sets work (a private folder), pids (processes ended at exit), lan and wan (processes holding
# the two namespaces) and in_lan / in_wan (run a command in that namespace).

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
    local self _
    self=$(readlink /proc/self/ns/net)
    for _ in $(seq 50); do
        [ "$(readlink /proc/$lan/ns/net)" != "$self" ] &&
            [ "$(readlink /proc/$wan/ns/net)" != "$self" ] && break
        sleep 0.02
    done

    ip link add lan0 type veth peer name lanpeer netns /proc/$lan/ns/net
    ip link add wan0 type veth peer name wanpeer netns /proc/$wan/ns/net
    ip link set lan0 up
    ip link set wan0 up
    in_lan ip link set lo up
    in_lan ip link set lanpeer up
    in_wan ip link set lo up
    in_wan ip link set wanpeer up
}

in_lan() { nsenter --net=/proc/$lan/ns/net "$@"; }
in_wan() { nsenter --net=/proc/$wan/ns/net "$@"; }

gateway_links_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
