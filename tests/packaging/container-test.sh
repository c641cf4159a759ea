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
# polkit rule, state from interface = "tun0") and hangs it up; a provider that dies is seen as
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
    rm -rf "$work"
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
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/linklampd.deb \
        >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; return 1; }
    ! grep -E -q 'not found|Could not execute' "$work/install.log" ||
        { cat "$work/install.log" >&2; return 1; }
}
check "apt-get install of the .deb, offline" installed
check "the postinst applied net.core.rmem_max = 4194304 (lowered before)" \
    bash -c '[ "$(nsenter -t "$1" -a cat /proc/sys/net/core/rmem_max)" = 4194304 ]' _ "$init"
check "the unit is enabled and active" \
    bash -c 'nsenter -t "$1" -a systemctl is-enabled -q linklampd && nsenter -t "$1" -a systemctl is-active -q linklampd' _ "$init"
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
lan_served() {
    ip -n "$gw" addr add 192.0.2.1/24 dev lan0
    eventually 20 ctl_lan -q status --timeout 0.5
    status=0
    ctl_lan status >"$work/lan-status" 2>&1 || status=$?
    [ "$status" -eq 1 ] && grep -qx disconnected "$work/lan-status" &&
        logged 1 '^serving 192\.0\.2\.1:7' || { cat "$work/lan-status" >&2; journal | tail -5 >&2; return 1; }
}
check "the LAN address added after the start is served, with one log line" lan_served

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
hang_up() {
    ctl_lan hangup Provider --wait=30 >/dev/null && [ "$(ctl_lan status | head -n 1)" = disconnected ] &&
        ! ip -n "$gw" link show tun0 >/dev/null 2>&1 &&
        logged 1 "^connection 'Provider' is down, after its hang-up"
}
check "linklampctl hangup --wait takes it down; tun0 is gone" hang_up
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
    local before after
    before=$(in_gw systemctl show -p MainPID --value linklampd)
    in_gw env DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y -q /var/tmp/linklampd.deb \
        >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; return 1; }
    after=$(in_gw systemctl show -p MainPID --value linklampd)
    [ "$before" != "$after" ] && in_gw systemctl is-active -q linklampd && ctl_lan list | grep -qx Provider
}
check "an upgrade with a good conffile restarts the service" good_upgrade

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
    ! pgrep -f /usr/sbin/linklampd --ns "$init" >/dev/null || { echo "still running" >&2; left=1; }
    in_gw getent passwd linklampd >/dev/null && [ "$left" -eq 0 ]
}
check "apt-get purge leaves nothing of the package but the user" purged

checks_done container-test
