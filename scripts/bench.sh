#!/usr/bin/env bash
# scripts/bench.sh: builds what the benchmarks need and prints their figures: the size and
# imports of linklamp.exe, its reaction times and idle cost under Wine, the gateway
# service's throughput and memory (also as the package builds it and the unit runs it), the
# start-to-end time of linklampctl status, and linklamp-web's load time, change-to-screen time,
# memory and idle CPU. Nothing here
# passes or fails on a figure: the script exits 0 unless a benchmark could not be run.
#
# Everything that sends a datagram runs inside scripts/netns-run.sh, with a private Wine prefix
# (build/b-mingw/wineprefix-bench) whose wineserver is started inside that namespace.
#
# Settings (environment):
#   BENCH_PRESSES=60        Dial/Hangup presses, each also timing one reply
#   BENCH_RESTARTS=20       OK presses (poller restarts)
#   BENCH_POLL_GAP_US=250   gap between two reads of a control while waiting for it to change
#   BENCH_IDLE_SECONDS=60   length of the idle window
#   BENCH_LOAD_SECONDS=3    length of one throughput round
#   BENCH_LOAD_ROUNDS=5     rounds, echo loop, service and batched echo loop in turn; the
#                           medians are compared
#   BENCH_LOAD_SOCKETS=4    client sockets (threads) of the load generator, each its own source
#   BENCH_LOAD_WINDOW=32    queries each client keeps in flight
#   BENCH_CTL_ROUNDS=200    linklampctl status runs, each beside one run of the bare round trip
#   BENCH_WEB_ROUNDS=20     page loads and changes timed for linklamp-web
#   BENCH_WEB_IDLE_SECONDS=60  linklamp-web's idle window with 10 open pages
#   BENCH_MEMORY_ROUNDS=5   starts of linklampd per memory figure (the median is shown)
#   BENCH_HISTORY_SECONDS=20  length of each history run (status polled at 20/s; writes counted)
#   BENCH_HISTORY_BEFORE=""   another linklampd build whose status delay under slow syncs is
#                           shown beside this one's (e.g. one built before a change)
#   BENCH_SKIP=""           any of: size reaction idle service memory history ctl web (space
#                           separated)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh
native="$root/build/b-native"
package="$root/build/b-deb"
mingw="$root/build/b-mingw"
out="$root/build/bench"

: "${BENCH_PRESSES:=60}" "${BENCH_RESTARTS:=20}" "${BENCH_POLL_GAP_US:=250}"
: "${BENCH_IDLE_SECONDS:=60}" "${BENCH_LOAD_SECONDS:=3}" "${BENCH_LOAD_ROUNDS:=5}"
: "${BENCH_LOAD_SOCKETS:=4}" "${BENCH_LOAD_WINDOW:=32}" "${BENCH_SKIP:=}" "${BENCH_CTL_ROUNDS:=200}"
: "${BENCH_WEB_ROUNDS:=20}" "${BENCH_WEB_IDLE_SECONDS:=60}" "${BENCH_MEMORY_ROUNDS:=5}"
: "${BENCH_HISTORY_SECONDS:=20}" "${BENCH_HISTORY_BEFORE:=}"
export BENCH_PRESSES BENCH_RESTARTS BENCH_POLL_GAP_US BENCH_IDLE_SECONDS BENCH_LOAD_SECONDS \
    BENCH_LOAD_ROUNDS BENCH_LOAD_SOCKETS BENCH_LOAD_WINDOW BENCH_SKIP BENCH_CTL_ROUNDS \
    BENCH_WEB_ROUNDS BENCH_WEB_IDLE_SECONDS BENCH_MEMORY_ROUNDS BENCH_HISTORY_SECONDS \
    BENCH_HISTORY_BEFORE

skipped() { [[ " $BENCH_SKIP " == *" $1 "* ]]; }

