#!/usr/bin/env bash
# scripts/sign-file.sh: signs Windows files (.exe, .dll, .msi) in place with an Authenticode
# signature by osslsigncode, without a timestamp: the publisher's certificate chain (PEM) and
# private key (PEM; LINKLAMP_SIGN_PASSFILE names a file with its passphrase, if it has one).
# Usage: scripts/sign-file.sh CERT.pem KEY.pem FILE...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: scripts/sign-file.sh CERT.pem KEY.pem FILE..." >&2; exit 2; }
cert=$1 key=$2
shift 2
pass=()
[ -n "${LINKLAMP_SIGN_PASSFILE:-}" ] && pass=(-readpass "$LINKLAMP_SIGN_PASSFILE")
for file in "$@"; do
    rm -f "$file.signed"
    osslsigncode sign -certs "$cert" -key "$key" "${pass[@]}" -h sha256 -n LinkLamp \
        -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
done
