#!/usr/bin/env bash
# tests/packaging/make-root.sh: makes, once, the throwaway Debian root the package tests install
# into: a minimal Debian 12 with systemd (for systemd-sysusers and systemd-analyze), from
# Debian's mirror with Debian's own mmdebstrap, kept as a tarball under /var/cache. Prints the
# tarball's path. Needs root.
set -euo pipefail
cache=${LINKLAMP_ROOT_CACHE:-/var/cache/linklamp-test-root}
tarball=$cache/bookworm-systemd.tar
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
mmdebstrap --quiet --mode=root --variant=minbase --include=systemd,man-db \
    bookworm "$partial" "$mirror" >&2
mv "$partial" "$tarball"
trap - EXIT
echo "$tarball"