# ---- inside the private namespace: everything that sends a datagram ----
if [ "${1:-}" = "--inside" ]; then
    [ "${LINKLAMP_NETNS:-}" = ready ] || { echo "bench: --inside only via netns-run.sh" >&2; exit 1; }
    status=0
    pids=()
    cleanup() {
        wineserver -k 2>/dev/null || true
        for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
        xvfb_stop
        wait 2>/dev/null || true
    }
    trap cleanup EXIT

    if ! skipped reaction || ! skipped idle; then
        # A server for this prefix, if one was left anywhere, is stopped; the one used here is
        # started here, so that every socket Wine opens is in this namespace.
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        xvfb_start 1024x768x24
        # A server for a new prefix needs its directory (wineboot fills it below).
        mkdir -p "$WINEPREFIX"
        wineserver -p5
        if [ ! -f "$WINEPREFIX/.bench-ready" ]; then
            echo "(creating the Wine prefix $WINEPREFIX)"
            wine_prefix_desktop 800x600
            wineserver -w
            wineserver -p5
            touch "$WINEPREFIX/.bench-ready"
        fi
    fi

    if ! skipped reaction; then
        echo
        echo "== 2. Reaction under Wine"
        # The bench plays the gateway on 127.0.0.1: see bench/reaction.cpp for why this address.
        if ! wine "$mingw/bench/reaction.exe" "$mingw/ui/linklamp.exe" 127.0.0.1 \
            "$BENCH_PRESSES" "$BENCH_RESTARTS" "$BENCH_POLL_GAP_US" | tr -d '\r' \
            | tee "$out/reaction.txt" | grep -av '^RESULT'; then
            echo "bench: the reaction benchmark failed"
            status=1
        fi
        echo "  load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
    fi

    if ! skipped idle; then
        echo
        echo "== 3. Idle cost under Wine (${BENCH_IDLE_SECONDS} s, gateway answering every poll)"
        "$native/linklampd/linklampd" --simulate --allow-root --listen 127.0.0.4 \
            2>"$out/idle-linklampd.log" &
        idle_gateway=$!
        pids+=($idle_gateway)
        wine "$mingw/ui/linklamp.exe" 127.0.0.4 >/dev/null 2>&1 &
        pids+=($!)
        wine "$mingw/bench/bare_dialog.exe" >/dev/null 2>&1 &
        pids+=($!)
        # Start-up is not idle: both programs get a few seconds and the first poll first.
        sleep 5
        if ! python3 "$root/bench/idle_cost.py" "$BENCH_IDLE_SECONDS" linklamp.exe \
            bare_dialog.exe "wineserver*" explorer.exe | tee "$out/idle.txt" | grep -v '^RESULT'; then
            echo "bench: the idle benchmark failed"
            status=1
        fi
        counters_logged "$idle_gateway" "$out/idle-linklampd.log" || status=1
        echo "  the gateway since the start (5 s before the window):" \
            "$(grep 'counters:' "$out/idle-linklampd.log" | tail -1 | sed 's/^linklampd: counters: //')"
        wineserver -k 2>/dev/null || true
    fi

    if ! skipped service; then
        echo
        echo "== 4. Service throughput on loopback"
        "$native/bench/echo_loop" 127.0.0.5 >/dev/null &
        echo_pid=$!
        pids+=($echo_pid)
        # For comparison only: the same echo with recvmmsg/sendmmsg, 64 datagrams a call.
        "$native/bench/echo_loop" --batch 127.0.0.7 >/dev/null &
        batched_pid=$!
        pids+=($batched_pid)
        # Generous per-client limits: the benchmark measures answering, not the limiter's
        # dropping; each load socket also has a source address of its own, as clients do.
        "$native/linklampd/linklampd" --simulate --allow-root --listen 127.0.0.6 \
            --rate 100000 --burst 100000 --reply-budget 1000000000000 \
            2>"$out/service-linklampd.log" &
        service_pid=$!
        pids+=($service_pid)
        wait_for 30 lines_more "$out/service-linklampd.log" ready 0 || status=1
        # The same with its history kept and ISP up: a write a second on the writer thread.
        rm -rf "$out/history-state" && mkdir -p "$out/history-state"
        "$native/linklampd/linklampd" --simulate --allow-root --listen 127.0.0.10 \
            --rate 100000 --burst 100000 --reply-budget 1000000000000 \
            --state-dir "$out/history-state" --history-every 1 \
            2>"$out/service-history-linklampd.log" &
        history_pid=$!
        pids+=($history_pid)
        wait_for 30 lines_more "$out/service-history-linklampd.log" ready 0 || status=1
        python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 40200)); s.connect(("127.0.0.10", 7)); s.settimeout(5)
