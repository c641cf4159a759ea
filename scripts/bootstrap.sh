#!/usr/bin/env bash
# scripts/bootstrap.sh: installs from Debian's packages whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang clang-format libclang-rt-14-dev googletest libgtest-dev
    libtomlplusplus-dev libcli11-dev nlohmann-json3-dev scdoc man-db
    mingw-w64 binutils-mingw-w64-i686 wine wine32:i386
    xvfb xdotool x11-apps imagemagick
    python3 python3-pytest iproute2 util-linux procps psmisc
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "bootstrap: everything is installed"
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "bootstrap: installing ${missing[*]}"
if [ -n "${need_update:-}" ] || [ "${#missing[@]}" -gt 0 ]; then
    $sudo apt-get update -q
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
