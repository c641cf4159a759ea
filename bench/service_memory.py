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
# about 100 KiB from start to start. Then, with its history: a configuration of its own with 64
# connections (all on the interface lo, so all up and counting), --state-dir holding a year of
# day records, 12 months, 48 hours and 1,000 changes of each, written every second: idle after
# 3 s (a few writes), and after the burst and every page of the usage and history words of all
# 64 connections. Must run inside scripts/netns-run.sh (127.0.0.1:7, root of the namespace).
# Prints lines and "RESULT key=value" lines.
import os
import shutil
import signal
import socket
import sqlite3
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


HISTORY_CONNECTIONS = 64


def history_config(folder):
    """A configuration of 64 connections on lo, readable by every user; its path."""
    lines = ["[service]", 'listen = ["127.0.0.1"]', 'user = "nobody"',
             'status_clients = ["127.0.0.0/8"]', 'control_clients = ["127.0.0.0/8"]',
             "rate = 100000", "burst = 100000", "reply_budget = 1000000000000", ""]
    for k in range(HISTORY_CONNECTIONS):
        lines += ["[[connection]]", f'name = "Link {k:02d}"', 'interface = "lo"',
                  'dial = ["/bin/true"]', 'hangup = ["/bin/true"]', ""]
    path = os.path.join(folder, "history.toml")
    with open(path, "w") as f:
        f.write("\n".join(lines))
    os.chmod(path, 0o644)
    return path


def fill_history(database):
    """A year of day records, 12 months, 48 hours and 1,000 changes for the 64 connections,
    added to the database the service made (its schema). Names as they travel (0xA0 for a
    space), bound as bytes and cast to text, as the service binds them."""
    now = int(time.time())
    midnight = int(time.mktime(time.localtime(now)[:3] + (0, 0, 0, 0, 0, -1)))
    db = sqlite3.connect(database)
    for k in range(HISTORY_CONNECTIONS):
        name = f"Link\xa0{k:02d}".encode("latin-1")
        for day in range(1, 366):
            start = midnight - day * 86400
            label = time.strftime("%Y-%m-%d", time.localtime(start))
            db.execute("INSERT OR IGNORE INTO days VALUES (CAST(? AS TEXT), ?, ?, ?, ?, ?, 1)",
                       (name, start, label, 3600000, 10 ** 9, 10 ** 8))
        for month in range(1, 13):
            start = midnight - month * 31 * 86400
            db.execute("INSERT OR IGNORE INTO months VALUES (CAST(? AS TEXT), ?, ?, ?, ?, ?, 1)",
                       (name, start, time.strftime("%Y-%m-01", time.localtime(start)),
                        86400000, 10 ** 10, 10 ** 9))
        for hour in range(1, 48):
            start = now - now % 3600 - hour * 3600
            db.execute("INSERT OR IGNORE INTO hours VALUES (CAST(? AS TEXT), ?, ?, ?, ?, ?, 1)",
                       (name, start, time.strftime("%Y-%m-%dT%H:%M%z", time.localtime(start)),
                        3600000, 10 ** 7, 10 ** 6))
    for k in range(1000):
        db.execute("INSERT INTO events(time, label, connection, from_state, to_state, cause, "
                   "requester) VALUES (?, ?, CAST(? AS TEXT), 'down', 'up', "
                   "'dialled by 127.0.0.1:40000', '127.0.0.1:40000')",
                   (now - 1000 + k, "2027-01-04T10:00:00+0000",
                    f"Link\xa0{k % HISTORY_CONNECTIONS:02d}".encode("latin-1")))
    db.commit()
    db.close()