s.send(b"dial ISP\0"); s.recv(2048)' || status=1
        : >"$out/service.txt"
        rss="" hwm="" anon="" file="" pss=""
        # The server's own CPU time (ns, from its one thread's schedstat) per answered request:
        # what else the machine runs moves it less than it moves the rate.
        cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
        for round in $(seq "$BENCH_LOAD_ROUNDS"); do
            for target in echo service history batched; do
                address=127.0.0.5 server=$echo_pid
                [ "$target" = service ] && address=127.0.0.6 server=$service_pid
                [ "$target" = history ] && address=127.0.0.10 server=$history_pid
                [ "$target" = batched ] && address=127.0.0.7 server=$batched_pid
                cpu_before=$(cpu_ns "$server")
                "$native/bench/udp_load" "$address" "$BENCH_LOAD_SOCKETS" 10 \
                    "$BENCH_LOAD_WINDOW" "$BENCH_LOAD_SECONDS" 1000000000 \
                    >"$out/load-$target-$round.txt" &
                load=$!
                if [ "$target" = service ]; then
                    # Memory while it serves: near the end of the round.
                    sleep "$(awk -v s="$BENCH_LOAD_SECONDS" 'BEGIN { print s * 0.8 }')"
                    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status")
                    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
                    anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$service_pid/status")
                    file=$(awk '/^RssFile/ { print $2 }' "/proc/$service_pid/status")
                    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$service_pid/smaps_rollup")
                fi
                wait "$load" || status=1
                cpu_after=$(cpu_ns "$server")
                load_line=$(cat "$out/load-$target-$round.txt")
                per_request=$(echo "$load_line" | awk -v ns=$((cpu_after - cpu_before)) \
                    '{ printf "cpu_ns_per_reply %.0f busy %.0f%%", ns / $2, ns / 1e7 / $4 }')
                echo "$target round $round: $load_line $per_request" \
                    | tee -a "$out/service.txt" | sed 's/^/  /'
            done
        done
        counters_logged "$service_pid" "$out/service-linklampd.log" || status=1
        counters_logged "$history_pid" "$out/service-history-linklampd.log" || status=1
        median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
        echo_rate=$(grep '^echo' "$out/service.txt" | awk '{ print $9 }' | median)
        service_rate=$(grep '^service' "$out/service.txt" | awk '{ print $9 }' | median)
        bytes=$(grep '^service' "$out/service.txt" | tail -1 | awk '{ print $13 }')
        ratio=$(awk -v a="$service_rate" -v b="$echo_rate" 'BEGIN { printf "%.2f", a / b }')
        history_rate=$(grep '^history' "$out/service.txt" | awk '{ print $9 }' | median)
        history_ratio=$(awk -v a="$history_rate" -v b="$echo_rate" 'BEGIN { printf "%.2f", a / b }')
        history_cost=$(grep '^history' "$out/service.txt" | awk '{ print $15 }' | median)
        echo_cost=$(grep '^echo' "$out/service.txt" | awk '{ print $15 }' | median)
        service_cost=$(grep '^service' "$out/service.txt" | awk '{ print $15 }' | median)
        cost_ratio=$(awk -v a="$service_cost" -v b="$echo_cost" 'BEGIN { printf "%.2f", b / a }')
        batched_rate=$(grep '^batched' "$out/service.txt" | awk '{ print $9 }' | median)
        batched_cost=$(grep '^batched' "$out/service.txt" | awk '{ print $15 }' | median)
        echo "  linklampd --simulate (3 connections, ${bytes}-byte replies): ${service_rate}/s median"
        echo "  bare recvfrom/sendto echo loop: ${echo_rate}/s median"
        echo "  ratio service / echo: $ratio (target >= 1.0)"
        echo "  with its history kept (--state-dir, a write a second, ISP up): ${history_rate}/s" \
            "median, ${history_cost} ns CPU per request; ratio to the echo loop: $history_ratio" \
            "(target >= 1.0)"
        echo "  server CPU per answered request (median): service ${service_cost} ns, echo loop" \
            "${echo_cost} ns; echo / service: $cost_ratio (what the rate ratio would be with" \
            "both saturated; steadier than the rates when the busy figures are near 100%)"
        echo "  for comparison, an echo loop batching with recvmmsg/sendmmsg: ${batched_rate}/s," \
            "${batched_cost} ns CPU per request"
        echo "  linklampd memory while serving: VmRSS ${rss} KiB, VmHWM ${hwm} KiB (target <= 4096 KiB)"
        echo "    of it: ${anon} KiB its own (RssAnon), ${file} KiB mapped files (RssFile: the" \
            "program and the shared C and C++ libraries); Pss ${pss} KiB"
        echo "    largest mappings (KiB resident): $(awk '/^[0-9a-f]+-/ { name = $6 } /^Rss:/ { r[name] += $2 }
            END { for (n in r) if (r[n] >= 200) printf "%s %d, ", (n == "" ? "[anon]" : n), r[n] }' \
            "/proc/$service_pid/smaps" | sed -e 's#/usr/lib/x86_64-linux-gnu/##g' -e "s#$native/##g" -e 's/, $//')"
        echo "  linklampd $(grep 'counters:' "$out/service-linklampd.log" | tail -1 | sed 's/^linklampd: //')"
        {
            echo "RESULT service_rate=$service_rate"
            echo "RESULT echo_rate=$echo_rate"
            echo "RESULT service_ratio=$ratio"
            echo "RESULT history_service_rate=$history_rate"
            echo "RESULT history_service_ratio=$history_ratio"
            echo "RESULT service_cost_ns=$service_cost"
            echo "RESULT echo_cost_ns=$echo_cost"
            echo "RESULT service_cost_ratio=$cost_ratio"
            echo "RESULT batched_rate=$batched_rate"
            echo "RESULT batched_cost_ns=$batched_cost"
            echo "RESULT service_rss_kb=$rss"
            echo "RESULT service_hwm_kb=$hwm"
            echo "RESULT service_anon_kb=$anon"
            echo "RESULT service_reply_bytes=$bytes"
        } >>"$out/service.txt"
    fi
    if ! skipped memory; then
        echo
        echo "== 4b. linklampd's memory as the package builds it, configured as its sample"
        # The sample as installed, but for what this namespace has: loopback only, the user
        # nobody, and /bin/true for nmcli (the commands must exist; none is run but the check).
        sed -e 's#^listen = .*#listen = ["127.0.0.1"]#' -e 's#^user = .*#user = "nobody"#' \
            -e 's#/usr/bin/nmcli#/bin/true#' "$root/linklampd/linklampd.toml.sample" \
            >"$out/memory.toml"
        chmod 644 "$out/memory.toml"
        if ! python3 "$root/bench/service_memory.py" "$package/linklampd/linklampd" \
            "$out/memory.toml" "$native/bench/udp_load" "$BENCH_MEMORY_ROUNDS" \
            | tee "$out/memory.txt" | grep -v '^RESULT'; then
            echo "bench: the memory benchmark failed"
            status=1
        fi
    fi
    if ! skipped history; then
        echo
        echo "== 4c. linklampd's history: status beside slow syncs, and the writes"
        # bench/fsync_hold.c preloaded makes each fsync and fdatasync take 500 ms (an SD card);
        # BENCH_HISTORY_BEFORE may name another build of linklampd to compare.
        if ! python3 "$root/bench/history_figures.py" "$native/linklampd/linklampd" \
            "$native/bench/liblinklamp_fsync_hold.so" "$BENCH_HISTORY_SECONDS" \
            ${BENCH_HISTORY_BEFORE:+"$BENCH_HISTORY_BEFORE"} \
            | tee "$out/history.txt" | grep -v '^RESULT'; then
            echo "bench: the history benchmark failed"
            status=1
        fi
    fi
    if ! skipped ctl; then
        echo
        echo "== 5. linklampctl status as a whole process, beside a bare C round trip"
        # Generous limits, as for the throughput: both programs ask from one address, and the
        # figure is the client's start and exchange, not the rate limiter's dropping.
        "$native/linklampd/linklampd" --simulate --allow-root --listen 127.0.0.8 \
            --rate 100000 --burst 100000 --reply-budget 1000000000000 \
            2>"$out/ctl-linklampd.log" &
        pids+=($!)
        wait_for 30 lines_more "$out/ctl-linklampd.log" ready 0 || status=1
        if ! python3 "$root/bench/process_time.py" "$BENCH_CTL_ROUNDS" \
            linklampctl -- "$native/linklampctl/linklampctl" -g 127.0.0.8 status \
            -- bare_round_trip -- "$native/bench/round_trip" 127.0.0.8 \
            | tee "$out/ctl.txt" | grep -v '^RESULT'; then
            echo "bench: the linklampctl benchmark failed"
            status=1
        fi
    fi
    if ! skipped web; then
        echo
        echo "== 6. linklamp-web against linklampd --simulate (Chromium headless)"
        if ! /usr/bin/python3 "$root/bench/web_figures.py" "$native/linklampd/linklampd" \
            "$native/linklamp-web/linklamp-web" "$BENCH_WEB_ROUNDS" "$BENCH_WEB_IDLE_SECONDS" \
            | tee "$out/web.txt" | grep -v '^RESULT'; then
            echo "bench: the linklamp-web benchmark failed"
            status=1
        fi
    fi
    exit "$status"
