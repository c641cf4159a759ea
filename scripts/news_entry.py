#!/usr/bin/env python3
# scripts/news_entry.py: the top entry of NEWS.md as a release's notes (Markdown) or as the
# Debian changelog of the gateway packages, so that what users read is written once.
#
#   news_entry.py notes NEWS.md VERSION                > notes.md
#   news_entry.py changelog NEWS.md CHANGELOG.IN VERSION DATE > debian/changelog
#
# The top entry is the first "## " section: lines "GROUP:" name a group, "- " starts an item,
# and indented lines continue it. The changelog frame (CHANGELOG.IN) has @VERSION@, @DATE@ and a
# line @CHANGES@ that becomes "  * GROUP:" and "    - item" lines, wrapped at 79 columns.
import sys
import textwrap


def top_entry(path):
    """The (title, [(group, [item text])]) of the first "## " section; exits 1 when none."""
    title, groups, in_entry = None, [], False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("## "):
                if in_entry:
                    break
                in_entry, title = True, line[3:].strip()
                continue
            if not in_entry or not line.strip():
                continue
            if line.startswith("- "):
                if not groups:
                    groups.append(("", []))
                groups[-1][1].append(line[2:].strip())
            elif line.startswith(" ") and groups and groups[-1][1]:
                groups[-1][1][-1] += " " + line.strip()
            elif line.rstrip().endswith(":"):
                groups.append((line.rstrip()[:-1].strip(), []))
            else:
                sys.exit("news_entry: %s: a line that is no group, item or continuation: %r"
                         % (path, line))
    if title is None or not any(items for _, items in groups):
        sys.exit("news_entry: %s has no entry with items" % path)
    return title, groups


def notes(path, version):
    title, groups = top_entry(path)
    out = ["# LinkLamp %s" % version, ""]
    if title.lower() != "unreleased" and version not in title:
        out += ["(%s)" % title, ""]
    for group, items in groups:
        if group:
            out += [group + ":", ""]
        for item in items:
            out += textwrap.wrap(item, 96, initial_indent="- ", subsequent_indent="  ")
        out.append("")
    return "\n".join(out)


def changelog(path, frame_path, version, date):
    _, groups = top_entry(path)
    changes = []
    for group, items in groups:
        indent = "    "
        if group:
            changes.append("  * %s:" % group)
        else:
            indent = "  "
        for item in items:
            bullet = "- " if group else "* "
            changes += textwrap.wrap(item, 79, initial_indent=indent + bullet,
                                     subsequent_indent=indent + "  ", break_on_hyphens=False)
    with open(frame_path, encoding="utf-8") as f:
        frame = f.read()
    if "@CHANGES@\n" not in frame:
        sys.exit("news_entry: %s has no @CHANGES@ line" % frame_path)
    text = frame.replace("@CHANGES@\n", "\n".join(changes) + "\n")
    return text.replace("@VERSION@", version).replace("@DATE@", date)


def main(argv):
    if len(argv) == 4 and argv[1] == "notes":
        sys.stdout.write(notes(argv[2], argv[3]))
    elif len(argv) == 6 and argv[1] == "changelog":
        sys.stdout.write(changelog(argv[2], argv[3], argv[4], argv[5]))
    else:
        sys.exit("usage: news_entry.py notes NEWS.md VERSION | "
                 "changelog NEWS.md CHANGELOG.IN VERSION DATE")


if __name__ == "__main__":
    main(sys.argv)
