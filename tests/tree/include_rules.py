#!/usr/bin/env python3
"""tests/tree/include_rules.py: checks which folders of the tree may include which headers.

  net/         never includes ui/
  app/         includes neither net/ nor ui/, except its *_win32.cpp files (WinMain and the
               tray record tie the layers together)
  net/wire.*   (the wire library, linked by all four programs) includes none of the client's
               socket exchange (net/sockio.h, net/exchange.h, net/wake_on_lan.h) nor the tray's
               parts (net/poller*.h, app/monitor_state.h, app/platform.h)
  net/exchange.*, net/wake_on_lan.*, net/sockio*, net/poll_* (the client library) include none
               of the tray's parts
  client/      (the view library: linklampctl, linklamp-web, and linklampd for its network
               lists) includes neither ui/ nor the client's socket exchange nor the tray's
               parts, nor any program's folder
  linklampd/   includes neither ui/ nor the client's socket exchange nor the tray's parts
  linklampctl/ includes neither ui/ nor the tray's parts
  linklamp-web/ includes neither ui/ nor the tray's parts
  no program's folder (linklampd/, linklampctl/, linklamp-web/) includes another's: what two
               programs share lives in a library (client/, net/, app/)

Every #include "..." is resolved as the compiler does (next to the including file first, then
from the top of the tree), so that a relative path cannot slip past a rule. Prints each broken
rule as FILE:LINE: and exits 1; exits 0 when every rule holds. A folder a rule names that is
missing fails too (a tree without it proves nothing).

Usage: include_rules.py [ROOT]   (ROOT defaults to the tree this file is in)
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".rc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# (folder, applies to a file of it, forbidden header paths (a folder ends with /), why)
CLIENT = ["net/sockio.h", "net/exchange.h", "net/wake_on_lan.h"]
TRAY = ["net/poller.h", "net/poller_effects.h", "app/monitor_state.h", "app/platform.h"]
PROGRAMS = ["linklampd/", "linklampctl/", "linklamp-web/"]


def others(program):
    """The folders of the programs other than program."""
    return [p for p in PROGRAMS if p != program]


RULES = [
    ("net/", lambda name: True, ["ui/"], "net/ never includes ui/"),
    ("app/", lambda name: not name.endswith("_win32.cpp"), ["net/", "ui/"],
     "app/ (other than *_win32.cpp) includes neither net/ nor ui/"),
    ("net/", lambda name: name.startswith("wire."), CLIENT + TRAY,
     "the wire library includes neither the client's socket exchange nor the tray's parts"),
    ("net/", lambda name: name.startswith(("exchange.", "wake_on_lan.", "sockio", "poll_")), TRAY,
     "the client library includes none of the tray's parts"),
    ("client/", lambda name: True, ["ui/"] + CLIENT + TRAY + PROGRAMS,
     "client/ includes neither ui/ nor the client's socket exchange nor the tray's parts nor a "
     "program's folder"),
    ("linklampd/", lambda name: True, ["ui/"] + CLIENT + TRAY + others("linklampd/"),
     "linklampd/ includes neither ui/ nor the client's socket exchange nor the tray's parts nor "
     "another program's folder"),
    ("linklampctl/", lambda name: True, ["ui/"] + TRAY + others("linklampctl/"),
     "linklampctl/ includes neither ui/ nor the tray's parts nor another program's folder"),
    ("linklamp-web/", lambda name: True, ["ui/"] + TRAY + others("linklamp-web/"),
     "linklamp-web/ includes neither ui/ nor the tray's parts nor another program's folder"),
]


def resolve(root, including, target, quoted):
    """The tree path (with '/') an include names, or None for a header outside the tree."""
    for base in (os.path.dirname(including), root) if quoted else (root,):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            rel = os.path.relpath(candidate, root)
            return None if rel.startswith("..") else rel.replace(os.sep, "/")
    if not quoted:
        return None  # a system header, such as <net/if.h>
    # Not present (a generated header): as written, from the top of the tree.
    return os.path.normpath(target).replace(os.sep, "/")


def forbidden(path, banned):
    return any(path.startswith(b) if b.endswith("/") else path == b for b in banned)


def check(root):
    problems = []
    for folder, applies, banned, why in RULES:
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            problems.append(f"{folder}: no such folder, which the rule '{why}' is about")
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES) or not applies(name):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(2), m.group(1) == '"')
                        if target is not None and forbidden(target, banned):
                            rel = os.path.relpath(path, root).replace(os.sep, "/")
                            problems.append(f"{rel}:{number}: includes {m.group(2)}: {why}")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include rule(s) broken", file=sys.stderr)
        return 1
    print("include rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
