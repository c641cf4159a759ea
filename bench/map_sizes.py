#!/usr/bin/env python3
# bench/map_sizes.py: the bytes each object file puts into .text, from a GNU ld map file.
#
# Usage: map_sizes.py MAP [COUNT]   prints the COUNT largest contributors (default 10) and the
# share of the MinGW runtime's formatted-output code (mingw_pformat, gdtoa and their helpers).
import collections
import re
import sys

INPUT = re.compile(r"^ (\.text\S*)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\.text\S*)$")
CONTINUED = re.compile(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
PRINTF_PARTS = ("pformat", "gdtoa", "gmisc", "dmisc", "misc.o", "mbrtowc", "wcrtomb")


def short(path):
    return re.sub(r".*/", "", path)


def main():
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    sizes = collections.Counter()
    pending = False
    with open(sys.argv[1]) as f:
        for line in f:
            m = INPUT.match(line)
            if m:
                sizes[short(m.group(3))] += int(m.group(2), 16)
                pending = False
                continue
            if NAME_ONLY.match(line):
                pending = True
                continue
            m = CONTINUED.match(line) if pending else None
            if m:
                sizes[short(m.group(2))] += int(m.group(1), 16)
            pending = False
    total = sum(sizes.values())
    for name, size in sizes.most_common(count):
        print(f"{size:>7}  {name}")
    printf = sum(v for k, v in sizes.items() if "mingwex" in k and any(p in k for p in PRINTF_PARTS))
    own = sum(v for k, v in sizes.items() if "linklamp" in k or k.endswith(".cpp.obj"))
    print(f"{total:>7}  .text in all; the program's own objects {own}, "
          f"MinGW's printf (pformat, gdtoa and helpers) {printf}")


if __name__ == "__main__":
    main()
