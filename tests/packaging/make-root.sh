#!/usr/bin/env bash
# tests/packaging/make-root.sh: makes, once, a throwaway Debian 12 root for the package tests,
# from Debian's mirror with Debian's own mmdebstrap, kept as a tarball under /var/cache. Prints
# the tarball's path. Needs root.
#
# Usage: tests/packaging/make-root.sh [minimal | boot]
#   minimal   systemd (for systemd-sysusers and systemd-analyze) and man-db: the root the
#             install and purge tests chroot into (the default)
#   boot      a root that boots with systemd as init (systemd-nspawn -b), with D-Bus, polkitd,
#             OpenVPN, iproute2, ping and what the packages depend on, for the booted gateway
#             test (it has no uplink there, so apt must find every dependency inside)
set -euo pipefail
kind=${1:-minimal}
cache=${LINKLAMP_ROOT_CACHE:-/var/cache/linklamp-test-root}
case "$kind" in
minimal)
    tarball=$cache/bookworm-systemd.tar
    include=systemd,man-db
    ;;
boot)
    tarball=$cache/bookworm-boot.tar
    include=systemd,systemd-sysv,dbus,polkitd,openvpn,iproute2,iputils-ping,netbase,procps
    include+=,libmicrohttpd12,libsodium23,libsqlite3-0
    ;;
*)
    echo "usage: $0 [minimal | boot]" >&2
    exit 2
    ;;
esac
if [ -s "$tarball" ]; then
    echo "$tarball"
    exit 0
fi
mkdir -p "$cache"
partial=$(mktemp "$cache/partial.XXXXXX.tar")
trap 'rm -f "$partial"' EXIT
# The host's mirror (the one apt uses here), else Debian's own.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
mmdebstrap --quiet --mode=root --variant=minbase --include="$include" bookworm "$partial" \
    "$mirror" >&2
mv "$partial" "$tarball"
trap - EXIT
echo "$tarball"
