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
    libtomlplusplus-dev libcli11-dev nlohmann-json3-dev scdoc man-db
    mingw-w64 binutils-mingw-w64-i686 wine wine32:i386
    xvfb xdotool x11-apps imagemagick
    python3 python3-pytest iproute2 util-linux procps psmisc
    nsis zip unzip debhelper dpkg-dev lintian mmdebstrap man-db groff-base systemd
    python3-liblnk
    libmicrohttpd-dev libsodium-dev chromium chromium-driver python3-selenium python3-pil
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "bootstrap: everything is installed"
    exit 0
fi

echo "bootstrap: installing ${missing[*]}"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
