# tests/ctl/test_edges.py: linklampctl at the edges scripts and monitoring meet: odd replies,
# the wait and its retries, the default gateway, a reader that goes away, --wait on the named
# connection while another is busy, is-up, the monitoring check, code pages and plain output.
import json
import os
import re
import signal
import subprocess
import time

import pytest

from ctl_harness import GATEWAY, NO_GATEWAY

QUERY = b"connect\0"
SERVICE = "127.0.0.43"


# Odd replies: what each gives (the man page's "REPLIES" section).
ODD_CASES = [
    # behaviour, exit code, standard output of status --json's state and connections, stderr
    ("reply 1<ISP>", 0, "connected", [], b"line feed"),
    ("reply 1<ISP>\\nOffice", 0, "connected", [("ISP", True)], b"line feed"),
    ("reply 2<ISP>\\nOffice DSL\\n", 2, "busy", [("ISP", True), ("Office DSL", False)], None),
    ("reply 2", 2, "busy", [], None),
    ("reply 0", 1, "disconnected", [], None),
    ("empty", 3, "unreadable reply", [], b"empty"),
    ("reply 3<ISP>\\n", 3, "unreadable reply", [], b"0x33"),
    ("oversize 2401", 3, "unreadable reply", [], b"longer than 1400 bytes"),
    ("silence", 3, "no answer", [], b"no answer from " + GATEWAY.encode()),
]


@pytest.mark.parametrize("behaviour,code,state,connections,err", ODD_CASES)
def test_odd_replies(client, scripted, behaviour, code, state, connections, err):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, "status", "--json")
    assert result.code == code, result
    report = json.loads(result.out)
    assert report["state"] == state
    assert [(c["name"], c["up"]) for c in report["connections"]] == connections
    if err is None:
        assert result.err == b"", result
    else:
        assert err in result.err and result.err.count(b"\n") == 1, result


def test_timeout_and_retries(client, scripted):
    """--timeout is the whole wait; --retries sends the request again within it."""
    scripted.set(GATEWAY, "silence")
    started = time.monotonic()
    result = client.run("-g", GATEWAY, "--timeout", "0.6", "--retries", "2", "status")
    took = time.monotonic() - started
    assert result.code == 3 and b"within 0.6 seconds" in result.err, result
    assert 0.6 <= took < 3.0
    assert scripted.wait_requests(GATEWAY, 3) == [QUERY] * 3
    scripted.reset()
    scripted.set(GATEWAY, "silence")
    result = client.run("-g", GATEWAY, "--retries", "0", "status")
    assert result.code == 3
    scripted.settle()
    assert scripted.requests(GATEWAY) == [QUERY]


def test_a_lost_query_is_sent_again(client, scripted):
    """The first query goes unanswered (as past the gateway's rate): the second one counts."""
    scripted.command("queue %s silence" % GATEWAY)
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    result = client.run("-g", GATEWAY, "status")
    assert (result.code, result.out, result.err) == (0, b"connected\nup ISP\n", b""), result
    assert scripted.wait_requests(GATEWAY, 2) == [QUERY, QUERY]


def test_a_tight_loop_past_the_rate_limit_is_answered(client, service):
    service(SERVICE, "--rate", "5", "--burst", "5")
    codes = [client.run("-g", SERVICE, "status").code for _ in range(15)]
    assert codes == [1] * 15, codes


def test_the_gateway_itself_by_default(client, service):
    """On Linux, without -g and LINKLAMP_GATEWAY, the gateway is 127.0.0.1."""
    if client.windows:
        result = client.run("status")
        assert result.code == 64 and b"LINKLAMP_GATEWAY" in result.err, result
        return
    result = client.run("status")
    assert result.code == 3 and b"no answer from 127.0.0.1" in result.err, result
    service("127.0.0.1")
    result = client.run("status")
    assert result.code == 1 and result.out.startswith(b"disconnected\n"), result
    assert client.run("status", env={"LINKLAMP_GATEWAY": ""}).code == 1


def _watch(client, *args, sigpipe_ignored=False):
    return subprocess.Popen(client.argv(["-g", GATEWAY, "watch"] + list(args)), env=client.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, restore_signals=not sigpipe_ignored)