fi

# ---- outside: build, measure the executable, then go inside ----
mkdir -p "$out"
echo "== Building (build/b-native: linklampd as the release preset installs it; build/b-mingw: MinSizeRel)"
configure_like release "$native" -DLINKLAMPCTL_STATIC_RUNTIME=ON
build_targets "$native" linklampd linklampctl linklamp-web echo_loop udp_load round_trip \
    linklamp_fsync_hold
if ! skipped memory; then
    echo "   (build/b-deb: linklampd as packaging/debian/rules builds it: dpkg-buildflags with"
    echo "   hardening=+all, CPPFLAGS added to CXXFLAGS as debhelper does for CMake)"
    if [ ! -f "$package/build.ninja" ]; then
        (
            eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
            export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
            cmake -S "$root" -B "$package" -G Ninja -DCMAKE_BUILD_TYPE=None \
                -DLINKLAMP_TESTS=OFF -DLINKLAMPD_STATIC_RUNTIME=ON >/dev/null
        )
    fi
    build_targets "$package" linklampd
fi
configure_like mingw "$mingw" -DLINKLAMP_TESTS=OFF
build_targets "$mingw" linklamp reaction bare_dialog

status=0
if ! skipped size; then
    echo
    echo "== 1. Executable"
    exe="$mingw/ui/linklamp.exe"
    stripped="$out/linklamp-stripped.exe"
    cp "$exe" "$stripped"
    i686-w64-mingw32-strip "$stripped"
    size=$(stat -c %s "$stripped")
    built=$(stat -c %s "$exe")
    echo "  linklamp.exe (MinSizeRel): $built bytes as built, $size bytes stripped" \
        "($(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1024 }') KiB; target <= 40960)"
    dlls=$(i686-w64-mingw32-objdump -p "$stripped" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')
    echo "  imports: $dlls"
    # Windows' own DLLs; msvcrt.dll ships in System32 of every Windows since 2000.
    system_dlls=" KERNEL32.dll USER32.dll GDI32.dll SHELL32.dll WSOCK32.dll msvcrt.dll ADVAPI32.dll "
    foreign=""
    for d in $dlls; do
        [[ "${system_dlls^^}" == *" ${d^^} "* ]] || foreign="$foreign $d"
    done
    echo "  non-system DLLs: ${foreign:-none}"
    sections=""
    while read -r name hex; do
        sections="$sections $name $((16#$hex))"
    done < <(i686-w64-mingw32-objdump -h "$stripped" | awk '$2 ~ /^\./ { print $2, $3 }')
    echo "  sections (bytes):$sections"
    # Where the bytes come from: the same link again with a map file.
    link=$(cd "$mingw" && ninja -t commands ui/linklamp.exe | tail -1)
    link=${link#: && }
    link=${link% && :}
    link=${link/ -o ui\/linklamp.exe/ -o bench\/linklamp-map.exe -Wl,-Map,bench\/linklamp.map}
    link=${link/-Wl,--out-implib,ui\/liblinklamp.dll.a/}
    if (cd "$mingw" && eval "$link") 2>/dev/null; then
        echo "  largest contributors to .text (bytes, from the link map):"
        python3 bench/map_sizes.py "$mingw/bench/linklamp.map" 8 | sed 's/^/    /'
    fi
    {
        echo "RESULT exe_bytes=$size"
        echo "RESULT exe_dlls=$dlls"
        echo "RESULT exe_foreign=${foreign:-none}"
    } >"$out/size.txt"
fi

wine_env "$mingw/wineprefix-bench"
if ! skipped reaction || ! skipped idle || ! skipped service || ! skipped memory ||
    ! skipped history || ! skipped ctl || ! skipped web; then
    scripts/netns-run.sh "$0" --inside || status=1
fi

echo
echo "== Machine"
echo "  nproc $(nproc); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); kernel $(uname -r);" \
    "$(wine --version 2>/dev/null || echo 'no wine')"
exit "$status"
