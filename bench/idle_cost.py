#!/usr/bin/env python3
# bench/idle_cost.py: the idle benchmark's counting: CPU time, threads, descriptors and wake-ups
# of Wine processes over a window of time, read from /proc.
#
# Usage: idle_cost.py SECONDS NAME [NAME...]
# Each NAME is a process name (its /proc comm, as Wine sets it: "linklamp.exe") looked for
# among the processes of this network namespace only, so that programs of the same name in
# other namespaces are never counted; a NAME ending in '*' matches names that start with it. The
# first NAME is the program, the second the yardstick; further names (wineserver*,
# explorer.exe) are shown for information when they are found. Prints a table and
# "RESULT key=value" lines.
import os
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def own_namespace():
    return os.readlink("/proc/self/ns/net")


def find_pid(name, namespace):
    """The pid of the process called name in this network namespace, or None."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
            wanted = comm.startswith(name[:-1]) if name.endswith("*") else comm == name[:15]
            if not wanted or os.readlink(f"/proc/{entry}/ns/net") != namespace:
                continue
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            found.append(int(entry))
        except OSError:
            continue
    return max(found) if found else None


def sample(pid):
    """CPU time (from stat, in s, and from the threads' schedstat, in ns), threads,
    descriptors and context switches of pid."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_ticks = int(fields[11]) + int(fields[12])  # utime + stime, every thread's
    run_ns = 0
    voluntary = 0
    involuntary = 0
    threads = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                run_ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        involuntary += int(line.split()[1])
            threads += 1
        except OSError:
            continue
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {
        "cpu_s": cpu_ticks / TICKS,
        "run_ns": run_ns,
        "voluntary": voluntary,
        "involuntary": involuntary,
        "threads": threads,
        "fds": descriptors,
        "rss_kb": rss,
    }


def thread_counts(pid):
    """Per thread of pid: (CPU ns, voluntary switches) by thread id."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            voluntary = 0
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        voluntary = int(line.split()[1])
            counts[int(task)] = (run_ns, voluntary)
        except OSError:
            continue
    return counts


def main():
    seconds = float(sys.argv[1])
    names = sys.argv[2:]
    namespace = own_namespace()
    pids = {}
    for index, name in enumerate(names):
        pid = find_pid(name, namespace)
        if pid is None and index < 2:
            print(f"idle_cost: no process {name} in this namespace")
            return 1
        if pid is not None:
            pids[name] = pid
    names = [name for name in names if name in pids]
    before = {name: sample(pid) for name, pid in pids.items()}
    threads_before = thread_counts(pids[names[0]])
    start = time.monotonic()
    # One-second slots: in how many of them did the program wake at all?
    slots = 0
    slots_awake = 0
    last = sample(pids[names[0]])["voluntary"]
    while time.monotonic() - start < seconds:
        time.sleep(min(1.0, max(0.0, seconds - (time.monotonic() - start))))
        now = sample(pids[names[0]])["voluntary"]
        slots += 1
        slots_awake += 1 if now != last else 0
        last = now
    elapsed = time.monotonic() - start
    after = {name: sample(pid) for name, pid in pids.items()}
    threads_after = thread_counts(pids[names[0]])

    print(f"Idle cost over {elapsed:.1f} s (CPU from /proc/PID/task/*/schedstat; "
          f"stat utime+stime in {1000 // TICKS} ms ticks):")
    print(f"  {'process':<16} {'pid':>7} {'CPU ms':>9} {'stat ms':>8} {'wakes':>7} "
          f"{'preempt':>7} {'threads':>7} {'fds':>5} {'RSS KiB':>8}")
    costs = {}
    for name in names:
        b, a = before[name], after[name]
        cpu_ms = (a["run_ns"] - b["run_ns"]) / 1e6
        stat_ms = (a["cpu_s"] - b["cpu_s"]) * 1000
        wakes = a["voluntary"] - b["voluntary"]
        preempt = a["involuntary"] - b["involuntary"]
        costs[name] = (cpu_ms, wakes)
        print(f"  {name:<16} {pids[name]:>7} {cpu_ms:>9.2f} {stat_ms:>8.0f} {wakes:>7} "
              f"{preempt:>7} {a['threads']:>7} {a['fds']:>5} {a['rss_kb']:>8}")
        key = name.split(".")[0].rstrip("*")
        print(f"RESULT idle_{key}_cpu_ms={cpu_ms:.2f}")
        print(f"RESULT idle_{key}_wakes={wakes}")
        print(f"RESULT idle_{key}_threads={a['threads']}")
        print(f"RESULT idle_{key}_fds={a['fds']}")
    print(f"  {names[0]} by thread (wakes: voluntary context switches; each Wine server call is one):")
    for tid, (run_ns, voluntary) in sorted(threads_after.items()):
        run0, vol0 = threads_before.get(tid, (0, 0))
        print(f"    thread {tid:>7}: CPU {(run_ns - run0) / 1e6:8.2f} ms, wakes {voluntary - vol0:>5}")
    program, yardstick = names[0], names[1]
    print(f"  {names[0]} woke in {slots_awake} of {slots} one-second slots")
    print(f"RESULT idle_slots_awake={slots_awake}")
    cycles = elapsed / 10.0
    print(f"  {program}: {costs[program][0] / cycles:.3f} ms CPU and {costs[program][1] / cycles:.1f} "
          f"wakes per 10-second poll cycle ({cycles:.1f} cycles)")
    if costs[yardstick][0] >= 0.01:
        ratio = costs[program][0] / costs[yardstick][0]
        print(f"  ratio {program} / {yardstick} CPU time: {ratio:.2f} (target <= 1.5)")
        print(f"RESULT idle_ratio={ratio:.2f}")
    else:
        print(f"  ratio {program} / {yardstick} CPU time: not defined, {yardstick} used "
              f"{costs[yardstick][0] * 1e6:.0f} ns (target <= 1.5)")
        print("RESULT idle_ratio=undefined")
    print(f"RESULT idle_cpu_per_cycle_ms={costs[program][0] / cycles:.3f}")
    print(f"RESULT idle_seconds={elapsed:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
