#!/usr/bin/env bash
# scripts/netns-run.sh: runs a command in a private network and mount namespace, so that no
# datagram and no name look-up of a test can leave the machine.
#
# Inside: only the loopback interface, up, with a default route over it (so the limited
# broadcast 255.255.255.255 stays on loopback); /etc/resolv.conf names 127.0.0.1, where no
# name server listens, and /etc/hosts is the test hosts file (tests/netns/hosts). The caller
# becomes root of a new user namespace, which lets test gateways bind port 7 on 127.0.0.x.
set -euo pipefail

case "${LINKLAMP_NETNS:-}" in
inside) ;;
ready) exec "$@" ;; # already in a private namespace set up by this script
*) exec unshare --user --map-root-user --net --mount env LINKLAMP_NETNS=inside "$0" "$@" ;;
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
