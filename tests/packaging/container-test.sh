#!/usr/bin/env bash
# tests/packaging/container-test.sh: the gateway package on a booted Debian 12 (systemd as init,
# systemd-nspawn -b) with a real outside connection, tested as an admin and the LAN's users meet
# it. The container's network namespace is one of this test's, joined by veth pairs to a LAN
# namespace (192.0.2.0/24) and a provider namespace (198.51.100.0/24), which runs the far end of
# an OpenVPN static-key tunnel (203.0.113.0/24); no namespace has an uplink or a default route.
#
# Checks: apt installs the .deb (offline: every dependency is in the root); the unit is enabled,
# started and ready when systemctl returns; the sysctl value is applied; the documented check
# passes as root; the LAN address added after the start is served; a reload with a good file
# applies it, with a bad one or a listen change fails visibly and keeps the old one; from the
# LAN, linklampctl dials the tunnel (systemctl start of the OpenVPN client under the shipped
# polkit rule, state from interface = "tun0") and hangs it up; bytes pushed through the tunnel
# each way are counted within 1 % live and in the hourly record, which a restart keeps
# (tunnel-traffic.sh); a provider that dies is seen as
# "disconnected" with one log line; linklamp.exe under Wine in the LAN shows the green lamp and
# then the red one; an upgrade with a bad conffile leaves the service running, and a bad file
# at a start ends in a failed state, not an endless retry; purge leaves only the user.
#
# Usage: tests/packaging/container-test.sh [DEB]   (default: dist/linklampd_VERSION_ARCH.deb)
# Needs root (asks sudo itself otherwise), systemd-nspawn, openvpn and the project's mingw and
# native builds (scripts/test.sh builds them first). LINKLAMP_NO_CONTAINER_TEST=1 skips it, loudly.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${LINKLAMP_NO_CONTAINER_TEST:-}" ]; then
    echo "container-test: ****************************************************************"
    echo "container-test: SKIPPED: LINKLAMP_NO_CONTAINER_TEST is set: the package was NOT"
    echo "container-test: tested on a booted system with a real tunnel"
    echo "container-test: ****************************************************************"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=LINKLAMP_ROOT_CACHE "$0" "$@"
fi
. "$here/scripts/lib.sh"
version=$(linklamp_version)
deb=${1:-$here/dist/linklampd_${version}_$(dpkg --print-architecture).deb}
[ -f "$deb" ] || { echo "container-test: no package $deb (run scripts/release.sh)" >&2; exit 2; }
web_deb=$(dirname "$deb")/linklamp-web_${version}_$(dpkg --print-architecture).deb
[ -f "$web_deb" ] || { echo "container-test: no package $web_deb (run scripts/release.sh)" >&2; exit 2; }
native=$(preset_dir native)
mingw=$(preset_dir mingw)
ctl=$native/linklampctl/linklampctl
for program in "$ctl" "$native/tests/test_gateway" "$mingw/ui/linklamp.exe" \
    "$mingw/tests/wine/lldriver.exe"; do
    [ -x "$program" ] || [ -f "$program" ] ||
        { echo "container-test: $program is not built (run scripts/test.sh)" >&2; exit 2; }
done
for tool in systemd-nspawn openvpn nsenter; do
    command -v "$tool" >/dev/null || { echo "container-test: $tool is not installed" >&2; exit 2; }
done

. "$here/tests/packaging/checks.sh"
. "$here/tests/packaging/tunnel-traffic.sh"
# eventually SECONDS COMMAND...: true once the command succeeds, within SECONDS.
eventually() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}
# stays SECONDS COMMAND...: true when the command succeeds at every look (each 0.2 s) for
# SECONDS.
stays() {
    local deadline=$((SECONDS + $1))
    shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        "$@" || return 1
        sleep 0.2
    done
    "$@"
}
# gone PID: true when no process PID is left.
gone() {
    ! kill -0 "$1" 2>/dev/null
}

