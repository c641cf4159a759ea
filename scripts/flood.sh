#!/usr/bin/env bash
# scripts/flood.sh: floods linklampd (configured mode, real commands) with junk datagrams from
# several loopback addresses, among them allowed ones other than the real client's, while
# strangers flood it with valid requests from several senders as fast as this machine can send
# and a legitimate client polls it every 100 ms. Checks that the client keeps its replies, the
# service neither crashes nor grows, denied sources and strangers get nothing and junk runs no
# command; and, by the service's own figures (its counters of datagrams received and of those
# the kernel dropped at its socket), that the whole flood reached it: every junk datagram from
# an allowed source came through to it (less what a full queue dropped), every other one was
# dropped by its socket filter; and every datagram it took was answered or refused for a reason
# that sends nothing (received = answered + those refusals), and every reply it counted as sent
# reached its socket. The rates and waits are printed, not judged: they measure the machine.
#
#   scripts/flood.sh            the long run: 5,000,000 junk datagrams at 80,000 a second, beside
#                               the strangers' flood (FLOOD_STRANGERS senders, default 4)
#   scripts/flood.sh --short    the CI form: 1,000,000 datagrams at the same rate (13 s), two
#                               stranger senders (fits a 2-core machine)
#   scripts/flood.sh --reload   the reload stress (CI): the short flood's figures for 30 s
#                               (FLOOD_RELOAD_SECONDS), while the configuration is reloaded every
#                               100 ms, by turns with a plain SIGHUP and with linklampd --reload
#                               PID, and by turns from two good files that differ in harmless
#                               settings (a log limit, a command's time limit); beside the polling
#                               client a second one (127.0.0.11) dials and hangs up a connection
#                               over and over, whose commands log the number of the request they
#                               run for. Checks on top of the flood's, all by counts: every
#                               poll, dial and hang-up of the two clients answered (none lost on
#                               loopback but for what the kernel dropped at a full queue; each
#                               answer waited for up to 10 s, the wait only printed); each dial
#                               and hang-up answered busy ran its command exactly once; by the
#                               service's counters, every datagram it took answered or refused
#                               with no reply; by its log, every reload done and applied
#                               (each plain SIGHUP followed by its "reloaded" line, waited for up
#                               to 10 s; each --reload answered 0; no reload refused); the
#                               service's VmRSS at the end within 256 kB of that after 3 s. How
#                               many reloads the time allowed is printed, not judged
#   scripts/flood.sh --prove-checks
#                               runs the flood (300,000 datagrams) against three wrong
#                               configurations (the denied addresses let in; the status-only
#                               address allowed to dial; the strangers let in) and shows that the
#                               checks on denied bytes, junk commands and bytes to strangers fail;
#                               then an 8 s reload stress against three wrong ones (commands that
#                               log their line twice; every second file with a typo; reloaded
#                               files with a rate limit the client is over) and two copies of
#                               linklampd with a slip built in (build/s-native/slips: the 5th
#                               plain SIGHUP is lost; the first reply after the 5th reload is
#                               never sent) and shows that the checks on commands run once,
#                               reloads applied, replies lost, reloads lost and replies the
#                               service left unanswered fail. Exit 0 when every check failed as
#                               it should, 1 when one did not
#   scripts/flood.sh --short --prove-checks
#                               the same in the CI form: 100,000 datagrams and 3 s reload
#                               stresses, four runs at a time (about 30 s)
# FLOOD_COUNT, FLOOD_RATE and FLOOD_STRANGERS (0: no strangers' flood) override the figures; FLOOD_LINKLAMPD names another linklampd binary
# to flood (for trying a change); FLOOD_BUILD another native build tree (default build/s-native,
# configured like the native preset when missing). Builds linklampd and the flood tool (target
# flood) there; runs inside scripts/netns-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

count=${FLOOD_COUNT:-5000000}
rate=${FLOOD_RATE:-80000}
strangers=${FLOOD_STRANGERS:-4}
reload_seconds=0
build=${FLOOD_BUILD:-$root/build/s-native}

