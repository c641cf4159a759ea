#!/usr/bin/env bash
# scripts/release.sh: builds the release files into dist/ from clean build trees:
#   dist/linklamp-VERSION-win32.zip      linklamp.exe, linklampctl.exe, README.txt, LICENSE
#   dist/linklamp-VERSION-setup.exe      the per-user Windows installer (NSIS)
#   dist/linklamp-VERSION.msi            the per-machine Windows Installer package (wixl)
#   dist/linklampd_VERSION_ARCH.deb      the gateway package (debhelper)
#   dist/linklamp-web_VERSION_ARCH.deb   its web page and API, from the same source
#   dist/linklamp-VERSION-notes.md       the release's notes: NEWS.md's top entry, which is
#                                        also the packages' changelog entry
#   dist/SHA256SUMS                      the checksums of every file in dist/
# VERSION is the one of project() in CMakeLists.txt. Installs what it needs first
# (scripts/bootstrap.sh). LINKLAMP_JOBS sets the build's parallel jobs (default: nproc);
# LINKLAMP_DIST another output folder than dist/.
#
# Usage: scripts/release.sh [--sign CERT.pem KEY.pem] [--windows-only] [--deb-only] [--host-arch ARCH]
#   --sign CERT KEY   Authenticode-signs every Windows program (linklamp.exe, linklampctl.exe,
#                     also in the zip; uninstall.exe and the uninstaller it runs; the installer's
#                     helpers and NSIS's plug-in DLLs it stores), the installer and the MSI with the publisher's
#                     certificate and key (scripts/sign-file.sh)
#   --windows-only    only the Windows files
#   --deb-only        only the .deb, without installing anything (for a build on the gateway
#                     itself: its build dependencies must be installed, see the README)
#   --host-arch ARCH  only the .deb, cross-built for ARCH (arm64, armhf, ...): the cross
#                     compiler and the build dependencies of ARCH must be installed
set -euo pipefail
# A step that fails says which, instead of ending the release without a word.
trap 'echo "release: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

deb_only="" host_arch="" windows_only="" cert="" key=""
while [ $# -gt 0 ]; do
    case $1 in
    --deb-only) deb_only=1 ;;
    --windows-only) windows_only=1 ;;
    --host-arch) host_arch=${2:?--host-arch needs an architecture}; deb_only=1; shift ;;
    --sign)
        cert=$(realpath "${2:?--sign needs CERT.pem KEY.pem}")
        key=$(realpath "${3:?--sign needs CERT.pem KEY.pem}")
        shift 2 ;;
    *) echo "usage: scripts/release.sh [--sign CERT.pem KEY.pem] [--windows-only] [--deb-only] [--host-arch ARCH]" >&2; exit 2 ;;
    esac
    shift
done
if [ -n "$deb_only" ] && { [ -n "$windows_only" ] || [ -n "$cert" ]; }; then
    echo "release: --deb-only makes no Windows files to sign or build" >&2
    exit 2
fi
# Signs Windows files in place when --sign was given.
sign() { [ -z "$cert" ] || scripts/sign-file.sh "$cert" "$key" "$@"; }
[ -n "$deb_only" ] || scripts/bootstrap.sh

version=$(linklamp_version)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
jobs=${LINKLAMP_JOBS:-$(nproc)}
work=$root/build/release-dist
dist=${LINKLAMP_DIST:-$root/dist}  # another folder for a trial run, such as the signing test's
# The source tree's own files: tracked and new ones, without what .gitignore leaves out.
files() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do
                # A file that another run removed meanwhile is left out (and the loop's status
                # stays 0: a last file that is gone must not end the release).
                if [ -e "$f" ]; then printf '%s\0' "$f"; fi
            done
    else
        find . -path ./build -prune -o -path ./dist -prune -o -type f -print0
    fi
}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}