tag=llct$$
gw=$tag-gw lan=$tag-lan provider=$tag-wan
work=$(mktemp -d /var/tmp/linklamp-container.XXXXXX)
root=$work/root
nspawn_pid= provider_pid= init=
own_cgroups=()
cleanup() {
    set +e
    if [ -n "$init" ] && kill -0 "$init" 2>/dev/null; then
        nsenter -t "$init" -a systemctl poweroff >/dev/null 2>&1
        eventually 10 gone "$nspawn_pid"
    fi
    [ -n "$nspawn_pid" ] && kill "$nspawn_pid" 2>/dev/null && eventually 10 gone "$nspawn_pid"
    [ -n "$provider_pid" ] && kill "$provider_pid" 2>/dev/null
    for n in "$gw" "$lan" "$provider"; do ip netns del "$n" 2>/dev/null; done
    for c in "${own_cgroups[@]}"; do find "$c" -depth -type d -exec rmdir {} + 2>/dev/null; done
    if [ -n "${LINKLAMP_KEEP_TEST_ROOT:-}" ]; then
        echo "$(basename "$0"): the test root and its logs are kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# --- The three namespaces and the provider's end of the tunnel.
for n in "$gw" "$lan" "$provider"; do
    ip netns add "$n"
    ip -n "$n" link set lo up
done
ip link add lan0 netns "$gw" type veth peer name lan0 netns "$lan"
ip link add wan0 netns "$gw" type veth peer name wan0 netns "$provider"
ip -n "$lan" addr add 192.0.2.10/24 dev lan0
ip -n "$provider" addr add 198.51.100.2/24 dev wan0
ip -n "$gw" addr add 198.51.100.1/24 dev wan0
ip -n "$gw" link set lan0 up
ip -n "$gw" link set wan0 up
ip -n "$lan" link set lan0 up
ip -n "$provider" link set wan0 up
openvpn --genkey secret "$work/static.key" 2>/dev/null
start_provider() { # once: a check that failed before killing it leaves it running
    [ -n "$provider_pid" ] && kill -0 "$provider_pid" 2>/dev/null && return 0
    ip netns exec "$provider" openvpn --dev tun0 --ifconfig 203.0.113.2 203.0.113.1 \
        --secret "$work/static.key" --cipher AES-256-CBC --local 198.51.100.2 --lport 1194 \
        --ping 1 --verb 3 >>"$work/provider.log" 2>&1 &
    provider_pid=$!
}
start_provider

# --- The booted container.
tarball=$("$here/tests/packaging/make-root.sh" boot)
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp "$deb" "$root/var/tmp/linklampd.deb"
cp "$web_deb" "$root/var/tmp/linklamp-web.deb"
# linklampd's SQLite library, which a root cached before linklampd needed it lacks: Debian's
# package, installed offline beside the .deb.
(cd "$work" && apt-get download -q libsqlite3-0 >"$work/sqlite.log" 2>&1 &&
    cp "$work"/libsqlite3-0_*.deb "$root/var/tmp/libsqlite3-0.deb") ||
    { cat "$work/sqlite.log" >&2; exit 1; }
# The client end of the tunnel, as the admin configures OpenVPN's client unit.
mkdir -p "$root/etc/openvpn/client"
install -m 600 "$work/static.key" "$root/etc/openvpn/client/static.key"
cat >"$root/etc/openvpn/client/provider.conf" <<'EOF'
dev tun0
remote 198.51.100.2 1194
ifconfig 203.0.113.1 203.0.113.2
secret static.key
cipher AES-256-CBC
ping 1
ping-exit 3
verb 3
EOF
# CAP_NET_ADMIN and /dev/net/tun for OpenVPN's tun0; the network is the namespace's alone.
# With --keep-unit the container's systemd takes the cgroup it starts in as its own. Without a
# systemd on this machine that is the caller's, which another container (a second test run)
# may hold too; then each takes the other's units' cgroups (a start fails with 219/CGROUP). So
# the container starts in cgroups of its own, in the hierarchies its systemd uses.
own_cgroups=()
for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    [ -f "$hierarchy/cgroup.procs" ] || continue
    here_cgroup=$(awk -F: -v h="$hierarchy" '
        (h ~ /systemd$/ && $2 == "name=systemd") || (h !~ /systemd$/ && $1 == "0") {print $3; exit}' /proc/self/cgroup)
    mkdir "$hierarchy$here_cgroup/linklamp-$tag"
    own_cgroups+=("$hierarchy$here_cgroup/linklamp-$tag")
done
(
    for c in "${own_cgroups[@]}"; do echo "$BASHPID" >"$c/cgroup.procs"; done
    exec systemd-nspawn --quiet --boot --directory="$root" --machine="$tag" --register=no \
        --keep-unit --network-namespace-path="/run/netns/$gw" --bind=/dev/net/tun \
        --capability=CAP_NET_ADMIN
) >"$work/boot.log" 2>&1 </dev/null &
nspawn_pid=$!
in_gw() { nsenter -t "$init" -a "$@"; }
booted() {
    init=$(pgrep -P "$nspawn_pid" | head -n 1) || return 1
    local state
    state=$(nsenter -t "$init" -a systemctl is-system-running 2>/dev/null) || true
    [ "$state" = running ] || [ "$state" = degraded ]
}
if ! eventually 60 booted; then
    echo "container-test: the container did not boot (systemd-nspawn -b):" >&2
    tail -n 30 "$work/boot.log" >&2
    [ -n "$init" ] && nsenter -t "$init" -a systemctl --failed --no-pager >&2 2>/dev/null
    exit 1
fi
echo "ok: the container booted with systemd as init"

ctl_lan() { ip netns exec "$lan" "$ctl" --gateway 192.0.2.1 "$@"; }
journal() { in_gw journalctl -u linklampd -o cat --no-pager; }
# lines PATTERN: how many lines of the service's journal match the extended regex.
lines() { journal | grep -c -E "$1" || true; }
# logged COUNT PATTERN: true when the journal, which takes a moment to store a line, holds
# exactly COUNT lines matching PATTERN once it holds that many (within 5 s); else says so.
logged() {
    eventually 20 bash -c '[ "$(nsenter -t "$1" -a journalctl -u linklampd -o cat --no-pager |
                             grep -c -E "$2")" -ge "$3" ]' _ "$init" "$2" "$1" || true
    local found
    found=$(lines "$2")
    [ "$found" -eq "$1" ] || { echo "the journal has $found lines like '$2', not $1" >&2; return 1; }
}

# --- Install.
installed() {
    # rmem_max is the machine's own, not the namespace's: a file bound over it in the
    # container's mount namespace stands in, so that the value after the install shows what
    # the postinst's systemd-sysctl wrote.
    in_gw sh -c 'echo 212992 >/run/rmem_max && mount --bind /run/rmem_max /proc/sys/net/core/rmem_max'
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/libsqlite3-0.deb \
        /var/tmp/linklampd.deb >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; return 1; }
    ! grep -E -q 'not found|Could not execute' "$work/install.log" ||
        { cat "$work/install.log" >&2; return 1; }
}
check "apt-get install of the .deb, offline" installed
check "the postinst applied net.core.rmem_max = 4194304 (lowered before)" \
    bash -c '[ "$(nsenter -t "$1" -a cat /proc/sys/net/core/rmem_max)" = 4194304 ]' _ "$init"
