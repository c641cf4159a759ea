#!/usr/bin/env python3
# bench/service_memory.py: linklampd's resident memory as the unit runs it, read from /proc.
#
# Usage: service_memory.py LINKLAMPD CONFIG UDP_LOAD ROUNDS
# Runs LINKLAMPD --config CONFIG as the unit does: as an unprivileged user (uid 65534) with
# CAP_NET_BIND_SERVICE alone, NOTIFY_SOCKET naming a datagram socket of this script's, which
# hears READY=1. Measures it idle (1 s after READY=1) and after a short burst of status requests
# (UDP_LOAD on 127.0.0.1 from 4 sources for 1 s), each figure the median of ROUNDS starts, in
# three variants: as shipped (libsystemd loaded for each message only), with libsystemd kept
# loaded from the start (LD_PRELOAD, as when the program was linked with it), and without
# NOTIFY_SOCKET (libsystemd never loaded). Rss is the sum over the process's mappings
# (smaps_rollup); file pages the kernel maps around each fault (fault-around) make it vary by
# about 100 KiB from start to start. Must run inside scripts/netns-run.sh (127.0.0.1:7, root of
# the namespace). Prints lines and "RESULT key=value" lines.
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUN_AS = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
          "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"]


def rollup(pid):
    """Rss, Anonymous and Private_Dirty of pid in KiB (smaps_rollup), and VmHWM (status)."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Anonymous:", "Private_Dirty:"):
                values[parts[0][:-1]] = int(parts[1])
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                values["VmHWM"] = int(line.split()[1])
    return values


def by_mapping(pid):
    """Rss in KiB per mapped file (its base name) or kind of anonymous mapping."""
    sizes = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                # .so.1.2.3 → .so.1: one name per library
                if ".so." in name:
                    cut = name.index(".so.") + 4
                    name = name[:cut] + name[cut:].split(".")[0]
            elif parts[0] == "Rss:" and int(parts[1]) > 0:
                sizes[name] = sizes.get(name, 0) + int(parts[1])
    return sizes


def one_start(linklampd, config, udp_load, notify_dir, listening, preload):
    """One start: (idle figures, idle mappings, figures after the burst, READY=1 heard)."""
    path = os.path.join(notify_dir, "notify")
    if os.path.exists(path):
        os.unlink(path)
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(path)
    os.chmod(path, 0o777)  # as systemd's own socket: any user of the machine may send
    env = dict(os.environ)
    env.pop("NOTIFY_SOCKET", None)
    env.pop("LD_PRELOAD", None)
    if listening:
        env["NOTIFY_SOCKET"] = path
    if preload:
        env["LD_PRELOAD"] = "libsystemd.so.0"
    service = subprocess.Popen(RUN_AS + [linklampd, "--config", config], env=env,
                               stderr=subprocess.PIPE, text=True)
    ready = False
    try:
        if listening:
            notify.settimeout(5)
            ready = b"READY=1" in notify.recv(4096)
        else:
            for line in service.stderr:
                if line.rstrip().endswith("ready"):
                    break
        time.sleep(1)
        idle = rollup(service.pid)
        mappings = by_mapping(service.pid)
        subprocess.run([udp_load, "127.0.0.1", "4", "10", "32", "1", "2000"], check=True,
                       stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        burst = rollup(service.pid)
    finally:
        service.send_signal(signal.SIGTERM)
        service.communicate(timeout=5)
        notify.close()
    return idle, mappings, burst, ready


def median_of(runs, key):
    return int(statistics.median(r[key] for r in runs))


def reachable_copies(linklampd, config, folder):
    """Copies of the program and its configuration in folder (made reachable by every user),
    for uid 65534, which may not reach a checkout under a private (0700) folder."""
    os.chmod(folder, 0o755)
    program = os.path.join(folder, "linklampd")
    copied = os.path.join(folder, "linklampd.toml")
    shutil.copyfile(linklampd, program)
    os.chmod(program, 0o755)
    shutil.copyfile(config, copied)
    os.chmod(copied, 0o644)
    return program, copied


def main():
    linklampd, config, udp_load, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    copies = tempfile.TemporaryDirectory(prefix="linklamp-bench-memory.", dir="/var/tmp")
    linklampd, config = reachable_copies(linklampd, config, copies.name)
    variants = [
        ("shipped", "as the unit runs it (NOTIFY_SOCKET; libsystemd loaded for each message only)",
         True, False),
        ("kept", "libsystemd kept loaded from the start (LD_PRELOAD, as when it was linked)",
         True, True),
        ("plain", "without NOTIFY_SOCKET (libsystemd never loaded)", False, False),
    ]
    status = 0
    with tempfile.TemporaryDirectory(prefix="linklamp-bench-notify.", dir="/var/tmp") as notify_dir:
        os.chmod(notify_dir, 0o755)
        for key, what, listening, preload in variants:
            idles, bursts, maps = [], [], []
            for _ in range(rounds):
                idle, mappings, burst, ready = one_start(linklampd, config, udp_load, notify_dir,
                                                         listening, preload)
                if listening and not ready:
                    print(f"  {key}: READY=1 did not arrive")
                    status = 1
                idles.append(idle)
                bursts.append(burst)
                maps.append(mappings)
            idle_rss = median_of(idles, "Rss")
            burst_rss = median_of(bursts, "Rss")
            print(f"  {what}:")
            print(f"    idle Rss {idle_rss} KiB (of it anonymous {median_of(idles, 'Anonymous')}),"
                  f" after a burst {burst_rss} KiB (anonymous {median_of(bursts, 'Anonymous')});"
                  f" VmHWM {median_of(bursts, 'VmHWM')} KiB (target: Rss <= 4096 KiB)")
            medians = {n: int(statistics.median(m.get(n, 0) for m in maps))
                       for n in {n for m in maps for n in m}}
            parts = [f"{n} {kb}" for n, kb in sorted(medians.items(), key=lambda i: -i[1]) if kb]
            print("    idle Rss by mapping (KiB, medians): " + ", ".join(parts))
            print(f"RESULT memory_{key}_idle_kb={idle_rss}")
            print(f"RESULT memory_{key}_burst_kb={burst_rss}")
            print(f"RESULT memory_{key}_hwm_kb={median_of(bursts, 'VmHWM')}")
    copies.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