# The slips that --prove-checks builds into copies of linklampd: the 5th plain SIGHUP is lost
# (the asked ones come again until answered); the first reply after the 5th reload is never sent.
# Builds the copy for slip $1 under $build/slips/$1 (once; again when the sources changed) and
# prints the path of its linklampd.
build_slip() {
    local slip=$1 src="$build/slips/$1/src" dir="$build/slips/$1/build"
    local file=linklampd/service_loop.cpp
    mkdir -p "$src"
    # The sources with their times, so that only the patched file is built again.
    tar -C "$root" --exclude=./build --exclude=./.git --exclude=./dist -cf - . | tar -C "$src" -xf -
    case "$slip" in
    reload-lost)
        sed -i 's/^        case SIGHUP: {$/&\n            static int plainHangups; \/\/ the 5th plain one is lost on purpose\n            if (info.ssi_code != SI_QUEUE \&\& ++plainHangups == 5)\n                break;/' \
            "$src/$file" ;;
    reply-dropped)
        sed -i -e 's/^Outbox outbox;$/&\nint reloadsDone; \/\/ the first reply after the 5th is dropped on purpose/' \
            -e 's/^    udpEndpointSendBatch(outbox.fd, outbox.replies, outbox.count);$/    static bool dropped;\n    if (!dropped \&\& reloadsDone >= 5) {\n        dropped = true;\n        if (--outbox.count == 0)\n            return;\n    }\n&/' \
            -e 's/^            ReloadOutcome outcome = reloadConfiguration(now);$/&\n            reloadsDone++;/' \
            "$src/$file" ;;
    esac
    if ! grep -q "on purpose" "$src/$file"; then
        echo "flood: the slip '$slip' no longer applies to $file" >&2
        exit 2
    fi
    [ -f "$dir/build.ninja" ] ||
        cmake --preset native -S "$src" -B "$dir" -DLINKLAMP_TESTS=OFF >/dev/null
    build_targets "$dir" linklampd
    echo "$dir/linklampd/linklampd"
}

# Runs the flood against wrong configuration or slip $1 and says whether the check meant for it
# failed (exit 0) or not (exit 1). $2: 1 for the CI form.
prove_check() {
    local wrong=$1 short=$2 log expected binary=${FLOOD_LINKLAMPD:-}
    local flood_count=300000 reload_seconds=8
    [ "$short" = 1 ] && flood_count=100000 reload_seconds=3
    case "$wrong" in
    reload-lost | reply-dropped) binary="$build/slips/$wrong/build/linklampd/linklampd" ;;
    esac
    case "$wrong" in
    reload-* | reply-*)
        log=$(FLOOD_RELOAD_SECONDS=$reload_seconds FLOOD_COUNT='' FLOOD_MISCONFIG=$wrong \
            FLOOD_LINKLAMPD=$binary FLOOD_BUILT=1 "$0" --reload 2>&1 || true) ;;
    *)
        log=$(FLOOD_COUNT=${FLOOD_COUNT:-$flood_count} FLOOD_MISCONFIG=$wrong FLOOD_BUILT=1 \
            "$0" 2>&1 || true) ;;
    esac
    case "$wrong" in
    open-status) expected="bytes went to denied sources" ;;
    open-control) expected="junk ran" ;;
    open-strangers) expected="bytes went to strangers" ;;
    reload-twice) expected="ran twice" ;;
    reload-typo) expected="reloads not applied" ;;
    reload-limit) expected="client got" ;;
    reload-lost) expected="reloads not applied: .* 1 of [0-9]* plain SIGHUP never seen applied" ;;
    reply-dropped) expected="the service left 1 of [0-9]* datagrams unanswered" ;;
    esac
    if grep -q "^flood: FAIL.*$expected" <<<"$log"; then
        echo "flood: wrong configuration '$wrong' CAUGHT: $(grep "^flood: FAIL" <<<"$log")"
        return 0
    fi
    echo "flood: wrong configuration '$wrong' NOT caught:"
    grep "^flood: \(PASS\|FAIL\)" <<<"$log" || tail -5 <<<"$log"
    return 1
}

# Builds linklampd and the flood tool, and the copies with slips for --prove-checks; not in the
# runs of a --prove-checks (FLOOD_BUILT=1), which are built for.
build_all() {
    [ "${FLOOD_BUILT:-}" = 1 ] && return
    configure_like native "$build"
    build_targets "$build" linklampd flood
    if [ "${1:-}" = slips ]; then
        build_slip reload-lost >/dev/null
        build_slip reply-dropped >/dev/null
    fi
}

