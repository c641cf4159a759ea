#!/usr/bin/env bash
# tests/packaging/deb-tests.sh: tests of the gateway packages that scripts/release.sh built into
# dist/, linklampd and linklamp-web: lintian, their file lists, their man pages rendered by man
# without warnings, and an install and purge in a throwaway Debian root that runs the maintainer
# scripts for real. After install: the system user exists, the postinst applied the packaged
# sysctl value, the configuration is root:linklampd 0640, systemd-analyze verify accepts the
# units, --check-config passes on the installed configuration (as root, as the documented
# command is run, and as the unit's user), the drop-in directory is there and empty; a reinstall
# (the postinst's upgrade path, with a systemctl that only logs) with a typo in the conffile
# exits 0, prints the problem as FILE:LINE and "NOT restarted" and asks no stop or restart,
# and with the good file asks the try-restart; the installed binary with it answers "connect" and
# linklampctl's status on loopback inside the private network namespace, and the installed
# linklamp-web with its installed configuration (root:root 0640, which its --check-config passes)
# serves the page and the status it asked of that service. After purge nothing of either package is left but the user.
# Needs root for the throwaway root (asks sudo itself otherwise).
#
# Usage: tests/packaging/deb-tests.sh [DEB [WEB_DEB]]
#   (default: dist/linklampd_VERSION_ARCH.deb and dist/linklamp-web_VERSION_ARCH.deb)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=LINKLAMP_ROOT_CACHE "$0" "$@"
fi
version=$(sed -n 's/^project(LinkLamp VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$here/CMakeLists.txt")
deb=${1:-$here/dist/linklampd_${version}_$(dpkg --print-architecture).deb}
web_deb=${2:-$here/dist/linklamp-web_${version}_$(dpkg --print-architecture).deb}
for d in "$deb" "$web_deb"; do
    [ -f "$d" ] || { echo "deb-tests: no package $d (run scripts/release.sh)" >&2; exit 2; }
done

. "$here/tests/packaging/checks.sh"

work=$(mktemp -d /var/tmp/linklamp-deb-tests.XXXXXX)
root=$work/root
cleanup() {
    for m in "$root/proc"; do
        mountpoint -q "$m" 2>/dev/null && umount -l "$m"
    done
    if [ -n "${LINKLAMP_KEEP_TEST_ROOT:-}" ]; then
        echo "$(basename "$0"): the test root and its logs are kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# --- The package itself.
lintian_clean() {
    # No error and no warning; informational tags are shown but allowed.
    local status=0 suppress=()
    # Until the client's page is in the tree its binary has none; the file list test below
    # holds the package to what the tree has.
    [ -f "$here/linklampctl/linklampctl.1.scd" ] || suppress=(--suppress-tags no-manual-page)
    lintian --fail-on error,warning --info "${suppress[@]}" "$deb" >"$work/lintian" 2>&1 ||
        status=$?
    grep -v 'running with root privileges' "$work/lintian" || true
    return $status
}
check "lintian reports no error or warning" lintian_clean

file_list() {
    local expected=$work/expected actual=$work/actual
    # The client and its page ship once their sources are in the tree.
    local leave_out=(-e '^$')
    [ -f "$here/linklampctl/CMakeLists.txt" ] || leave_out+=(-e '/usr/bin/' -e 'linklampctl$')
    [ -f "$here/linklampctl/linklampctl.1.scd" ] || leave_out+=(-e '/man1/')
    grep -v "${leave_out[@]}" "$here/tests/packaging/linklampd.files" >"$expected"
    dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$actual"
    diff -u "$expected" "$actual"
}
check "the file list is the expected one" file_list

name_and_version() {
    [ "$(dpkg-deb -f "$deb" Package)" = linklampd ] &&
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] &&
        [ "$(basename "$deb")" = "linklampd_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ]
}
check "the package's name and version are the project's" name_and_version
# linklampctl finds port 7 through /etc/services, which a minimal Debian does not have.
check "the package depends on netbase (/etc/services)" \
    bash -c 'dpkg-deb -f "$1" Depends | tr , "\n" | grep -qx " *netbase"' _ "$deb"
# linklampd loads libsystemd.so.0 for sd_notify with dlopen, which dpkg-shlibdeps does not see;
# the program itself does not need it.
libsystemd_by_hand() {
    local contents=$work/contents-libsystemd
    dpkg-deb -f "$deb" Depends | tr , "\n" | grep -qx " *libsystemd0" &&
        dpkg-deb -x "$deb" "$contents" &&
        ! readelf -d "$contents/usr/sbin/linklampd" | grep -q 'NEEDED.*libsystemd'
}
check "the package depends on libsystemd0, which linklampd loads for sd_notify" libsystemd_by_hand

man_pages() {
    local contents=$work/contents ok=0 page warnings
    dpkg-deb -x "$deb" "$contents"
    for page in "$contents"/usr/share/man/man*/*; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        if [ -n "$warnings" ]; then
            echo "$page: $warnings" >&2
            ok=1
        fi
        # A page that renders to almost nothing is as broken as one that warns.
        [ "$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)" -ge 20 ] ||
            { echo "$page: renders to too little" >&2; ok=1; }
    done
    for page in man8/linklampd.8.gz man5/linklampd.toml.5.gz; do
        [ -f "$contents/usr/share/man/$page" ] || { echo "missing $page" >&2; ok=1; }
    done
    return $ok
}
check "the man pages render with man -l without warnings" man_pages

# --- The web package beside it.
web_lintian_clean() {
    local status=0
    lintian --fail-on error,warning --info "$web_deb" >"$work/lintian-web" 2>&1 || status=$?
    grep -v 'running with root privileges' "$work/lintian-web" || true
    return $status
}
check "lintian reports no error or warning for linklamp-web" web_lintian_clean
web_file_list() {
    dpkg-deb -c "$web_deb" | awk '{print $1, $2, $6}' >"$work/actual-web"
    diff -u "$here/tests/packaging/linklamp-web.files" "$work/actual-web"
}
check "linklamp-web's file list is the expected one" web_file_list
web_control() {
    [ "$(dpkg-deb -f "$web_deb" Package)" = linklamp-web ] &&
        [ "$(dpkg-deb -f "$web_deb" Version)" = "$version" ] &&
        dpkg-deb -f "$web_deb" Depends | grep -qE '(^|, )linklampd($|,| )'
}
check "linklamp-web has the project's version and depends on linklampd" web_control
web_man_page() {
    local contents=$work/contents-web page=usr/share/man/man8/linklamp-web.8.gz warnings
    dpkg-deb -x "$web_deb" "$contents"
    [ -f "$contents/$page" ] || { echo "missing $page" >&2; return 1; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$contents/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings" >&2; return 1; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$contents/$page" 2>/dev/null >"$work/web-man.txt"
    grep -q '^ *curl -X POST' "$work/web-man.txt" && grep -q '/api/dial$' "$work/web-man.txt"
}
check "linklamp-web's man page renders without warnings and has the curl examples" web_man_page

# --- Install and purge in a throwaway root.
tarball=$("$here/tests/packaging/make-root.sh")
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/linklampd.deb"
cp "$web_deb" "$root/tmp/linklamp-web.deb"
# What linklamp-web and linklampd need that the minimal root lacks (their libraries, and netbase
# for the port of the echo service), from Debian's packages, put in before the snapshot: none is
# their own.
web_libraries() {
    local d=$work/libraries
    mkdir -p "$d"
    (cd "$d" && apt-get download -q libmicrohttpd12 libsodium23 libsqlite3-0 netbase \
        >"$work/libraries.log" 2>&1) &&
        cp "$d"/*.deb "$root/tmp/" &&
        chroot "$root" sh -c 'dpkg -i /tmp/libmicrohttpd12_*.deb /tmp/libsodium23_*.deb /tmp/libsqlite3-0_*.deb /tmp/netbase_*.deb' \
            >>"$work/libraries.log" 2>&1 || { cat "$work/libraries.log" >&2; return 1; }
}
check "the dependencies of linklamp-web and linklampd are installed from Debian's packages" \
    web_libraries

# Every path of the root with its type and mode (and the size of files under /etc), leaving out
# what changes by itself or holds dpkg's own records.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/lib/dpkg \
        -o -path ./var/log -o -path ./var/cache -o -path ./run \) -prune -o \
        \( -path './etc/*' -type f -printf '%p %y %m %s\n' \) -o -printf '%p %y %m\n') | sort
}
snapshot >"$work/before"

in_root() { chroot "$root" "$@"; }
# The install runs in a network namespace of its own, as on a running systemd (the postinst
# applies the sysctl file then), with net.core.rmem_max lowered first, so that the value after
# it shows the postinst's work. Where the kernel does not let this namespace write the value, a
# file bound over it in a private mount namespace stands in for it: systemd-sysctl writes it
# all the same.
installed() {
    local status=0
    unshare --net --mount bash -euo pipefail -c '
        root=$1 work=$2
        mkdir -p "$root/run/systemd/system"
        value=$root/proc/sys/net/core/rmem_max
        if ! { echo 212992 >"$value"; } 2>/dev/null; then
            echo 212992 >"$work/rmem_max"
            mount --bind "$work/rmem_max" "$value"
        fi
        status=0
        chroot "$root" env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/linklampd.deb >"$work/install.log" 2>&1 || status=$?
        cat "$value" >"$work/rmem_after"
        rm -rf "$root/run/systemd"
        exit $status
    ' _ "$root" "$work" || status=$?
    [ "$status" -eq 0 ] && ! grep -q 'not found' "$work/install.log" ||
        { cat "$work/install.log" >&2; return 1; }
}
check "dpkg -i runs the maintainer scripts" installed
check "the postinst applies net.core.rmem_max = 4194304 (lowered before)" \
    grep -qx 4194304 "$work/rmem_after"
check "the configuration is root:linklampd 0640" \
    bash -c '[ "$(chroot "$1" stat -c "%U:%G %a" /etc/linklampd/linklampd.toml)" = "root:linklampd 640" ]' \
    _ "$root"

user_exists() {
    local entry
    entry=$(in_root getent passwd linklampd) || return 1
    # A system user without a home or a login shell.
    [ "$(echo "$entry" | cut -d: -f6-)" = "/nonexistent:/usr/sbin/nologin" ] &&
        [ "$(echo "$entry" | cut -d: -f3)" -lt 1000 ] && in_root getent group linklampd >/dev/null
}
check "the system user linklampd exists" user_exists
check "the unit is enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/linklampd.service"
check "systemd-analyze verify accepts the unit" \
    in_root systemd-analyze verify --man=no /lib/systemd/system/linklampd.service
check "the configuration is a conffile" \
    grep -qx /etc/linklampd/linklampd.toml "$root/var/lib/dpkg/info/linklampd.conffiles"
# As the unit's ExecStartPre does: the installed binary on the installed file, as the user.
check_config() {
    in_root setpriv --reuid=linklampd --regid=linklampd --clear-groups \
        /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --check-config \
        >"$work/check.out" 2>&1 || { cat "$work/check.out" >&2; return 1; }
    grep -q "configuration OK, 0 connections" "$work/check.out" &&
        grep -q "warning: .*no \[\[connection\]\] is configured" "$work/check.out"
}
check "--check-config passes on the installed configuration, with a warning" check_config
# The documented command, as root: it checks as the user the unit runs the service as.
check_config_root() {
    in_root /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --check-config \
        >"$work/check-root.out" 2>&1 || { cat "$work/check-root.out" >&2; return 1; }
    grep -q "configuration OK, 0 connections" "$work/check-root.out"
}
check "--check-config as root passes on the installed configuration" check_config_root
check "linklampd --version is the project's" \
    bash -c '[ "$(chroot "$1" /usr/sbin/linklampd --version)" = "$2" ] ||
             chroot "$1" /usr/sbin/linklampd --version | grep -qw "$2"' _ "$root" "$version"

check "the drop-in directory is installed, empty" \
    bash -c '[ -d "$1/etc/linklampd/linklampd.toml.d" ] && [ -z "$(ls -A "$1/etc/linklampd/linklampd.toml.d")" ]' \
    _ "$root"

# A reinstall (dpkg -i of the same package: the postinst's upgrade path) as on a running systemd,
# with a systemctl on PATH that only logs what it is asked and says every unit is enabled and
# active; the real deb-systemd-invoke calls it. In a network and mount namespace of its own, so
# that the postinst's sysctl writes a stand-in file. Sets $work/reinstall.log (all output),
# $work/systemctl.log and $work/reinstall.status.
reinstall() {
    mkdir -p "$root/tmp/fakebin"
    cat >"$root/tmp/fakebin/systemctl" <<'FAKE'
#!/bin/sh
echo "$*" >>/tmp/systemctl.log
case " $* " in *" is-enabled "*) echo enabled ;; esac
exit 0
FAKE
    chmod 755 "$root/tmp/fakebin/systemctl"
    rm -f "$root/tmp/systemctl.log"
    touch "$root/tmp/systemctl.log"
    local status=0
    unshare --net --mount bash -euo pipefail -c '
        root=$1 work=$2
        mkdir -p "$root/run/systemd/system"
        echo 212992 >"$work/rmem_max"
        mount --bind "$work/rmem_max" "$root/proc/sys/net/core/rmem_max"
        status=0
        chroot "$root" env PATH=/tmp/fakebin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/linklampd.deb >"$work/reinstall.log" 2>&1 ||
            status=$?
        rm -rf "$root/run/systemd"
        exit $status
    ' _ "$root" "$work" || status=$?
    echo "$status" >"$work/reinstall.status"
    cp "$root/tmp/systemctl.log" "$work/systemctl.log"
    rm -rf "$root/tmp/fakebin" "$root/tmp/systemctl.log"
}
config_file=/etc/linklampd/linklampd.toml
cp -p "$root$config_file" "$work/good.toml"
# A typo in the conffile: the reinstall completes (exit 0), says loudly what is wrong where and
# how to go on, and neither stops nor restarts the service (the debhelper part's "start" of an
# enabled unit changes nothing for a running one).
bad_line=$(($(wc -l <"$root$config_file") + 1))
printf '%s\n' 'stauts_clients = ["127.0.0.0/8"]' 'raet = 3' >>"$root$config_file"
reinstall
reinstall_bad_file() {
    local out=$work/reinstall.log ok=0
    [ "$(cat "$work/reinstall.status")" = 0 ] || { echo "dpkg -i: exit $(cat "$work/reinstall.status")" >&2; ok=1; }
    grep -q "^linklampd: $config_file:$bad_line: unknown key 'stauts_clients' in \[service\]" "$out" ||
        { echo "no FILE:LINE problem" >&2; ok=1; }
    # The paragraph lists every problem, not the first only.
    sed -n '/^linklampd: NOT restarted: /,/^$/p' "$out" >"$work/not-restarted"
    grep -q "^    $config_file:$bad_line: unknown key 'stauts_clients'" "$work/not-restarted" &&
        grep -q "^    $config_file:$((bad_line + 1)): unknown key 'raet'" "$work/not-restarted" ||
        { echo "no NOT-restarted paragraph with both problems" >&2; ok=1; }
    grep -q "^ *linklampd --config $config_file --check-config\$" "$out" &&
        grep -q '"configuration OK": systemctl restart linklampd$' "$out" ||
        { echo "no advice" >&2; ok=1; }
    ! grep -E -q '(^| )(restart|try-restart|stop|reload-or-restart)( |$)' "$work/systemctl.log" ||
        { echo "systemctl was asked to stop or restart:" >&2; cat "$work/systemctl.log" >&2; ok=1; }
    # The debhelper part did run (daemon-reload), so the fake stood in for the real one.
    grep -q 'daemon-reload' "$work/systemctl.log" || { echo "systemctl not called at all" >&2; ok=1; }
    [ "$ok" = 0 ] || cat "$out" >&2
    return $ok
}
check "a reinstall with a bad conffile exits 0, prints FILE:LINE and 'NOT restarted', restarts nothing" \
    reinstall_bad_file
check "the bad conffile is kept as it was" grep -q '^stauts_clients' "$root$config_file"
# The good file again: the reinstall restarts a running service (try-restart), quietly.
cp -p "$work/good.toml" "$root$config_file"
reinstall
reinstall_good_file() {
    [ "$(cat "$work/reinstall.status")" = 0 ] && grep -qx 'try-restart linklampd.service' "$work/systemctl.log" &&
        ! grep -q 'NOT restarted' "$work/reinstall.log" ||
        { cat "$work/reinstall.log" "$work/systemctl.log" >&2; return 1; }
}
check "a reinstall with a good conffile restarts the running service" reinstall_good_file
check "after the reinstalls the configuration is root:linklampd 0640" \
    bash -c '[ "$(chroot "$1" stat -c "%U:%G %a" /etc/linklampd/linklampd.toml)" = "root:linklampd 640" ]' \
    _ "$root"

# The installed binary with the installed configuration, in the private namespace (loopback
# only). It runs as root of that namespace, which --allow-root permits there.
answers_connect() {
    "$here/scripts/netns-run.sh" bash -euo pipefail -c '
        root=$1
        chroot "$root" /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --allow-root \
            2>"$root/tmp/linklampd.log" &
        service=$!
        trap "kill $service 2>/dev/null || true" EXIT
        /usr/bin/python3 - <<EOF
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
reply = None
for _ in range(60):
    s.sendto(b"connect\0", ("127.0.0.1", 7))
    try:
        reply = s.recvfrom(2048)[0]
        break
    except socket.timeout:
        time.sleep(0.1)
assert reply == b"0", "reply %r" % (reply,)
print("reply: %r" % reply)
EOF
        # And the installed client, which finds port 7 in /etc/services (netbase): without a
        # connection the gateway is disconnected (exit 1), and nothing else is said.
        status=0
        chroot "$root" /usr/bin/linklampctl status >"$root/tmp/ctl.out" 2>&1 || status=$?
        [ "$status" -eq 1 ] && [ "$(cat "$root/tmp/ctl.out")" = disconnected ] ||
            { echo "linklampctl status: exit $status:" >&2; cat "$root/tmp/ctl.out" >&2; exit 1; }
    ' _ "$root" || { cat "$root/tmp/linklampd.log" >&2; return 1; }
}
check "the installed service answers connect with '0', and linklampctl status" answers_connect

web_installed() {
    in_root env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/linklamp-web.deb >"$work/install-web.log" 2>&1 ||
        { cat "$work/install-web.log" >&2; return 1; }
}
check "dpkg -i of linklamp-web runs the maintainer scripts" web_installed
check "the linklamp-web unit is enabled" \
    test -L "$root/etc/systemd/system/multi-user.target.wants/linklamp-web.service"
check "systemd-analyze verify accepts the linklamp-web unit" \
    in_root systemd-analyze verify --man=no /lib/systemd/system/linklamp-web.service
# Its sandbox is at least as tight as linklampd's, by systemd's own measure.
exposure() {
    in_root systemd-analyze security --offline=yes "/lib/systemd/system/$1" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}
web_exposure() {
    local web_level service_level
    web_level=$(exposure linklamp-web.service)
    service_level=$(exposure linklampd.service)
    echo "exposure: linklamp-web $web_level, linklampd $service_level"
    [ -n "$web_level" ] && [ -n "$service_level" ] &&
        awk -v a="$web_level" -v b="$service_level" 'BEGIN { exit !(a <= b) }'
}
check "systemd-analyze security rates linklamp-web's unit no more exposed than linklampd's" \
    web_exposure
check "linklamp-web's configuration is a conffile" \
    grep -qx /etc/linklamp-web/linklamp-web.toml "$root/var/lib/dpkg/info/linklamp-web.conffiles"
check "linklamp-web's configuration is root:root 0640" \
    bash -c '[ "$(chroot "$1" stat -c "%U:%G %a" /etc/linklamp-web/linklamp-web.toml)" = "root:root 640" ]' \
    _ "$root"
web_check_config() {
    in_root /usr/sbin/linklamp-web --config /etc/linklamp-web/linklamp-web.toml --check-config \
        >"$work/web-check.out" 2>&1 && grep -q 'configuration OK' "$work/web-check.out" ||
        { cat "$work/web-check.out" >&2; return 1; }
}
check "linklamp-web --check-config passes on the installed configuration" web_check_config
# The installed linklamp-web on its installed file, against the installed linklampd, in the
# private namespace: the page, and the status of the service's empty list.
web_serves() {
    "$here/scripts/netns-run.sh" bash -euo pipefail -c '
        root=$1
        chroot "$root" /usr/sbin/linklampd --config /etc/linklampd/linklampd.toml --allow-root \
            2>"$root/tmp/linklampd.log" &
        service=$!
        chroot "$root" /usr/sbin/linklamp-web --config /etc/linklamp-web/linklamp-web.toml \
            2>"$root/tmp/linklamp-web.log" &
        web=$!
        trap "kill $service $web 2>/dev/null || true" EXIT
        /usr/bin/python3 - <<EOF
import json, time, urllib.request
page, status = b"", None
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        page = urllib.request.urlopen("http://127.0.0.1:8077/", timeout=1).read()
        status = json.load(urllib.request.urlopen("http://127.0.0.1:8077/api/status", timeout=1))
        if status["state"] == "disconnected":
            break
    except OSError:
        pass
    time.sleep(0.1)
assert b"app.js" in page, page[:200]
assert status["state"] == "disconnected" and status["connections"] == [], status
assert status["lamp"] == "off" and status["line"] == "Disconnected", status
print("status: %r" % status)
EOF
    ' _ "$root" || { cat "$root/tmp/linklamp-web.log" "$root/tmp/linklampd.log" >&2; return 1; }
}
check "the installed linklamp-web serves the page and the installed service's status" web_serves
web_purged() {
    in_root env DEBIAN_FRONTEND=noninteractive dpkg --purge linklamp-web >"$work/purge-web.log" 2>&1 ||
        { cat "$work/purge-web.log" >&2; return 1; }
}
check "dpkg --purge of linklamp-web runs the maintainer scripts" web_purged

purged() {
    in_root env DEBIAN_FRONTEND=noninteractive dpkg --purge linklampd >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log" >&2; return 1; }
}
check "dpkg --purge runs the maintainer scripts" purged
check "the user is kept after purge" in_root getent passwd linklampd
# Nothing else is left: the same paths as before the install, but for the user's entries.
nothing_left() {
    snapshot >"$work/after"
    diff "$work/before" "$work/after" | grep '^[<>]' |
        grep -v -E '^[<>] \./etc/(passwd|group|shadow|gshadow)-? f ' >"$work/left" || true
    [ ! -s "$work/left" ] || { echo "left after purge:" >&2; cat "$work/left" >&2; return 1; }
}
check "after purge nothing of the package is left but the user" nothing_left

checks_done deb-tests