rm -rf "$work"
mkdir -p "$work" "$dist"
deb_arch=${host_arch:-$(dpkg --print-architecture)}
# Files of an earlier run that this one makes again (the .deb of other architectures stays).
rm -f "$dist"/SHA256SUMS "$dist"/linklamp-*-notes.md
[ -n "$windows_only" ] || rm -f "$dist"/linklampd_*_"$deb_arch".deb "$dist"/linklamp-web_*_"$deb_arch".deb
[ -n "$deb_only" ] || rm -f "$dist"/linklamp-*-win32.zip "$dist"/linklamp-*-setup.exe "$dist"/linklamp-*.msi

# The folder of makensis's own x86-unicode plug-in DLLs.
nsis_plugin_dir() {
    local dir
    for dir in /usr/share/nsis/Plugins/x86-unicode /usr/local/share/nsis/Plugins/x86-unicode; do
        [ -e "$dir/System.dll" ] && { echo "$dir"; return; }
    done
    echo "release: NSIS's plug-in folder not found" >&2
    exit 1
}

# Has the build in $1 a target named $2? grep reads the whole list: with -q it would leave at
# the first match, and ninja, still writing, would die of SIGPIPE, which pipefail takes for "no".
has_target() { ninja -C "$1" -t targets all 2>/dev/null | grep "^$2: " >/dev/null; }