if [ "${1:-}" = "--short" ] && [ "${2:-}" = "--prove-checks" ]; then
    # Four at a time, the longest first (a reload stress whose dialer waits out lost answers):
    # each run has a namespace, addresses and scratch folder of its own. Told in the usual order.
    build_all slips
    status=0 running=0 proofs=$(mktemp -d /tmp/linklamp-flood-prove.XXXXXX)
    for wrong in reload-limit reload-lost reload-typo reply-dropped reload-twice open-strangers \
        open-status open-control; do
        if [ "$running" -ge 4 ]; then
            wait -n || true
            running=$((running - 1))
        fi
        {
            code=0
            prove_check "$wrong" 1 >"$proofs/$wrong" || code=$?
            echo "$code" >"$proofs/$wrong.code"
        } &
        running=$((running + 1))
    done
    wait
    for wrong in open-status open-control open-strangers reload-twice reload-typo reload-limit \
        reload-lost reply-dropped; do
        cat "$proofs/$wrong"
        [ "$(cat "$proofs/$wrong.code" 2>/dev/null)" = 0 ] || status=1
    done
    rm -rf "$proofs"
    exit "$status"
elif [ "${1:-}" = "--short" ]; then
    count=${FLOOD_COUNT:-1000000}
    strangers=${FLOOD_STRANGERS:-2}
elif [ "${1:-}" = "--reload" ]; then
    reload_seconds=${FLOOD_RELOAD_SECONDS:-30}
    count=${FLOOD_COUNT:-$((reload_seconds * rate))}
    strangers=${FLOOD_STRANGERS:-2}
elif [ "${1:-}" = "--prove-checks" ]; then
    build_all slips
    status=0
    for wrong in open-status open-control open-strangers reload-twice reload-typo reload-limit \
        reload-lost reply-dropped; do
        prove_check "$wrong" 0 || status=1
    done
    exit "$status"
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--short | --reload | --prove-checks | --short --prove-checks]" >&2
    exit 2
fi

build_all
linklampd=${FLOOD_LINKLAMPD:-$build/linklampd/linklampd}
tool="$build/tests/flood/flood"