check "the unit is enabled and active" \
    bash -c 'nsenter -t "$1" -a systemctl is-enabled -q linklampd && nsenter -t "$1" -a systemctl is-active -q linklampd' _ "$init"
# The shipped file lists no connection: one warning for the start, not one of the unit's check
# (ExecStartPre=) and another of the service.
check "the warning of a file without connections is logged once for the start" \
    logged 1 'no \[\[connection\]\] is configured'
# Ready when systemctl returns: the first status after each restart is answered.
ready_at_restart() {
    local k out
    for k in 1 2 3 4 5; do
        # (reset-failed clears the start limit, which counts restarts by hand too)
        out=$(in_gw sh -c 'systemctl reset-failed linklampd; systemctl restart linklampd &&
                           linklampctl --retries 0 status' 2>&1) || true
        [ "$out" = disconnected ] || { echo "restart $k: $out" >&2; return 1; }
    done
}
check "after systemctl restart the service answers at once (5 of 5)" ready_at_restart
# Healthy restarts by hand, as an admin or a script makes them, without reset-failed between
# them: the start limit is for a start that keeps failing, not for these.
restarts_in_a_row() {
    local k out
    for k in $(seq 10); do
        out=$(in_gw sh -c 'systemctl restart linklampd && linklampctl --retries 0 status' 2>&1) || true
        [ "$out" = disconnected ] || {
            echo "restart $k: $out" >&2
            in_gw systemctl status --no-pager -n 0 linklampd >&2
            return 1
        }
    done
}
check "ten systemctl restarts in a row pass the start limit, each answering at once" restarts_in_a_row
# A figure, not judged (memory goals live in the benchmarks): the service as the unit runs it.
pid=$(in_gw systemctl show -p MainPID --value linklampd)
echo "figure: linklampd under its unit, idle: $(in_gw sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$pid/status")"
check "the documented check passes as root on the shipped file" \
    in_gw /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --check-config

