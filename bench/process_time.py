# bench/process_time.py: wall time of whole processes, two commands taken in turns so that the
# machine's changing load falls on both alike. Usage:
#   process_time.py ROUNDS NAME_A -- COMMAND_A... -- NAME_B -- COMMAND_B...
# Exit codes are not looked at (status ends with 1 for a disconnected gateway).
# Prints each command's median and quartiles in microseconds, and RESULT lines.
import os
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    rest = sys.argv[2:]
    name_a, rest = rest[0], rest[2:]
    split = rest.index("--")
    command_a, rest = rest[:split], rest[split + 1:]
    name_b, command_b = rest[0], rest[2:]
    times = {name_a: [], name_b: []}
    devnull = open(os.devnull, "wb")
    for _ in range(3):  # warm the page cache and the loader
        for command in (command_a, command_b):
            subprocess.run(command, stdout=devnull)
    for _ in range(rounds):
        for name, command in ((name_a, command_a), (name_b, command_b)):
            start = time.perf_counter_ns()
            subprocess.run(command, stdout=devnull)
            times[name].append((time.perf_counter_ns() - start) / 1000.0)
    for name in (name_a, name_b):
        q = statistics.quantiles(times[name], n=4)
        print("  %-22s median %7.0f us  (quartiles %.0f / %.0f us, n = %d)"
              % (name, statistics.median(times[name]), q[0], q[2], rounds))
    difference = statistics.median(times[name_a]) - statistics.median(times[name_b])
    print("  %s above %s: %.0f us (target <= 1000 us)" % (name_a, name_b, difference))
    print("RESULT %s_median_us=%.0f" % (name_a, statistics.median(times[name_a])))
    print("RESULT %s_median_us=%.0f" % (name_b, statistics.median(times[name_b])))
    print("RESULT difference_us=%.0f" % difference)


main()