if [ -z "$deb_only" ]; then
    echo "=== release: Windows programs"
    configure_like mingw "$work/mingw" -DLINKLAMP_TESTS=OFF
    targets=(linklamp settings-check msi-check uninstall-launcher installer_pictures)
    has_target "$work/mingw" linklampctl && targets+=(linklampctl)
    ninja -C "$work/mingw" -j "$jobs" "${targets[@]}" >/dev/null

    stage=$work/win
    mkdir -p "$stage"
    install -m 644 "$work/mingw/ui/linklamp.exe" "$stage/linklamp.exe"
    [ -e "$work/mingw/linklampctl/linklampctl.exe" ] &&
        install -m 644 "$work/mingw/linklampctl/linklampctl.exe" "$stage/linklampctl.exe"
    sign "$stage"/*.exe
    # Windows' line ends for the texts.
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
    sed -e 's/$/\r/' LICENSE >"$stage/LICENSE"
    touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

    echo "=== release: linklamp-$version-win32.zip"
    (cd "$stage" && zip -q -X -D "$dist/linklamp-$version-win32.zip" \
        $(ls linklamp.exe linklampctl.exe 2>/dev/null) README.txt LICENSE)

    echo "=== release: linklamp-$version-setup.exe"
    # The uninstaller gets its own version texts (and the signature) before it is stored in
    # the installer; a copy stays in the work folder for the release checks.
    finalize="python3 $root/packaging/windows/finalize_uninstaller.py \"%1\" \"$work/uninstall-steps.exe\""
    [ -z "$cert" ] || finalize="$finalize \"$cert\" \"$key\""
    checker=$work/settings-check.exe
    cp "$work/mingw/packaging/windows/settings-check.exe" "$checker"
    sign "$checker"
    # uninstall.exe, which runs the uninstaller from the temporary folder and waits for it.
    launcher=$work/uninstall.exe
    cp "$work/mingw/packaging/windows/uninstall.exe" "$launcher"
    sign "$launcher"
    # NSIS's plug-in DLLs, which the installer unpacks into the temporary folder and loads:
    # signed copies when signing, so that DLL rules (WDAC, AppLocker) let them load.
    plugin_options=()
    if [ -n "$cert" ]; then
        plugins=$work/plugins/x86-unicode
        mkdir -p "$plugins"
        cp "$(nsis_plugin_dir)"/*.dll "$plugins/"
        sign "$plugins"/*.dll
        plugin_options=(-DPLUGINS="$plugins")
    fi
    # The whole log stays for the release checks: which files the installer stores, how big.
    log=$work/makensis.log
    if ! makensis -V4 -WX -O"$log" -DVERSION="$version" -DSTAGE="$stage" \
        -DCHECKER="$checker" -DLAUNCHER="$launcher" "${plugin_options[@]}" \
        -DICON="$work/mingw/res/linklamp.ico" -DWIZARD="$work/mingw/res/wizard.bmp" \
        -DFINALIZE_UNINSTALLER="$finalize" \
        -DOUTFILE="$dist/linklamp-$version-setup.exe" packaging/windows/linklamp.nsi; then
        grep -i -E "warning|error" "$log" | tail -n 40 >&2
        echo "release: makensis failed (whole log: $log)" >&2
        exit 1
    fi
    sign "$dist/linklamp-$version-setup.exe"
fi

if [ -z "$deb_only" ]; then
    echo "=== release: linklamp-$version.msi"
    msi_stage=$work/msi
    mkdir -p "$msi_stage"
    cp "$stage"/* "$work/mingw/packaging/windows/msi-check.dll" "$msi_stage/"
    sign "$msi_stage/msi-check.dll"
    cp "$work/mingw/res/linklamp.ico" "$msi_stage/linklamp.ico"
    msi=$dist/linklamp-$version.msi
    # One product code per version (a name-based UUID), so that a rebuild is the same product.
    product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID("0887eab9-4bea-48f8-9aac-6e56ba32a1ad"), "LinkLamp " + sys.argv[1])).upper())' "$version")
    (cd "$msi_stage" && wixl -D Version="$version" -D ProductCode="$product_code" -o "$msi" \
        "$root/packaging/windows/linklamp.wxs")
    # What wixl has no element for: the public properties passed on to the installing service
    # of a managed install, an upgrade that removes the earlier package before it installs
    # (after InstallValidate), so nothing of the earlier choices' shortcuts can stay, and the
    # programs' versions in the File table (as their version resources give them).
    msibuild "$msi" \
        -q "UPDATE \`Property\` SET \`Value\`='GATEWAY;MAC;AUTOSTART;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE \`Property\`='SecureCustomProperties'" \
        -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\`=1450 WHERE \`Action\`='RemoveExistingProducts'" \
        -q "UPDATE \`File\` SET \`Version\`='$version.0' WHERE \`File\`='LinkLampExe' OR \`File\`='LinkLampCtlExe'"
    sign "$msi"
fi

if [ -z "$windows_only" ]; then
    echo "=== release: linklampd_${version}_${deb_arch}.deb"
    # dpkg-buildpackage wants the packaging at a source root: a copy of the tree with it as debian/.
    source=$work/deb/linklampd-$version
    mkdir -p "$source"
    files | tar -C "$root" --null -T - -cf - | tar -C "$source" -xf -
    rm -rf "$source/debian"
    cp -r packaging/debian "$source/debian"
    # The changelog's entry is NEWS.md's top entry.
    python3 scripts/news_entry.py changelog NEWS.md packaging/debian/changelog.in "$version" \
        "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" >"$source/debian/changelog"
    rm "$source/debian/changelog.in"
    arch_options=()
    [ -n "$host_arch" ] && arch_options=(--host-arch "$host_arch")
    log=$work/deb/build.log
    if ! (cd "$source" && dpkg-buildpackage -b -us -uc -j"$jobs" "${arch_options[@]}") >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "release: the package build failed (whole log: $log)" >&2
        exit 1
    fi
    mv "$work"/deb/linklampd_"$version"_"$deb_arch".deb "$dist/"
    mv "$work"/deb/linklamp-web_"$version"_"$deb_arch".deb "$dist/"
fi

# The release's notes: NEWS.md's top entry, as the package's changelog has it.
python3 scripts/news_entry.py notes NEWS.md "$version" >"$dist/linklamp-$version-notes.md"

# The checksums of every file in dist/ (also .deb files of other architectures built before).
made=$(cd "$dist" && ls | grep -vx SHA256SUMS)
(cd "$dist" && sha256sum $made >SHA256SUMS)
echo "=== release: dist/"
(cd "$dist" && stat -c '%s %n' $made)
