# tests/tree/test_news_entry.py: NEWS.md's top entry becomes the packages' changelog (as
# dpkg-parsechangelog reads it) and the release notes, and a malformed entry stops the release.
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "news_entry.py")
FRAME = os.path.join(ROOT, "packaging", "debian", "changelog.in")
DATE = "Mon, 04 Jan 2027 08:00:00 +0000"

NEWS = """# LinkLamp news

## Unreleased

linklampctl:

- `usage` prints a table; a very long item that goes on and on so that it has to be wrapped
  onto a second line in the changelog, Grüß Gott.
- Second item.

Windows:

- Icons at every size.

## 1.0.0

- Old item that must not appear.
"""


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def news(tmp_path, text=NEWS):
    path = tmp_path / "NEWS.md"
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_the_changelog_is_the_top_entry_and_dpkg_reads_it(tmp_path):
    r = run("changelog", news(tmp_path), FRAME, "1.2.0", DATE)
    assert r.returncode == 0, r.stderr
    (tmp_path / "changelog").write_text(r.stdout, encoding="utf-8")
    assert all(len(line) <= 80 for line in r.stdout.splitlines())
    fields = subprocess.run(["dpkg-parsechangelog", "-l", str(tmp_path / "changelog")],
                            capture_output=True, text=True, check=True).stdout
    assert "Version: 1.2.0" in fields and "Date: " + DATE in fields
    changes = " ".join(fields.split())
    for text in ("* linklampctl:", "- `usage` prints a table;", "Grüß Gott.", "- Second item.",
                 "* Windows:", "- Icons at every size."):
        assert text in changes
    assert "Old item" not in changes


def test_the_notes_are_the_top_entry(tmp_path):
    r = run("notes", news(tmp_path), "1.2.0")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("# LinkLamp 1.2.0\n")
    assert "linklampctl:\n\n- `usage` prints a table;" in r.stdout
    assert "Old item" not in r.stdout


@pytest.mark.parametrize("text", [
    "# LinkLamp news\n\nNo entry at all.\n",
    "# LinkLamp news\n\n## Unreleased\n\nlinklampctl:\n\n",
    "# LinkLamp news\n\n## Unreleased\n\n- item\n\nA stray sentence.\n",
])
def test_an_entry_that_is_not_read_whole_stops_the_release(tmp_path, text):
    r = run("changelog", news(tmp_path, text), FRAME, "1.2.0", DATE)
    assert r.returncode != 0 and "news_entry:" in r.stderr and r.stdout == ""


def test_the_project_news_has_an_entry():
    r = run("notes", os.path.join(ROOT, "NEWS.md"), "0")
    assert r.returncode == 0, r.stderr