# --- The gateway's configuration: the tunnel as its connection, served on the LAN too.
in_gw install -m 644 /usr/share/doc/linklampd/examples/50-linklampd.rules /etc/polkit-1/rules.d/
write_config() { # write_config EXTRA: the configuration, with EXTRA appended
    in_gw sh -c 'cat >/etc/linklampd/linklampd.toml' <<EOF
[service]
listen = ["127.0.0.1", "192.0.2.1"]
status_clients = ["127.0.0.0/8", "192.0.2.0/24"]
control_clients = ["127.0.0.0/8", "192.0.2.0/24"]

[[connection]]
name = "Provider"
interface = "tun0"
dial = ["/usr/bin/systemctl", "start", "openvpn-client@provider.service"]
hangup = ["/usr/bin/systemctl", "stop", "openvpn-client@provider.service"]
$1
EOF
}
write_config ""
# The LAN address is not there yet when the service starts, as at a boot before the LAN's link.
starts_without_lan() {
    in_gw systemctl reset-failed linklampd
    in_gw systemctl restart linklampd || return 1
    [ "$(in_gw linklampctl status | head -n 1)" = disconnected ] &&
        logged 1 'awaiting 192\.0\.2\.1:7'
}
check "the service starts while its LAN address is missing and serves loopback" starts_without_lan

# --- linklamp-web beside it, serving the LAN too, installed while the LAN address is missing.
web_file=/etc/linklamp-web/linklamp-web.toml
web_journal() { in_gw journalctl -u linklamp-web -o cat --no-pager; }
# web_logged COUNT PATTERN: as logged, for linklamp-web's journal.
web_logged() {
    eventually 5 bash -c '[ "$(nsenter -t "$1" -a journalctl -u linklamp-web -o cat --no-pager |
                             grep -c -E "$2")" -ge "$3" ]' _ "$init" "$2" "$1" || true
    local found
    found=$(web_journal | grep -c -E "$2" || true)
    [ "$found" -eq "$1" ] || {
        echo "linklamp-web's journal has $found lines like '$2', not $1:" >&2
        web_journal | tail -n 8 >&2
        return 1
    }
}
# http_code URL [NETNS]: the HTTP status of one GET, without a retry ("000": no answer).
http_code() {
    ip netns exec "${2:-$gw}" curl -s -o /dev/null -m 5 -w '%{http_code}' "$1" || true
}
write_web_config() { # write_web_config EXTRA: the LAN's configuration, with EXTRA appended
    in_gw sh -c "cat >$web_file" <<EOF
gateway = "127.0.0.1"
listen = ["127.0.0.1:8077", "192.0.2.1:8077"]
view_clients = ["127.0.0.0/8", "192.0.2.0/24"]
control_clients = ["127.0.0.0/8", "192.0.2.0/24"]
server_names = ["localhost"]
$1
EOF
}
web_installed() {
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/linklamp-web.deb \
        >"$work/install-web.log" 2>&1 || { cat "$work/install-web.log" >&2; return 1; }
    in_gw systemctl is-active -q linklamp-web || { web_journal | tail -n 8 >&2; return 1; }
}
check "apt-get install of linklamp-web, offline; its unit is active" web_installed
check "linklamp-web's file is root:root 0640, ready for a password hash" \
    bash -c '[ "$(nsenter -t "$1" -a stat -c "%U:%G %a" "$2")" = "root:root 640" ]' _ "$init" "$web_file"
