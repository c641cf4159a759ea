# tests/ctl/test_docs.py: the man page is the one description of linklampctl's states, options,
# ranges and exit codes; --help (of the build under test) and the README must say the same.
import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def man_section(name):
    """The text of one '# NAME' section of the man page's scdoc source."""
    text = read("linklampctl/linklampctl.1.scd")
    match = re.search(r"^# %s\n(.*?)(?=^# |\Z)" % re.escape(name), text, re.S | re.M)
    assert match, name
    return match.group(1)


def man_items(name):
    """The first words of a section's items: the lines that begin with '*' (a term)."""
    return [re.findall(r"\*([^*]+)\*", line)[0] for line in man_section(name).splitlines()
            if line.startswith("*") and line.rstrip().endswith("*")]


@pytest.fixture(scope="module")
def help_text(client):
    result = client.run("--help")
    assert result.code == 0 and result.err == b""
    return result.out.decode("ascii")


def help_part(text, heading):
    """The lines of --help from the one beginning with heading to the next blank line."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(heading))
    end = next((i for i in range(start + 1, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start:end]


def readme_section():
    text = read("README.md")
    return text[text.index("## linklampctl"):text.index("## Layout")]


def test_exit_codes_agree():
    man = [int(code) for code in man_items("EXIT STATUS")]
    assert man == [0, 1, 2, 3, 4, 5, 6, 64, 74]
    table = [int(code) for code in re.findall(r"^\| (\d+) \|", readme_section(), re.M)]
    assert table == man


def test_help_exit_codes_agree(help_text):
    man = [int(code) for code in man_items("EXIT STATUS")]
    codes = [int(line.split()[0]) for line in help_part(help_text, "Exit codes")[1:]
             if re.match(r"^  \d+ ", line)]
    assert codes == man
    assert "check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN" in help_text
    assert "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN" in " ".join(man_section("EXIT STATUS").split())


def test_states_agree(help_text):
    man = man_items("STATES")
    assert len(man) == 6
    line = "States: " + ", ".join(man) + "."
    assert line in help_text
    assert line in readme_section()


def long_options(text):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z](?![\w-]))", text))


def test_options_agree(help_text):
    man = long_options(" ".join(man_items("OPTIONS")))
    man |= long_options(" ".join(line for line in man_section("OPTIONS").splitlines()
                                 if line.startswith("*")))
    helped = long_options("\n".join(help_part(help_text, "Options")))
    assert man == helped
    # Every option of a command's synopsis is described.
    synopsis = long_options(man_section("SYNOPSIS"))
    assert synopsis <= man | {"--"}, synopsis - man


def test_ranges_and_defaults_agree(help_text):
    """Every range of --help's options ("0 to 86400") and every default is in the man page."""
    man = " ".join(man_section("OPTIONS").split())
    helped = " ".join(help_part(help_text, "Options"))
    for low, high in re.findall(r"(\d[\d.]*) to (\d+)", helped):
        assert "%s to %s" % (low, high) in man, (low, high)
    for default in re.findall(r"default (\d+)", helped):
        assert "default %s" % default in man, default


def test_watch_timing_and_signals_agree(help_text):
    man = " ".join(man_section("COMMANDS").split())
    assert "every 10 seconds" in man and "every 500 ms while it is busy" in man
    assert "Ctrl-C or SIGTERM ends it with exit code 0" in man
    assert "until Ctrl-C or SIGTERM" in help_text
    assert "default 10; 0.5 while busy" in help_text
