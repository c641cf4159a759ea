#!/usr/bin/env bash
# tests/packaging/signing-test.sh: scripts/release.sh --sign with a throwaway self-signed
# code-signing certificate made here by openssl: every Windows file it makes (the installer,
# the MSI, the programs in the zip, the uninstaller stored in the installer, the installer's
# helpers and the NSIS plug-in DLLs it stores) carries an Authenticode signature that osslsigncode verify accepts against that
# certificate, and SHA256SUMS matches the signed files. An unsigned build of the same program
# must fail the same check, so the check can tell.
# Usage: tests/packaging/signing-test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
. scripts/lib.sh
version=$(linklamp_version)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=LinkLamp test publisher" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
LINKLAMP_DIST=$tmp/dist scripts/release.sh --windows-only --sign "$tmp/cert.pem" "$tmp/key.pem" \
    >"$tmp/release.log" 2>&1 || { tail -n 40 "$tmp/release.log" >&2; exit 1; }

# Exit code 0 of osslsigncode verify against the throwaway certificate, with its subject named.
verified() {
    osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1" >"$tmp/verify.log" 2>&1 &&
        grep -q "LinkLamp test publisher" "$tmp/verify.log"
}
check() {
    if verified "$2"; then echo "ok: $1 is signed"; else
        echo "FAILED: $1 is not signed and verified:"; sed 's/^/    /' "$tmp/verify.log"
        failures=$((failures + 1))
    fi
}

mkdir "$tmp/zip"
(cd "$tmp/zip" && unzip -q "$tmp/dist/linklamp-$version-win32.zip")
check "linklamp-$version-setup.exe" "$tmp/dist/linklamp-$version-setup.exe"
check "linklamp-$version.msi" "$tmp/dist/linklamp-$version.msi"
check "linklamp.exe in the zip" "$tmp/zip/linklamp.exe"
check "linklampctl.exe in the zip" "$tmp/zip/linklampctl.exe"
check "uninstall.exe as stored in the installer" build/release-dist/uninstall.exe
check "uninstall-steps.exe as stored in the installer" build/release-dist/uninstall-steps.exe
check "settings-check.exe as stored in the installer" build/release-dist/settings-check.exe
check "msi-check.dll as stored in the MSI" build/release-dist/msi/msi-check.dll
# Every plug-in DLL that the installer stores (makensis's log names each with its size) is a
# signed copy: one of that name and size, signed, in the plug-in folder release.sh gave it.
stored=$(sed -n 's/^File: "\([^"]*\.dll\)"->"\$PLUGINSDIR\\[^"]*" \(\[compress\] [0-9]*\/\)\{0,1\}\([0-9]*\) bytes$/\1 \3/p' \
    build/release-dist/makensis.log 2>/dev/null | sort -u || true)
if [ -z "$stored" ]; then
    echo "FAILED: makensis's log names no plug-in DLL"
    failures=$((failures + 1))
fi
while read -r name size; do
    [ -n "$name" ] || continue
    copy=build/release-dist/plugins/x86-unicode/$name
    if [ -e "$copy" ] && [ "$(stat -c %s "$copy")" = "$size" ]; then
        check "the plug-in $name as stored in the installer" "$copy"
    else
        echo "FAILED: the installer stores a $name of $size bytes that is not the signed copy"
        failures=$((failures + 1))
    fi
done <<<"$stored"
# The folder given to makensis holds a signed copy of each of its own plug-ins (the later folder
# wins), also of those that its log does not name, such as nsDialogs.dll of the settings page.
for name in System.dll nsDialogs.dll nsExec.dll; do
    check "the plug-in $name given to makensis" build/release-dist/plugins/x86-unicode/$name
done

if verified build/release-dist/mingw/ui/linklamp.exe; then
    echo "FAILED: the unsigned linklamp.exe passes the check"
    failures=$((failures + 1))
else
    echo "ok: the unsigned linklamp.exe fails the check"
fi
if (cd "$tmp/dist" && sha256sum --quiet -c SHA256SUMS) &&
    [ "$(cd "$tmp/dist" && ls | grep -vx SHA256SUMS | sort)" = "$(awk '{print $2}' "$tmp/dist/SHA256SUMS" | sort)" ]; then
    echo "ok: SHA256SUMS covers every file and matches"
else
    echo "FAILED: SHA256SUMS"
    failures=$((failures + 1))
fi
echo "signing-test: $failures failed"
[ "$failures" -eq 0 ]
