#!/usr/bin/env bash
# scripts/netns-run.sh: runs a command in a private network and mount namespace, so that no
# datagram and no name look-up of a test can leave the machine.
#
# Inside: only the loopback interface, up, with a default route over it (so the limited
# broadcast 255.255.255.255 stays on loopback); /etc/resolv.conf names 127.0.0.1, where no
# name server listens, and /etc/hosts is the test hosts file (tests/netns/hosts). A caller other
# than root becomes root of a new user namespace, which lets test gateways bind port 7 on
# 127.0.0.x; ids 1 to 65535 there are the caller's first block of subordinate ids (/etc/subuid,
# /etc/subgid, which scripts/bootstrap.sh sets up), so that a test can become another user
# (nobody) for real. Root stays root, in new network and mount namespaces only.
#
# The namespace's own files (resolv.conf, hosts, and TMPDIR, which points there) are in a folder
# /tmp/linklamp-netns.XXXXXX, removed when COMMAND ends.
#
#   scripts/netns-run.sh COMMAND...                 in a new namespace with loopback only; a
#       call from inside such a namespace runs COMMAND there (a script that calls another)
#   scripts/netns-run.sh --own COMMAND...           in a new namespace of its own even when
#       called from inside one: each test of ctest takes this, so tests run side by side, each
#       with its own addresses and ports
#   scripts/netns-run.sh --join NETNS COMMAND...    (root only) in the network namespace NETNS
#       (a path such as /run/netns/NAME) that a test built itself from veth pairs, with a
#       private mount namespace, resolv.conf and hosts file as above; refused unless every
#       route there is on loopback or within 192.0.2.0/24, 198.51.100.0/24 or 203.0.113.0/24
#       and none is a default route, so nothing can leave the machine from it either.
set -euo pipefail

# Whether the caller's first block in FILE (/etc/subuid or /etc/subgid) covers ids 1 to 65535.
subordinate_block() {
    [ -f "$1" ] && awk -F: -v u="$(id -un)" -v id="$(id -u)" \
        '($1 == u || $1 == id) && !seen++ {ok = $3 >= 65536} END {exit !ok}' "$1"
}

join=
if [ "${1:-}" = "--own" ]; then
    shift
    case "${LINKLAMP_NETNS:-}" in
    ready | inside | joined)
        # Root of the namespace we are in (real root, or root of the caller's user namespace)
        # may make new network and mount namespaces below it.
        exec unshare --net --mount --propagation private env LINKLAMP_NETNS=inside "$0" "$@"
        ;;
    esac
elif [ "${1:-}" = "--join" ]; then
    [ $# -ge 3 ] || { echo "usage: $0 --join NETNS COMMAND..." >&2; exit 2; }
    join=$2
    shift 2
fi

case "${LINKLAMP_NETNS:-}" in
inside | joined) ;;
ready) exec "$@" ;; # already in a private namespace set up by this script
*)
    if [ -n "$join" ]; then
        [ "$(id -u)" -eq 0 ] || { echo "netns-run: --join needs root" >&2; exit 1; }
        exec nsenter --net="$join" unshare --mount --propagation private \
            env LINKLAMP_NETNS=joined LINKLAMP_NETNS_JOINED="$join" "$0" "$@"
    fi
    # Real root (also a user's test run under sudo) needs no user namespace, and must not get
    # one: root of a user namespace has no power over files of ids it does not map, such as a
    # clone in a user's 0700 home.
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --net --mount --propagation private env LINKLAMP_NETNS=inside "$0" "$@"
    fi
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
if [ "$LINKLAMP_NETNS" = inside ]; then
    ip route add default dev lo
fi

private=$(mktemp -d /tmp/linklamp-netns.XXXXXX)
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$private/resolv.conf"
cp "$here/tests/netns/hosts" "$private/hosts"
mount --bind "$private/resolv.conf" /etc/resolv.conf
mount --bind "$private/hosts" /etc/hosts
# Wine keeps its server's socket under $TMPDIR (wine-*/server-*): a folder of this namespace's
# own gives every namespace its own wineserver, whose sockets are then made here, even for a
# prefix that a run in another namespace uses at the same time.
export TMPDIR=$private

if [ "$LINKLAMP_NETNS" = inside ]; then
    # Refuse to go on if anything but loopback could carry a packet.
    if ip -o link show | grep -v ': lo:' | grep -q .; then
        echo "netns-run: unexpected network interface in the private namespace" >&2
        exit 1
    fi
else
    # A joined namespace: every route of the main table must be to a documentation network (or
    # a host in one), and there is no default route.
    if ip -4 route show table main | awk '
        $1 !~ /^(192\.0\.2|198\.51\.100|203\.0\.113)\.[0-9]+(\/(2[4-9]|3[0-2]))?$/ {bad = 1}
        END {exit !bad}' || [ -n "$(ip -6 route show table main 2>/dev/null | grep -v '^fe80::/64\|^::1 ')" ]; then
        echo "netns-run: $LINKLAMP_NETNS_JOINED has a route that is not within the documentation networks:" >&2
        ip route show table main >&2
        exit 1
    fi
fi

export LINKLAMP_NETNS=ready
# The command runs as a child, so that the private folder (where every TMPDIR file of the run
# goes: Wine's server, browser profiles, scratch folders) is removed when it ends; a whole run
# makes thousands of them. A TERM, INT or HUP is passed on to it, and its status is ours.
"$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
status=0
wait "$child" || status=$?
# A trapped signal ends the wait early: wait on for the command's own end.
while kill -0 "$child" 2>/dev/null; do
    status=0
    wait "$child" || status=$?
done
rm -rf "$private" 2>/dev/null || true
exit "$status"
