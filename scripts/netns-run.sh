#!/usr/bin/env bash
# scripts/netns-run.sh: runs a command in a private network and mount namespace, so that no
# datagram and no name look-up of a test can leave the machine.
#
# Inside: only the loopback interface, up, with a default route over it (so the limited
# broadcast 255.255.255.255 stays on loopback); /etc/resolv.conf names 127.0.0.1, where no
# name server listens, and /etc/hosts is the test hosts file (tests/netns/hosts). The caller
# becomes root of a new user namespace, which lets test gateways bind port 7 on 127.0.0.x; ids
# 1 to 65535 there are the caller's first block of subordinate ids (/etc/subuid, /etc/subgid,
# which scripts/bootstrap.sh sets up), so that a test can become another user (nobody) for real.
set -euo pipefail

# Whether the caller's first block in FILE (/etc/subuid or /etc/subgid) covers ids 1 to 65535.
subordinate_block() {
    [ -f "$1" ] && awk -F: -v u="$(id -un)" -v id="$(id -u)" \
        '($1 == u || $1 == id) && !seen++ {ok = $3 >= 65536} END {exit !ok}' "$1"
}

case "${LINKLAMP_NETNS:-}" in
inside) ;;
ready) exec "$@" ;; # already in a private namespace set up by this script
*)
    for file in /etc/subuid /etc/subgid; do
        if ! subordinate_block "$file"; then
            echo "netns-run: $file gives $(id -un) no block of 65536 ids: run scripts/bootstrap.sh" >&2
            exit 1
        fi
    done
    exec unshare --user --map-root-user --map-users=auto --map-groups=auto --net --mount \
        env LINKLAMP_NETNS=inside "$0" "$@"
    ;;
esac

here=$(cd "$(dirname "$0")/.." && pwd)
ip link set lo up
ip route add default dev lo

private=$(mktemp -d /tmp/linklamp-netns.XXXXXX)
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$private/resolv.conf"
cp "$here/tests/netns/hosts" "$private/hosts"
mount --bind "$private/resolv.conf" /etc/resolv.conf
mount --bind "$private/hosts" /etc/hosts

# Refuse to go on if anything but loopback could carry a packet.
if ip -o link show | grep -v ': lo:' | grep -q .; then
    echo "netns-run: unexpected network interface in the private namespace" >&2
    exit 1
fi

export LINKLAMP_NETNS=ready
exec "$@"