@pytest.mark.parametrize("sigpipe_ignored", [False, True])
def test_watch_ends_with_its_reader(client, scripted, sigpipe_ignored):
    """watch | head -1 in a steady state: watch ends within a second of head, non-zero."""
    if client.windows:
        # A pipe's write end cannot be peeked at (PeekNamedPipe needs read access), so the
        # Windows build sees a reader that has gone only when its next line fails.
        pytest.skip("Windows tells a reader that has gone only when the next line fails")
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    watch = _watch(client, sigpipe_ignored=sigpipe_ignored)
    try:
        line = watch.stdout.readline().replace(b"\r\n", b"\n")
        assert line.endswith(b"\tconnected\tup ISP\n"), line
        closed = time.monotonic()
        watch.stdout.close()
        code = watch.wait(5)
        assert time.monotonic() - closed < 1.0
        assert code == 74, code
        assert b"standard output" in watch.stderr.read()
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()


def test_write_errors_are_reported(client, scripted):
    scripted.set(GATEWAY, "reply 1<ISP>\\nOffice DSL\\n")
    with open("/dev/full", "wb") as full:
        done = subprocess.run(client.argv(["-g", GATEWAY, "list"]), env=client.env,
                              stdout=full, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=60)
    assert done.returncode == 74 and b"cannot write to standard output" in done.stderr, done
    if client.windows:
        return  # a closed standard handle is the shell's business there
    done = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] +
                          client.argv(["-g", GATEWAY, "status"]), env=client.env,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 74 and b"cannot write to standard output" in done.stderr, done


def test_wait_ends_when_the_named_connection_is_up(client, scripted):
    """Another connection is still busy when ISP comes up: the wait ends at once with it."""
    scripted.set(GATEWAY, "reply 2ISP\\nOffice DSL\\n")
    dial = subprocess.Popen(client.argv(["-g", GATEWAY, "dial", "ISP", "--wait", "4"]),
                            env=client.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    try:
        scripted.wait_requests(GATEWAY, 3, timeout=10)  # the list, the dial, a first poll
        scripted.set(GATEWAY, "reply 2<ISP>\\nOffice DSL\\n")
        up = time.monotonic()
        out, err = dial.communicate(timeout=10)
        assert time.monotonic() - up < 0.6 + (0.5 if client.windows else 0.0)
        assert (dial.returncode, out.replace(b"\r\n", b"\n")) == (0, b"up ISP\n"), (out, err)
    finally:
        if dial.poll() is None:
            dial.kill()
            dial.wait()


def test_wait_ends_when_the_list_lacks_the_name(client, scripted):
    """Busy without a list first; the first list that comes shows NOPE does not exist."""
    for behaviour in ("reply 2", "reply 2", "reply 2"):
        scripted.queue(GATEWAY, behaviour)
    scripted.set(GATEWAY, "reply 2ISP\\n")
    started = time.monotonic()
    result = client.run("-g", GATEWAY, "dial", "NOPE", "--wait", "10")
    assert result.code == 4 and b"no connection named 'NOPE'" in result.err, result
    assert time.monotonic() - started < 5


# The monitoring plugins' output: one line "SERVICE STATUS: text | perfdata", each performance
# datum 'label'=value[UOM];[warn];[crit];[min];[max] (the label quoted, without ' or =).
PLUGIN_LINE = re.compile(rb"^LINKLAMP (OK|WARNING|CRITICAL|UNKNOWN): ([^|\n]*) \| ([^|\n]*)\n\Z")
PERF_DATUM = re.compile(r"'([^'=]+)'=(-?[0-9]+(?:\.[0-9]+)?)(s|%|B|KB|MB|TB|c)?"
                        r"(?:;(-?[0-9.]*)(?:;(-?[0-9.]*)(?:;(-?[0-9.]*)(?:;(-?[0-9.]*))?)?)?)?$")


def parse_plugin_output(out):
    match = PLUGIN_LINE.match(out.replace(b"\r\n", b"\n"))
    assert match, out
    data = {}
    for datum in re.findall(r"'[^']*'=\S*", match.group(3).decode()):
        parsed = PERF_DATUM.match(datum)
        assert parsed, datum
        data[parsed.group(1)] = parsed.groups()[1:]
    assert match.group(3).decode().count("=") == len(data), match.group(3)
    return match.group(1).decode(), match.group(2).decode(), data


CHECK_CASES = [
    # behaviour, arguments, exit code, status word, text, performance data that must be there
    ("reply 1<ISP>\\nOffice DSL\\n", [], 0, "OK", "connected, 1 of 2 up (ISP up, Office DSL down)",
     {"connections": ("2", None, "", "", "0", ""), "connections_up": ("1", None, "", "", "0", "2"),
      "up_ISP": ("1", None, "", "", "0", "1"), "up_Office DSL": ("0", None, "", "", "0", "1")}),
    ("reply 1<ISP>\\nOffice DSL\\n", ["ISP", "--critical-if-down", "ISP"], 0, "OK",
     "connected, 1 of 1 up (ISP up)", {"connections_up": ("1", None, "", "", "0", "2")}),
    ("reply 0ISP\\nOffice DSL\\n", ["--critical-if-down", "ISP", "--warning-if-down",
                                    "Office DSL"], 2, "CRITICAL",
     "disconnected, 0 of 2 up (ISP down, Office DSL down)", {}),
    ("reply 2", ["--warning-if-busy-for", "1", "--critical-if-busy-for", "2"], 2, "CRITICAL",
     "busy for 2 s", {"busy": ("2", "s", "1", "2", "0", "")}),
    ("silence", [], 2, "CRITICAL", "no answer from " + GATEWAY + " within 1 second", {}),
    ("reply 1<A|B>\\n", [], 0, "OK", "connected, 1 of 1 up (A/B up)", {"up_A/B": ("1", None, "",
                                                                              "", "0", "1")}),
    ("reply 1<x='y'>\\n", [], 0, "OK", None, {"up_x__y_": ("1", None, "", "", "0", "1")}),
    ("reply 1<ISP>\\n", ["NOPE"], 3, "UNKNOWN", "connected, 0 of 1 up (no connection named "
                                                "'NOPE')", {}),
]


@pytest.mark.parametrize("behaviour,args,code,word,text,perf", CHECK_CASES)
def test_check_output_is_a_monitoring_plugins(client, scripted, behaviour, args, code, word,
                                              text, perf):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, "check", *args)
    assert result.code == code, result
    status, said, data = parse_plugin_output(result.out)
    assert status == word
    if text is not None:
        assert said == text
    assert "time" in data and data["time"][1] == "s"
    for label, value in perf.items():
        assert label in data, data
        for want, got in zip(value, data[label]):
            if want is not None:
                assert want == (got or ""), (label, data[label])