# The address is the admin's to change: the unit's description, on every line of
# "systemctl status", does not name one.
web_description() {
    local description
    description=$(in_gw systemctl show -p Description --value linklamp-web)
    echo "description: $description"
    ! grep -E -q '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+|:[0-9]+' <<<"$description"
}
check "linklamp-web's unit description names no address" web_description
# A typo: the restart fails, and the journal and the check name the file the admin edits.
web_typo() {
    in_gw sh -c "cat >$web_file" <<'EOF'
gateway = "127.0.0.1"
listen = ["127.0.0.1:8077"]
view_clientz = ["127.0.0.0/8"]
EOF
    local status=0
    timeout 60 nsenter -t "$init" -a systemctl restart linklamp-web >"$work/web-restart.out" 2>&1 ||
        status=$?
    [ "$status" -ne 0 ] || { echo "systemctl restart returned 0" >&2; return 1; }
    [ "$status" -ne 124 ] || { echo "systemctl restart did not return within 60 s" >&2; return 1; }
    status=0
    in_gw /usr/sbin/linklamp-web --config "$web_file" --check-config >"$work/web-check.out" 2>&1 ||
        status=$?
    [ "$status" -eq 1 ] && grep -q "^$web_file:3: view_clientz: unknown key" "$work/web-check.out" ||
        { echo "--check-config: exit $status:" >&2; cat "$work/web-check.out" >&2; return 1; }
    # (each retry of the unit says it again)
    in_gw systemctl stop linklamp-web
    web_logged 0 '/run/credentials' &&
        [ "$(web_journal | grep -c "^$web_file:3: view_clientz: unknown key")" -ge 1 ]
}
check "linklamp-web with a typo: systemctl restart fails, naming FILE:LINE of the admin's file" web_typo
# Type=notify: systemctl returns once it listens, so the first request is answered; the LAN
# address, missing yet, is awaited while loopback is served.
web_awaits_lan() {
    write_web_config ""
    in_gw systemctl reset-failed linklamp-web
    in_gw systemctl restart linklamp-web || { web_journal | tail -n 8 >&2; return 1; }
    local code
    code=$(http_code http://127.0.0.1:8077/healthz)
    [ "$code" = 200 ] || [ "$code" = 503 ] || { echo "loopback: HTTP $code" >&2; return 1; }
    [ "$(in_gw systemctl show -p Type --value linklamp-web)" = notify ] &&
        in_gw /usr/sbin/linklamp-web --config "$web_file" --check-config >/dev/null &&
        web_logged 1 'awaiting 192\.0\.2\.1:8077'
}
check "linklamp-web starts while its LAN address is missing, serves loopback once systemctl returns" \
    web_awaits_lan
lan_served() {
    ip -n "$gw" addr add 192.0.2.1/24 dev lan0
    eventually 20 ctl_lan -q status --timeout 0.5
    status=0
    ctl_lan status >"$work/lan-status" 2>&1 || status=$?
    [ "$status" -eq 1 ] && grep -qx disconnected "$work/lan-status" &&
        logged 1 '^serving 192\.0\.2\.1:7' || { cat "$work/lan-status" >&2; journal | tail -5 >&2; return 1; }
}
check "the LAN address added after the start is served, with one log line" lan_served
web_lan_served() {
    eventually 10 bash -c '[ "$(ip netns exec "$1" curl -s -o /dev/null -m 2 -w "%{http_code}" \
                              http://192.0.2.1:8077/healthz)" = 200 ]' _ "$lan" ||
        { echo "the LAN address: HTTP $(http_code http://192.0.2.1:8077/healthz "$lan")" >&2; return 1; }
    web_logged 1 '^serving HTTP on 192\.0\.2\.1:8077 \(the address is now'
}
check "linklamp-web serves the LAN address once it is there, with one log line" web_lan_served
# A control password's hash in a file every user can read is said; in the shipped mode it is not.
web_password() {
    local hash
    hash=$(in_gw sh -c "printf '%s\n' 'a password' | /usr/sbin/linklamp-web --hash-password") || return 1
    write_web_config "control_password_hash = \"$hash\""
    in_gw chmod 644 "$web_file"
    in_gw systemctl restart linklamp-web || return 1
    web_logged 1 "warning: $web_file: holds control_password_hash but is readable by others" ||
        return 1
    in_gw chmod 640 "$web_file"
    in_gw systemctl restart linklamp-web || return 1
    web_logged 1 "warning: $web_file: holds control_password_hash" &&
        [ "$(http_code http://192.0.2.1:8077/healthz "$lan")" = 200 ]
}
check "a password hash in a file every user can read is warned about, at 0640 not" web_password
# HTTPS as linklamp-web(8) says: a certificate for the gateway's name and LAN address from a CA
# of the test's own (made here, outside the container), the files handed over as credentials by
# a drop-in of LoadCredential= lines, named in the file. The LAN trusts the CA (and asks by the
# address, a server name of the file); plain HTTP to the port gets nothing.
web_https() {
    local ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" dropin
    # shellcheck disable=SC2086
    (cd "$work" && umask 077 &&
        openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj /CN=container-test-CA \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
        openssl req $ec -keyout web.key -out web.csr -subj /CN=gateway.lan &&
        printf '%s\n' basicConstraints=CA:FALSE extendedKeyUsage=serverAuth \
            subjectAltName=DNS:gateway.lan,IP:192.0.2.1 >web.ext &&
        openssl x509 -req -in web.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile web.ext -out web.crt) >"$work/openssl.log" 2>&1 ||
        { cat "$work/openssl.log" >&2; return 1; }
    install -m 0600 "$work/web.crt" "$root/etc/linklamp-web/linklamp-web.crt"
    install -m 0600 "$work/web.key" "$root/etc/linklamp-web/linklamp-web.key"
    dropin=$root/etc/systemd/system/linklamp-web.service.d
    mkdir -p "$dropin"
    printf '%s\n' '[Service]' \
        'LoadCredential=linklamp-web.crt:/etc/linklamp-web/linklamp-web.crt' \
        'LoadCredential=linklamp-web.key:/etc/linklamp-web/linklamp-web.key' >"$dropin/tls.conf"
    write_web_config 'tls_certificate = "linklamp-web.crt"
tls_key = "linklamp-web.key"'
    in_gw chmod 640 "$web_file"
    in_gw systemctl daemon-reload
    in_gw systemctl restart linklamp-web || { web_journal | tail -n 8 >&2; return 1; }
    local code
    code=$(ip netns exec "$lan" curl -s -o /dev/null -m 5 -w '%{http_code}' --cacert "$work/ca.crt" \
        https://192.0.2.1:8077/healthz || true)
    [ "$code" = 200 ] || { echo "HTTPS from the LAN: $code" >&2; web_journal | tail -n 8 >&2; return 1; }
    code=$(http_code http://192.0.2.1:8077/healthz "$lan")
    [ "$code" = 000 ] || { echo "plain HTTP to the TLS port: $code" >&2; return 1; }
    web_logged 1 '^serving HTTPS on 192\.0\.2\.1:8077$' || return 1
    # Back to plain HTTP for what follows.
    rm -r "$dropin"
    write_web_config ""
    in_gw chmod 640 "$web_file"
    in_gw systemctl daemon-reload
    in_gw systemctl restart linklamp-web && [ "$(http_code http://192.0.2.1:8077/healthz "$lan")" = 200 ]
}
check "linklamp-web over HTTPS with the credentials of a drop-in; plain HTTP to it gets nothing" \
    web_https

# --- Reloads.
reload_good() {
    write_config '[[connection]]
name = "Spare"
interface = "spare0"
dial = ["/bin/true"]
hangup = ["/bin/true"]'
    in_gw systemctl reload linklampd && ctl_lan list | grep -qx Spare
}
check "systemctl reload with a good file applies it" reload_good
# Each connection's line after the start and each reload says its state and how it is known.
connection_lines() {
    logged 0 "^connection '[^']*'\$" &&
        [ "$(lines "^connection 'Provider': (up|down|not looked at yet), up while interface tun0 is up and running\$")" -ge 2 ] &&
        [ "$(lines "^connection 'Spare': (up|down|not looked at yet), up while interface spare0 is up and running\$")" -ge 1 ] ||
        { journal | grep "^connection '" >&2; return 1; }
}
check "the lines of the connections after the start and a reload say state, interface and how" \
    connection_lines
reload_bad() {
    write_config '[[connection]]
name = "Spare"
interfase = "spare0"
dial = ["/bin/true"]
hangup = ["/bin/true"]'
    local status=0
    in_gw systemctl reload linklampd >"$work/reload.out" 2>&1 || status=$?
    [ "$status" -ne 0 ] || { echo "the reload succeeded" >&2; return 1; }
    in_gw systemctl is-active -q linklampd || { echo "the service is not active" >&2; return 1; }
    ctl_lan list | grep -qx Spare || { echo "the old list is not kept" >&2; return 1; }
    logged 1 'linklampd\.toml:[0-9]+: unknown key .interfase.'
}
check "systemctl reload with a bad file fails, says FILE:LINE and keeps the old one" reload_bad
# A refused reload says the running service keeps its old configuration, not that it is not
# starting; and every line under the journal is without the "linklampd:" prefix.
reload_words() {
    logged 0 'not starting' &&
        logged 1 'the configuration has [0-9]+ problems?; the running service keeps its old one' &&
        logged 1 '^the new configuration is in force' && logged 0 '^linklampd: '
}
check "the reload's lines say what happened, without the prefix the journal does not need" reload_words
reload_restart() {
    write_config ""
    in_gw sed -i 's/^listen = .*/listen = ["127.0.0.1"]/' /etc/linklampd/linklampd.toml
    local status=0
    in_gw systemctl reload linklampd >"$work/reload.out" 2>&1 || status=$?
    [ "$status" -ne 0 ] || { echo "the reload succeeded" >&2; return 1; }
    logged 1 'listen changed; it takes effect at a restart'
}
check "systemctl reload of a listen change fails, saying a restart is needed" reload_restart
write_config ""
in_gw systemctl reset-failed linklampd
in_gw systemctl restart linklampd
eventually 20 ctl_lan -q status --timeout 0.5 || true
# Configuration management adds a connection without touching the conffile.
drop_in() {
    in_gw sh -c 'cat >/etc/linklampd/linklampd.toml.d/50-spare.toml' <<'EOF'
[[connection]]
name = "Spare"
interface = "spare0"
dial = ["/bin/true"]
hangup = ["/bin/true"]
EOF
    in_gw systemctl reload linklampd && ctl_lan list | grep -qx Spare || return 1
    in_gw rm /etc/linklampd/linklampd.toml.d/50-spare.toml
    in_gw systemctl reload linklampd && ! ctl_lan list | grep -qx Spare
}
check "a connection in the drop-in directory comes and goes with systemctl reload" drop_in

# --- The real uplink, dialled from the LAN.
dial_up() {
    ctl_lan dial Provider --wait=30 >/dev/null || { tunnel_story; return 1; }
    [ "$(ctl_lan status | head -n 1)" = connected ] &&
        in_gw ping -c 1 -W 2 -I tun0 203.0.113.2 >/dev/null &&
        logged 1 "^connection 'Provider' is up, after its dial"
}
check "linklampctl dial --wait from the LAN brings the tunnel up; a ping passes it" dial_up
check "2,000,000 bytes in and 1,000,000 out through tun0 are counted live within 1 %" \
    tunnel_traffic_live
hang_up() {
    ctl_lan hangup Provider --wait=30 >/dev/null && [ "$(ctl_lan status | head -n 1)" = disconnected ] &&
        ! ip -n "$gw" link show tun0 >/dev/null 2>&1 &&
        logged 1 "^connection 'Provider' is down, after its hang-up"
}
check "linklampctl hangup --wait takes it down; tun0 is gone" hang_up
# The dial and the hang-up are kept in the unit's state directory, and read from the LAN with
# the history request.
history_kept() {
    local db=/var/lib/linklampd/history.sqlite
    [ "$(in_gw stat -c %U:%a "$(dirname "$db")")" = linklampd:700 ] && in_gw test -s "$db" &&
        ip netns exec "$lan" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"history 0 Provider\0", ("192.0.2.1", 7))
print(s.recv(2048).decode("latin-1"))' >"$work/history.txt" &&
        grep -q " Provider up down 192\.0\.2\.[0-9]*:[0-9]* hung up by " "$work/history.txt" &&
        grep -q " Provider down up 192\.0\.2\.[0-9]*:[0-9]* dialled by " "$work/history.txt" ||
        { cat "$work/history.txt" >&2; return 1; }
}
check "the dial and the hang-up are kept in /var/lib/linklampd and read with the history request" \
    history_kept
check "the hourly record holds the tunnel's bytes within 1 % after the hang-up; a restart keeps it" \
    tunnel_traffic_hourly
# What the service and the tunnel's unit said last, for a dial that went wrong.
tunnel_story() {
    journal | tail -n 12 >&2
    in_gw systemctl status --no-pager -n 12 openvpn-client@provider.service >&2 || true
    tail -n 8 "$work/provider.log" >&2
}
provider_dies() {
    ctl_lan dial Provider --wait=30 >/dev/null || { tunnel_story; return 1; }
    kill "$provider_pid"
    wait "$provider_pid" 2>/dev/null || true
    provider_pid=
    eventually 30 bash -c '[ "$("$@" status | head -n 1)" = disconnected ]' _ \
        ip netns exec "$lan" "$ctl" --gateway 192.0.2.1 &&
        sleep 2 && logged 1 "^connection 'Provider' is down, on its own"
}
check "a provider that dies is seen as disconnected, with one log line" provider_dies
start_provider

wine_lamps() {
    (cd "$here/tests/wine" &&
        "$here/scripts/netns-run.sh" --join "/run/netns/$lan" env LINKLAMP_BOOTED_GATEWAY=192.0.2.1 \
            LINKLAMP_EXE="$mingw/ui/linklamp.exe" LLDRIVER="$mingw/tests/wine/lldriver.exe" \
            TEST_GATEWAY="$native/tests/test_gateway" LINKLAMPD="$native/linklampd/linklampd" \
            /usr/bin/python3 -m pytest -p no:cacheprovider -q booted_gateway_case.py) ||
        { tunnel_story; return 1; }
}
check "linklamp.exe under Wine on the LAN: the green lamp, then the red one" wine_lamps

# --- An upgrade and a start with a bad file.
bad_upgrade() {
    local before after status=0
    before=$(in_gw systemctl show -p MainPID --value linklampd)
    in_gw sed -i 's/^interface = "tun0"/interfase = "tun0"/' /etc/linklampd/linklampd.toml
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y -q /var/tmp/linklampd.deb \
        >"$work/upgrade.log" 2>&1 || status=$?
    after=$(in_gw systemctl show -p MainPID --value linklampd)
    [ "$status" -eq 0 ] && [ "$before" = "$after" ] && in_gw systemctl is-active -q linklampd &&
        grep -q 'linklampd.toml:[0-9]*:' "$work/upgrade.log" && grep -qi 'not restarted' "$work/upgrade.log" &&
        ctl_lan list | grep -qx Provider || { cat "$work/upgrade.log" >&2; return 1; }
}
check "an upgrade with a bad conffile leaves the running service alone, and says so" bad_upgrade
# The check as the admin runs it says what a start would do.
check_words() {
    local status=0
    in_gw /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --check-config \
        >"$work/check.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] &&
        grep -E -q 'the configuration has [0-9]+ problems?; linklampd would not start with it' "$work/check.out" &&
        ! grep -q 'not starting' "$work/check.out" || { cat "$work/check.out" >&2; return 1; }
}
check "--check-config on a bad file says linklampd would not start with it" check_words
# A start that keeps failing ends failed well within a minute, the start limit stopping the
# retries.
bad_start_ends() {
    in_gw systemctl reset-failed linklampd
    local started=$SECONDS
    in_gw systemctl restart linklampd >/dev/null 2>&1 && return 1
    eventually 60 bash -c '[ "$(nsenter -t "$1" -a systemctl show -p ActiveState --value linklampd)" = failed ]' _ "$init" ||
        { echo "not failed after $((SECONDS - started)) s" >&2; return 1; }
    echo "failed after $((SECONDS - started)) s, result $(in_gw systemctl show -p Result --value linklampd)"
    # Ended by the start limit, not by a retry that gave up on its own.
    # (the whole journal first: grep -q ending early would fail the pipe under pipefail)
    in_gw journalctl -u linklampd --no-pager >"$work/unit-journal"
    grep -q 'Start request repeated too quickly' "$work/unit-journal" ||
        { tail -n 6 "$work/unit-journal" >&2; return 1; }
}
check "a start with a bad file ends failed within a minute" bad_start_ends
start_limit() {
    in_gw systemctl reset-failed linklampd
    in_gw systemctl restart linklampd >/dev/null 2>&1 && return 1
    # Failed, and it stays so: no restart after RestartSec.
    eventually 90 bash -c '[ "$(nsenter -t "$1" -a systemctl show -p ActiveState --value linklampd)" = failed ]' _ "$init" &&
        stays 7 bash -c '[ "$(nsenter -t "$1" -a systemctl show -p ActiveState --value linklampd)" = failed ]' _ "$init"
}
check "a start with a bad file ends in the failed state" start_limit
good_upgrade() {
    in_gw sed -i 's/^interfase = "tun0"/interface = "tun0"/' /etc/linklampd/linklampd.toml
    in_gw systemctl reset-failed linklampd
    in_gw systemctl start linklampd
    local before after kept
    before=$(in_gw systemctl show -p MainPID --value linklampd)
    slowly_until 10 bash -c '[ "$(ip netns exec "$1" python3 -c "$2" d)" != none ]' _ "$lan" "$tunnel_usage" ||
        { echo "no daily record before the upgrade" >&2; return 1; }
    kept=$(tunnel_daily)
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y -q /var/tmp/linklampd.deb \
        >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; return 1; }
    after=$(in_gw systemctl show -p MainPID --value linklampd)
    [ "$before" != "$after" ] && in_gw systemctl is-active -q linklampd && ctl_lan list | grep -qx Provider &&
        slowly_until 10 bash -c '[ "$(ip netns exec "$1" python3 -c "$2" d)" = "$3" ]' _ "$lan" "$tunnel_usage" "$kept" ||
        { echo "the daily record before the upgrade: $kept; after: $(tunnel_daily)" >&2; return 1; }
}
check "an upgrade with a good conffile restarts the service and keeps the history" good_upgrade

# --- Purge.
purged() {
    in_gw dpkg -L linklampd >"$work/files"
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q linklampd >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log" >&2; return 1; }
    local left=0 path
    while read -r path; do
        # The system's own folders stay; the package's own (named after it) must go.
        [ -d "$root$path" ] && [[ "$(basename "$path")" != *linklampd* ]] && continue
        if [ -e "$root$path" ] || [ -L "$root$path" ]; then
            echo "left: $path" >&2
            left=1
        fi
    done <"$work/files"
    [ ! -e "$root/etc/linklampd" ] || { echo "left: /etc/linklampd" >&2; left=1; }
    [ ! -e "$root/var/lib/linklampd" ] || { echo "left: /var/lib/linklampd" >&2; left=1; }
    ! pgrep -f /usr/sbin/linklampd --ns "$init" >/dev/null || { echo "still running" >&2; left=1; }
    in_gw getent passwd linklampd >/dev/null && [ "$left" -eq 0 ]
}
check "apt-get purge leaves nothing of the package but the user" purged

checks_done container-test