def ask_pages(seconds_limit=30):
    """Asks every page of the usage words (hours, days, months) and of the history of all
    connections; the number of answers."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 40300))
    s.connect(("127.0.0.1", 7))
    s.settimeout(2)
    answers = 0
    end = time.monotonic() + seconds_limit

    def ask(text):
        nonlocal answers
        s.send(text.encode("latin-1") + b"\0")
        try:
            reply = s.recv(2048).decode("latin-1")
            answers += 1
            return reply
        except socket.timeout:
            return ""

    for k in range(HISTORY_CONNECTIONS):
        name = f"Link\xa0{k:02d}"
        for period in "hdm":
            page = 0
            while time.monotonic() < end:
                head = ask(f"usage {period} {page} {name}").split("\n", 1)[0].split()
                if len(head) < 4 or page + 1 >= int(head[3]):
                    break
                page += 1
    before = "0"
    while time.monotonic() < end:
        head = ask(f"history {before}").split("\n", 1)[0].split()
        if len(head) < 2 or head[1] == "0":
            break
        before = head[1]
    s.close()
    return answers


def history_start(linklampd, config, udp_load, state):
    """One start with the history: (idle figures, mappings, figures after the burst and the
    pages, answers)."""
    service = subprocess.Popen(RUN_AS + [linklampd, "--config", config, "--state-dir", state,
                                         "--history-every", "1"],
                               stderr=subprocess.PIPE, text=True)
    try:
        for line in service.stderr:
            if line.rstrip().endswith("ready"):
                break
        time.sleep(3)
        idle = rollup(service.pid)
        mappings = by_mapping(service.pid)
        subprocess.run([udp_load, "127.0.0.1", "4", "10", "32", "1", "2000"], check=True,
                       stdout=subprocess.DEVNULL)
        answers = ask_pages()
        time.sleep(1.5)
        burst = rollup(service.pid)
    finally:
        service.send_signal(signal.SIGTERM)
        service.communicate(timeout=30)
    return idle, mappings, burst, answers


def history_variant(linklampd, udp_load, rounds, folder):
    """The figures with the history, medians of rounds starts, printed."""
    config = history_config(folder)
    state = os.path.join(folder, "state")
    os.mkdir(state)
    os.chown(state, 65534, 65534)
    # The schema from the service itself, then the records.
    service = subprocess.Popen(RUN_AS + [linklampd, "--config", config, "--state-dir", state],
                               stderr=subprocess.PIPE, text=True)
    for line in service.stderr:
        if line.rstrip().endswith("ready"):
            break
    service.send_signal(signal.SIGTERM)
    service.communicate(timeout=30)
    database = os.path.join(state, "history.sqlite")
    fill_history(database)
    os.chown(database, 65534, 65534)
    size = os.path.getsize(database) // 1024
    idles, bursts, maps, answers = [], [], [], 0
    for _ in range(rounds):
        idle, mappings, burst, answered = history_start(linklampd, config, udp_load, state)
        idles.append(idle)
        bursts.append(burst)
        maps.append(mappings)
        answers = answered
    idle_rss = median_of(idles, "Rss")
    burst_rss = median_of(bursts, "Rss")
    print(f"  with its history: 64 connections up on lo, a database of {size} KiB (a year of days,"
          f" 12 months, 48 hours, 1,000 changes), a write a second:")
    print(f"    idle Rss {idle_rss} KiB (of it anonymous {median_of(idles, 'Anonymous')}),"
          f" after a burst and {answers} usage and history pages {burst_rss} KiB (anonymous"
          f" {median_of(bursts, 'Anonymous')}); VmHWM {median_of(bursts, 'VmHWM')} KiB"
          f" (target: Rss <= 6144 KiB)")
    medians = {n: int(statistics.median(m.get(n, 0) for m in maps))
               for n in {n for m in maps for n in m}}
    parts = [f"{n} {kb}" for n, kb in sorted(medians.items(), key=lambda i: -i[1]) if kb]
    print("    idle Rss by mapping (KiB, medians): " + ", ".join(parts))
    print(f"RESULT memory_history_idle_kb={idle_rss}")
    print(f"RESULT memory_history_burst_kb={burst_rss}")
    print(f"RESULT memory_history_hwm_kb={median_of(bursts, 'VmHWM')}")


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
    history_variant(linklampd, udp_load, rounds, copies.name)
    copies.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