def test_check_waits_out_a_short_busy(client, scripted):
    """Busy, then connected within the busy threshold: OK."""
    scripted.queue(GATEWAY, "reply 2")
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    result = client.run("-g", GATEWAY, "check", "--warning-if-busy-for", "5")
    assert result.code == 0, result
    assert parse_plugin_output(result.out)[1].startswith("connected")


def test_watch_once_and_interval(client, scripted):
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    result = client.run("-g", GATEWAY, "watch", "--once", "--json")
    assert result.code == 0, result
    assert json.loads(result.out)["state"] == "connected"
    watch = client.start("-g", GATEWAY, "watch", "--interval", "1")
    try:
        assert watch.read_line(10).endswith(b"\tconnected\tup ISP")
        scripted.set(GATEWAY, "reply 0ISP\\n")
        changed = time.monotonic()
        assert watch.read_line(5).endswith(b"\tdisconnected\tdown ISP")
        assert time.monotonic() - changed < 2.5
        assert watch.interrupt() == 0
    finally:
        watch.kill()


# Code pages: JSON's name is the text of the bytes in the gateway's code page (cp1252 by
# default), which can be typed back; name_hex stays exact.
CODEPAGE_CASES = [
    # reply's name bytes, options, JSON name
    (b"Caf\xe9 Link", [], "Caf\u00e9 Link"),
    (b"\x80uro", [], "\u20acuro"),
    (b"\x80uro", ["--codepage", "latin1"], "\u0080uro"),
    (b"Caf\xc3\xa9", ["--codepage", "utf8"], "Caf\u00e9"),
    (b"Caf\xc3\xa9", ["--codepage", "cp1252"], "Caf\u00c3\u00a9"),
    (b"Bad\xff\xfe", ["--codepage", "utf8"], "Bad\ufffd\ufffd"),
]


def escaped(data):
    return "".join(chr(b) if 0x20 < b < 0x7F and b != 0x5C else "\\x%02x" % b for b in data)


@pytest.mark.parametrize("name,options,text", CODEPAGE_CASES)
def test_json_names_can_be_typed_back(client, scripted, name, options, text):
    scripted.set(GATEWAY, "reply 0%s\\n" % escaped(name.replace(b" ", b"\xa0")))
    result = client.run("-g", GATEWAY, *options, "status", "--json")
    connection = json.loads(result.out)["connections"][0]
    assert connection["name"] == text and bytes.fromhex(connection["name_hex"]) == name
    if "\ufffd" in text:
        return
    scripted.reset()
    scripted.set(GATEWAY, "reply 0%s\\n" % escaped(name.replace(b" ", b"\xa0")))
    # Typed as the text JSON showed (on Windows Wine hands it over in the ANSI code page, so
    # only the code page the program is built for can carry it there).
    if client.windows and options[1:2] not in ([], ["cp1252"]):
        return
    result = client.run("-g", GATEWAY, *options, "dial", text)
    assert result.code == 0, result
    assert scripted.wait_requests(GATEWAY, 2)[1] == b"dial " + name.replace(b" ", b"\xa0") + b"\0"


