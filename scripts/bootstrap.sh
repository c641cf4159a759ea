#!/usr/bin/env bash
# scripts/bootstrap.sh: installs from Debian's packages whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs only what is missing. Run as root it installs
# directly; run as another user it asks sudo for the steps that need root.
set -euo pipefail

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "bootstrap: installing needs root: run this as root, or install sudo" >&2
        exit 1
    fi
}

packages=(
    cmake ninja-build g++ clang clang-format libclang-rt-14-dev googletest libgtest-dev
    libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libsystemd-dev libsqlite3-dev pkg-config scdoc
    man-db
    mingw-w64 binutils-mingw-w64-i686 wine wine32:i386
    xvfb xdotool x11-apps imagemagick
    python3 python3-pytest iproute2 util-linux uidmap procps psmisc
    nsis zip unzip debhelper dpkg-dev lintian mmdebstrap man-db groff-base systemd
    systemd-container openvpn
    python3-liblnk wixl wixl-data msitools osslsigncode openssl
    libmicrohttpd-dev libsodium-dev chromium chromium-driver python3-selenium python3-pil
    curl libnss3-tools
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi

# The test namespace (scripts/netns-run.sh) maps a block of 65536 subordinate user and group
# ids of the caller besides its own id, so that a test there can become another user (nobody,
# 65534) for real. Gives the caller such a block in /etc/subuid and /etc/subgid when it has none,
# past every block already handed out.
subordinate_ids() {
    local me id file option first
    me=$(id -un)
    id=$(id -u)
    for file in /etc/subuid /etc/subgid; do
        # (scripts/netns-run.sh maps the caller's first block, as unshare's "auto" does.)
        if [ -f "$file" ] && awk -F: -v u="$me" -v id="$id" \
            '($1 == u || $1 == id) && !seen++ {ok = $3 >= 65536} END {exit !ok}' "$file"; then
            continue
        fi
        first=$(awk -F: '$2 + $3 > first {first = $2 + $3} END {print first}' first=100000 \
            "$file" 2>/dev/null || echo 100000)
        option=--add-subuids
        [ "$file" = /etc/subgid ] && option=--add-subgids
        echo "bootstrap: $file: ids $first-$((first + 65535)) for $me (the test namespace)"
        as_root usermod "$option" "$first-$((first + 65535))" "$me"
    done
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "bootstrap: everything is installed"
else
    echo "bootstrap: installing ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
subordinate_ids