exec scripts/netns-run.sh bash -euo pipefail -c '
linklampd=$1 tool=$2 count=$3 rate=$4 misconfig=$5 strangers=$6 reload_seconds=$7
. scripts/lib.sh # wait_for, lines_more, counters_logged
work=$(mktemp -d /tmp/linklamp-flood.XXXXXX)
service="" reloader=""
stop() {
    [ -n "$reloader" ] && kill "$reloader" 2>/dev/null
    [ -n "$service" ] && kill "$service" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT

# Who is who on loopback: the service on .2; the client on .10 (and, in the reload stress, the
# dialer on .11); junk that may dial from .20, junk that gets the status only from .21, and junk
# that gets nothing from .30 to .32; the strangers flood from .40 to .43.
commands="$work/commands.log"
: >"$commands"
# The reload stress: its connection, whose commands log the number of the request they run
# for (the dialer writes it to $work/sequence before each request), and whose check tells
# the state its dial and hang-up leave behind.
reload_commands="$work/reload-commands.log"
: >"$reload_commands"
dialer=""
[ "$reload_seconds" -gt 0 ] && dialer="127.0.0.11"
# Writes configuration file $1 in variant $2 (0 or 1): the reload stress switches between the
# two, which differ in harmless settings only (unless a wrong configuration is asked for). $3:
# "start" for the file the service starts with.
write_config() {
    local file=$1 variant=$2 twice="" wrong="" limit="rate = 50
burst = 100"
    [ "$misconfig" = reload-twice ] && twice="; echo \$1 \$n >> $reload_commands"
    [ "$variant" = 1 ] && [ "$misconfig" = reload-typo ] && wrong="log_lines_per_windo = 20"
    # Both reloaded files: with the good limit in every second one, its bucket would fill up
    # again in between.
    [ "${3:-}" != start ] && [ "$misconfig" = reload-limit ] && limit="rate = 2
burst = 2"
    cat >"$file" <<EOF
[service]
listen = ["127.0.0.2"]
status_clients = ["127.0.0.10", "127.0.0.20/31"${dialer:+, \"$dialer\"}$( [ "$misconfig" = open-status ] && echo ", \"127.0.0.30\"")$( [ "$misconfig" = open-strangers ] && echo ", \"127.0.0.40/30\"")]
control_clients = ["127.0.0.10", "127.0.0.20"${dialer:+, \"$dialer\"}$( [ "$misconfig" = open-control ] && echo ", \"127.0.0.21\"")]
# The client polls every 100 ms here, ten times its real pace.
$limit
log_lines_per_window = $((20 + variant))
$wrong

[[connection]]
name = "ISP"
interface = "lo"
dial = ["/bin/sh", "-c", "echo dial ISP >> $commands"]
hangup = ["/bin/sh", "-c", "echo hangup ISP >> $commands"]

[[connection]]
name = "Backup Modem"
interface = "llflood0"
dial = ["/bin/sh", "-c", "echo dial Backup Modem >> $commands"]
hangup = ["/bin/sh", "-c", "echo hangup Backup Modem >> $commands"]
EOF
    [ -z "$dialer" ] || cat >>"$file" <<EOF

[[connection]]
name = "Reload"
check = ["/bin/sh", "-c", "test -e $work/reload-up"]
dial = ["/bin/sh", "-c", "read n < $work/sequence; echo \$1 \$n >> $reload_commands$twice; touch $work/reload-up", "-", "dial"]
hangup = ["/bin/sh", "-c", "read n < $work/sequence; echo \$1 \$n >> $reload_commands$twice; rm $work/reload-up", "-", "hangup"]
command_timeout = $((10 + variant))
settle_time = 5
EOF
}
write_config "$work/flood.toml" 0 start
write_config "$work/flood-0.toml" 0
write_config "$work/flood-1.toml" 1
echo 0 >"$work/sequence"

"$linklampd" --config "$work/flood.toml" --allow-root 2>"$work/service.log" &
service=$!
wait_for 30 lines_more "$work/service.log" ready 0 || true
if ! grep -q "ready" "$work/service.log"; then
    echo "flood: FAIL: linklampd did not start:"
    cat "$work/service.log"
    exit 1
fi
rss() { awk "/^VmRSS/ {print \$2}" "/proc/$service/status"; }
rss_start=$(rss)
# Datagrams the kernel dropped because a receive queue was full (all sockets of the namespace),
# and those dropped at the socket of the service (127.0.0.2:7 in /proc/net/udp).
rcvbuf_errors() { awk "/^Udp: [0-9]/ {print \$6}" /proc/net/snmp; }
service_drops() { awk "\$2 == \"0200007F:0007\" {print \$13}" /proc/net/udp; }
# Datagrams the loopback device dropped before any socket (a full backlog; machine-wide).
backlog_drops() {
    local n=0 _ dropped _rest
    while read -r _ dropped _rest; do n=$((n + 0x$dropped)); done </proc/net/softnet_stat
    echo "$n"
}
errors_start=$(rcvbuf_errors)
drops_start=$(service_drops)
backlog_start=$(backlog_drops)
# The service'"'"'s CPU time (user + system) in clock ticks.
cpu_ticks() { awk "{print \$14 + \$15}" "/proc/$service/stat"; }
cpu_start=$(cpu_ticks)
wall_start=$(date +%s.%N)
stranger_args=()
[ "$strangers" -gt 0 ] && stranger_args=(127.0.0.40,127.0.0.41,127.0.0.42,127.0.0.43 "$strangers")
[ -n "$dialer" ] && stranger_args=(127.0.0.40,127.0.0.41,127.0.0.42,127.0.0.43 "$strangers" \
    "$dialer" Reload "$work/sequence")

# The reload stress: a reload every 100 ms for reload_seconds, by turns from flood-0.toml and
# flood-1.toml (each put in place whole, by a rename), and, every second pair, with a plain
# SIGHUP, after which it waits for the service'"'"'s next outcome line, "reloaded" or "refused" (up
# to 10 s, far more than a loaded machine takes: a SIGHUP sent before it would merge with this
# one), or with
# linklampd --reload PID, which waits for the outcome. Writes the figures to $work/reloads:
# reloads, plain ones, plain ones never seen applied, asked ones, asked ones not answered with 0
# (their exit codes in reload-codes), the longest wait for a reload in microseconds, and the
# VmRSS after 3 s (half the time in a run of less than 6 s).
outcomes() { grep -c "reloaded the configuration\|reload refused: [0-9]* problem" "$work/service.log" || true; }
early_ms=$((reload_seconds >= 6 ? 3000 : reload_seconds * 500))
reload_loop() {
    local early=$((early_ms * 1000)) n=0 plain=0 unseen=0 asked=0 failed=0 longest=0 rss_early="" start now next wait code seen
    start=${EPOCHREALTIME//[.,]/}
    next=$start
    # Until the time is up, and then on until the last file put in place is flood-0.toml, the
    # one the service started with (a wrong flood-1.toml stays no longer than the stress).
    while now=${EPOCHREALTIME//[.,]/}
        [ $((now - start)) -lt $((reload_seconds * 1000000)) ] || [ $((n % 2)) = 0 ]; do
        [ -z "$rss_early" ] && [ $((now - start)) -ge "$early" ] && rss_early=$(rss)
        cp "$work/flood-$((n % 2)).toml" "$work/next.toml"
        mv "$work/next.toml" "$work/flood.toml"
        if [ $((n / 2 % 2)) = 0 ]; then
            # Counted before the signal: an asked reload may have logged more than one.
            seen=$(outcomes)
            kill -HUP "$service"
            plain=$((plain + 1))
            until [ "$(outcomes)" -gt "$seen" ]; do
                [ $((${EPOCHREALTIME//[.,]/} - now)) -lt 10000000 ] || { unseen=$((unseen + 1)); break; }
                sleep 0.002
            done
        else
            code=0
            "$linklampd" --reload "$service" >/dev/null 2>>"$work/reload-errors" || code=$?
            asked=$((asked + 1))
            [ "$code" = 0 ] || { failed=$((failed + 1)); echo "$code" >>"$work/reload-codes"; }
        fi
        wait=$((${EPOCHREALTIME//[.,]/} - now))
        [ "$wait" -le "$longest" ] || longest=$wait
        n=$((n + 1))
        next=$((next + 100000))
        wait=$((next - ${EPOCHREALTIME//[.,]/}))
        [ "$wait" -gt 0 ] && sleep "$(printf "0.%06d" "$wait")"
    done
    # A run held up past the early point (by a reload never seen) takes it now.
    [ -n "$rss_early" ] || rss_early=$(rss)
    echo "$n $plain $unseen $asked $failed $longest ${rss_early:-0}" >"$work/reloads"
}
if [ -n "$dialer" ]; then
    reload_loop &
    reloader=$!
fi

"$tool" 127.0.0.2 127.0.0.10 "$count" "$rate" 127.0.0.20 127.0.0.21 \
    127.0.0.30,127.0.0.31,127.0.0.32 "${stranger_args[@]}" >"$work/figures" || {
    echo "flood: FAIL: the flood tool failed"
    exit 1
}
if [ -n "$reloader" ]; then
    wait "$reloader" || true
    reloader=""
fi
cat "$work/figures"
figure() { awk -v k="flood: $1" "index(\$0, k \" \") == 1 {print \$3}" "$work/figures"; }

cpu_end=$(cpu_ticks)
wall_end=$(date +%s.%N)
cpu_percent=$(awk -v c=$((cpu_end - cpu_start)) -v t="$(getconf CLK_TCK)" -v a="$wall_start" \
    -v b="$wall_end" "BEGIN {printf \"%.0f\", 100 * c / t / (b - a)}")
service_dropped=$(( $(service_drops) - drops_start ))
overflow=$(( $(rcvbuf_errors) - errors_start ))
backlog=$(( $(backlog_drops) - backlog_start ))
alive=1
kill -0 "$service" 2>/dev/null || alive=0
rss_end=$( [ "$alive" = 1 ] && rss || echo 0)
junk_commands=$(wc -l <"$commands")

# The positive control: one real dial from the client, which may dial, must run exactly one
# command, so the count above is not zero only because nothing could be counted.
python3 -c "
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"127.0.0.10\", 0))
s.settimeout(10)
s.sendto(b\"dial Backup\\xa0Modem\\0\", (\"127.0.0.2\", 7))
print(\"flood: control_reply\", s.recv(2000)[:1].decode())
" | tee "$work/control"
wait_for 20 lines_more "$commands" "" "$junk_commands" || true
control_commands=$(( $(wc -l <"$commands") - junk_commands ))

[ "$alive" = 1 ] && { counters_logged "$service" "$work/service.log" || true; }
counters=$(grep "counters:" "$work/service.log" | tail -1 | sed "s/^.*counters: //")
# The service'"'"'s own figures: datagrams its loop received, and those the kernel dropped at its
# socket (its filter and a full queue).
received=$(sed -n "s/^received \([0-9]*\),.*/\1/p" <<<"$counters")
kernel_dropped=$(sed -n "s/.*dropped by the kernel: \([0-9]*\)$/\1/p" <<<"$counters")
# Its replies sent, and the datagrams it took and refused for a reason that sends nothing (the
# refusals of request_decision.h that say "no reply"): what it took and did neither to was a
# reply it lost.
answered=$(sed -n "s/^received [0-9]*, answered \([0-9]*\) .*/\1/p" <<<"$counters")
silent=0
while read -r item; do
    case "${item% *}" in
    "not allowed" | "source port below 1024" | "rate limited" | malformed | \
        "sent to a broadcast address" | "over its reply share" | "over the reply budget" | \
        "wrong link" | "hosts not allowed") silent=$((silent + ${item##* })) ;;
    esac
done < <(sed -n "s/.*; refused: \(.*\); dropped by the kernel.*/\1/p" <<<"$counters" |
    sed "s/ ([^)]*)//g; s/, /\n/g")
code=0
if [ "$alive" = 1 ]; then
    kill -TERM "$service"
    wait "$service" || code=$?
    service=""
else
    wait "$service" || code=$?
    service=""
fi

sent=$(figure client_sent) replies=$(figure client_replies) junk=$(figure junk_sent)
allowed=$(figure junk_sent_allowed) stranger_sent=$(figure stranger_sent)
# What the loop must have received: the junk from allowed sources, the client'"'"'s polls, the
# dialer'"'"'s requests and the one real dial; what the filter must have dropped: the junk from denied sources and the
# strangers'"'"' requests.
dialer_sent=$(figure dialer_sent)
to_loop=$((allowed + sent + 1 + ${dialer_sent:-0}))
to_filter=$((junk - allowed + ${stranger_sent:-0}))
junk_rate=$(figure rate) denied=$(figure denied_bytes)
percent=$(awk -v r="$replies" -v s="$sent" "BEGIN {printf \"%.3f\", s ? 100 * r / s : 0}")
# Every datagram that came back to a socket of ours, against the replies the service counted.
control_replies=$(grep -c "^flood: control_reply" "$work/control" || true)
arrived=$(( replies + $(figure client_bad_replies) + ${dialer_sent:+$(figure dialer_replies) + $(figure dialer_late) +} \
    $(figure allowed_junk_replies) + $(figure denied_datagrams) + $(figure stranger_datagrams) + control_replies ))
growth=$(( rss_end - rss_start ))
echo "flood: figures:"
echo "  junk datagrams     $junk at $junk_rate/s ($(figure payload_kinds) kinds, from 127.0.0.20, .21, .30, .31, .32)"
echo "  legitimate client  $replies of $sent replies ($percent %), longest wait $(figure client_max_latency_ms) ms (not judged)"
echo "  service            alive $alive, exit code $code; VmRSS $rss_start -> $rss_end kB ($growth)"
echo "  strangers          $(figure stranger_sent) valid requests at $(figure stranger_rate)/s from $strangers senders (127.0.0.40 to .43): $(figure stranger_bytes) bytes back"
echo "  service CPU        ${cpu_percent} % of one core over the flood"
echo "  dropped by kernel  $service_dropped at the service socket (its filter and a full queue); $overflow of them (or of other sockets) for a full receive queue"
echo "  denied sources     $denied bytes received ($(figure denied_datagrams) datagrams)"
echo "  junk commands      $junk_commands lines (the one real dial afterwards: $control_commands)"
echo "  service counters   $counters"
echo "  reached the service received ${received:-?} of $to_loop meant for its loop; dropped at its socket ${kernel_dropped:-?} (meant for its filter: $to_filter); $backlog dropped by the loopback backlog (machine-wide)"
echo "  answered           ${answered:-?} by the service'"'"'s count, $silent refused with no reply, $(( ${received:-0} - ${answered:-0} - silent )) neither; $arrived replies arrived at our sockets"

failures=""
[ "$junk" -ge "$count" ] || failures="$failures; only $junk junk datagrams sent"
if [ -z "$received" ] || [ -z "$kernel_dropped" ]; then
    failures="$failures; no counters of the service to prove the flood by"
else
    # Everything sent is in the service'"'"'s figures, less what the loopback backlog dropped.
    [ $((received + kernel_dropped)) -le $((to_loop + to_filter)) ] &&
        [ $((received + kernel_dropped + backlog)) -ge $((to_loop + to_filter)) ] ||
        failures="$failures; the flood did not reach the service: received $received + dropped $kernel_dropped of $((to_loop + to_filter)) sent"
    # Nothing but the allowed sources passed the filter; all of them did, less a full queue.
    [ "$received" -le "$to_loop" ] ||
        failures="$failures; the filter let $((received - to_loop)) datagrams of denied sources or strangers through"
    [ $((received + overflow + backlog)) -ge "$to_loop" ] ||
        failures="$failures; only $received of $to_loop datagrams from allowed sources reached the service"
fi
if [ -z "$received" ] || [ -z "$answered" ]; then
    failures="$failures; no counters of the service to judge its replies by"
else
    # By the service'"'"'s own counters: each datagram it took was answered or refused with no reply.
    [ "$received" = $((answered + silent)) ] ||
        failures="$failures; the service left $((received - answered - silent)) of $received datagrams unanswered (answered $answered, refused with no reply $silent)"
    # Each reply it counted reached a socket of ours, less what a full receive queue dropped.
    [ "$arrived" -le "$answered" ] && [ "$answered" -le $((arrived + overflow)) ] ||
        failures="$failures; the service counted $answered replies sent, $arrived arrived ($overflow dropped for full receive queues)"
fi
# Under the plain flood one reply in a thousand may go; during the reloads none may, but for
# requests the kernel dropped at a full receive queue before the service saw them.
if [ -n "$dialer" ]; then
    [ "$sent" -gt 0 ] && [ $((sent - replies)) -le $((overflow + backlog)) ]
else
    awk -v r="$replies" -v s="$sent" "BEGIN {exit !(s > 0 && r * 1000 >= s * 999)}"
fi || failures="$failures; client got $replies of $sent replies"
[ "$alive" = 1 ] || failures="$failures; the service died"
[ "$code" = 0 ] || failures="$failures; the service exited with $code"
[ "$growth" -le 1024 ] || failures="$failures; VmRSS grew by $growth kB"
[ "$denied" = 0 ] || failures="$failures; $denied bytes went to denied sources"
if [ "$strangers" -gt 0 ]; then
    [ "$(figure stranger_bytes)" = 0 ] || failures="$failures; $(figure stranger_bytes) bytes went to strangers"
    [ "${stranger_sent:-0}" -gt 0 ] || failures="$failures; the strangers sent nothing"
fi
[ "$junk_commands" = 0 ] || failures="$failures; junk ran $junk_commands commands"
[ "$control_commands" = 1 ] || failures="$failures; the real dial ran $control_commands commands"
if [ -n "$dialer" ]; then
    # The reload stress: nothing lost, every command once, every reload applied, memory flat.
    read -r reloads plain unseen asked asked_failed longest rss_early <"$work/reloads" || reloads=0
    reloaded=$(grep -c "reloaded the configuration" "$work/service.log" || true)
    refused=$(grep -c "reload refused: .* problem" "$work/service.log" || true)
    # The service'"'"'s reloads, by its log: each it did, each applied, each refused. A file takes
    # every line (the service drops lines only for a full stream, and then says so).
    reloading=$(grep -c "SIGHUP: reloading" "$work/service.log" || true)
    ! grep -q "log lines were dropped" "$work/service.log" ||
        failures="$failures; the service dropped log lines: $(grep -m1 "log lines were dropped" "$work/service.log")"
    dials=$(figure dialer_dials) hangups=$(figure dialer_hangups)
    ran=$(wc -l <"$reload_commands")
    ran_twice=$(awk "{print \$2}" "$reload_commands" | sort -n | uniq -d | wc -l)
    wrong_numbers=$(awk -v last="$(figure dialer_requests)" "\$2 < 1 || \$2 > last" "$reload_commands" | wc -l)
    flat=$((rss_end - rss_early))
    echo "  reloads            $reloads in ${reload_seconds} s ($plain plain SIGHUP: $unseen never seen applied; $asked linklampd --reload: $asked_failed not answered 0$( [ -s "$work/reload-codes" ] && echo " (exit codes: $(sort "$work/reload-codes" | uniq -c | awk "{printf \"%s%s %s times\", s, \$2, \$1; s = \", \"}"))")); the service did $reloading ($((reloading - reloads)) more for asks sent again), applied $reloaded, refused $refused; longest wait for one $((longest / 1000)) ms (not judged)"
    echo "  dialer             $(figure dialer_replies) of $dialer_sent requests answered ($(figure dialer_lost) lost, $(figure dialer_late) late, longest wait $(figure dialer_max_wait_ms) ms); $dials dials and $hangups hang-ups answered busy of $(figure dialer_requests) asked, $(figure dialer_refused) refused, $(figure dialer_stuck) never settled"
    echo "  reload commands    $ran lines ($ran_twice numbers twice, $wrong_numbers numbers never asked for)"
    echo "  memory             VmRSS $rss_early kB after $early_ms ms -> $rss_end kB at the end ($flat)"
    [ $((sent - replies + dialer_sent - $(figure dialer_replies))) -le $((overflow + backlog)) ] ||
        failures="$failures; the dialer lost $(figure dialer_lost) replies"
    [ "$(figure dialer_refused)" = 0 ] && [ "$(figure dialer_stuck)" = 0 ] ||
        failures="$failures; the dialer had $(figure dialer_refused) requests refused and $(figure dialer_stuck) never settled"
    [ "$dials" -ge 1 ] && [ "$hangups" -ge 1 ] || failures="$failures; only $dials dials and $hangups hang-ups"
    [ "$ran_twice" = 0 ] || failures="$failures; a command ran twice for $ran_twice requests"
    [ "$ran" = "$((dials + hangups))" ] && [ "$wrong_numbers" = 0 ] ||
        failures="$failures; $ran commands ran for $((dials + hangups)) dials and hang-ups"
    [ "$plain" -ge 1 ] && [ "$asked" -ge 1 ] || failures="$failures; only $plain plain reloads and $asked asked ones"
    # Each reload asked for done and applied, by the service'"'"'s log; an ask sent again (after
    # 500 ms without an answer) may add one.
    [ "$reloaded" -ge "$reloads" ] && [ "$reloading" = $((reloaded + refused)) ] && [ "$refused" = 0 ] &&
        [ "$unseen" = 0 ] && [ "$asked_failed" = 0 ] ||
        failures="$failures; reloads not applied: the service applied $reloaded of $reloads (did $reloading, refused $refused), $unseen of $plain plain SIGHUP never seen applied, $asked_failed of $asked --reload not answered 0"
    [ "$rss_early" -gt 0 ] && [ "$flat" -le 256 ] ||
        failures="$failures; VmRSS grew from $rss_early kB after $early_ms ms to $rss_end kB"
fi
if [ -n "$failures" ]; then
    echo "flood: FAIL${failures}"
    echo "flood: service log (last lines):"
    tail -15 "$work/service.log"
    exit 1
fi
echo "flood: PASS: $junk junk datagrams at $junk_rate/s and $(figure stranger_sent) from strangers at $(figure stranger_rate)/s, all in the service'"'"'s figures ($received received, $kernel_dropped dropped at its socket); client $replies/$sent replies ($percent %); 0 bytes to denied sources; 0 junk commands; VmRSS $rss_start -> $rss_end kB$( [ -n "$dialer" ] && echo "; $reloads reloads in $reload_seconds s, each applied; $dials dials and $hangups hang-ups, each command once; VmRSS $rss_early kB after $early_ms ms -> $rss_end kB")"
' _ "$linklampd" "$tool" "$count" "$rate" "${FLOOD_MISCONFIG:-}" "$strangers" "$reload_seconds"