def test_plain_names_in_the_terminal_code(client, scripted):
    scripted.set(GATEWAY, "reply 0\\x80uro\\n")
    result = client.run("-g", GATEWAY, "list")
    assert result.out == (b"\x80uro\n" if client.windows else "\u20acuro\n".encode()), result
    if client.windows:
        return
    result = client.run("-g", GATEWAY, "dial", "\u03a9mega")
    assert result.code == 64 and b"cp1252" in result.err and b"--name-hex" in result.err, result


# Plain output is safe for every C0 and C1 control, decoded by the code page.
C1_CASES = [
    # reply's name bytes, options, plain output (native, Windows)
    (b"A\x9bB", [], ("A\u203aB".encode(), b"A\x9bB")),
    (b"A\x9bB\x1b[2J", ["--codepage", "latin1"], (b"A?B?[2J", b"A?B?[2J")),
    (b"A\xc2\x9bB", ["--codepage", "utf8"], (b"A?B", b"A?B")),
    (b"A\x81B\x7f", [], (b"A?B?", b"A?B?")),
]


@pytest.mark.parametrize("name,options,out", C1_CASES)
def test_plain_output_has_no_control_characters(client, scripted, name, options, out):
    scripted.set(GATEWAY, "reply 1<%s>\\n" % escaped(name))
    result = client.run("-g", GATEWAY, *options, "status")
    assert result.out == b"connected\nup " + out[1 if client.windows else 0] + b"\n", result


def test_gateway_option_forms(client, scripted):
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    for args in (["-g" + GATEWAY], ["-g=" + GATEWAY], ["--gateway=" + GATEWAY],
                 ["--gateway", GATEWAY]):
        result = client.run(*args, "status")
        assert result.code == 0, (args, result)


def test_words_after_double_dash_are_arguments(client, scripted):
    scripted.set(GATEWAY, "reply 0--odd\\n")
    result = client.run("-g", GATEWAY, "dial", "--wait", "5", "--", "--odd")
    assert result.code == 1, result  # the scripted gateway answers "down" to the dial
    assert scripted.wait_requests(GATEWAY, 2)[1] == b"dial --odd\0"
    result = client.run("-g", GATEWAY, "dial", "--", "--odd", "--wait")
    assert result.code == 64 and b"unexpected argument '--wait'" in result.err, result


def test_messages_show_names_as_typed(client, scripted):
    scripted.set(GATEWAY, "reply 0ISP\\n")
    result = client.run("-g", GATEWAY, "dial", "--name-hex", "4e4fa05045")
    assert result.code == 4 and b"no connection named 'NO PE'" in result.err, result
    scripted.set(GATEWAY, "reply 2")
    result = client.run("-g", GATEWAY, "dial", "ISP", "--wait=1")
    assert result.code == 2 and result.err.endswith(b"after 1 second\n"), result


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_watch_ends_at_once_on_a_signal_while_waiting(client, scripted, sig):
    """Ctrl-C (or SIGTERM) during the wait for a reply: no 'no answer' line, exit 0 at once."""
    if client.windows and sig == signal.SIGTERM:
        pytest.skip("SIGTERM is no console event: Wine ends the program")
    scripted.set(GATEWAY, "silence")
    watch = client.start("-g", GATEWAY, "--timeout", "10", "watch")
    try:
        scripted.wait_requests(GATEWAY, 1, timeout=10)
        time.sleep(0.2)  # pacing: the client, past its send, into its wait for the reply
        watch.process.send_signal(sig)
        sent = time.monotonic()
        assert watch.process.wait(5) == 0
        # At once: well before the ten-second wait ends (Wine's own signal path is slower).
        assert time.monotonic() - sent < (1.5 if client.windows else 0.5)
        assert watch.process.stdout.read() == b""
    finally:
        watch.kill()


def test_help_word_of_the_platform(client):
    result = client.run("/?")
    if client.windows:
        assert result.code == 0 and result.out.startswith(b"Usage: linklampctl"), result
    else:
        assert result.code == 64 and b"unknown command '/?'" in result.err, result


def test_watch_ends_at_its_next_line_without_a_reader(client, scripted):
    """Both builds: once the reader has gone, the next line fails and watch ends with 74."""
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    watch = _watch(client, "--interval", "1")
    try:
        assert watch.stdout.readline().replace(b"\r\n", b"\n").endswith(b"\tup ISP\n")
        watch.stdout.close()
        scripted.set(GATEWAY, "reply 0ISP\\n")
        assert watch.wait(5) == 74
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
