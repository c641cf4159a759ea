# tests/ctl/test_edges.py: linklampctl at the edges scripts and monitoring meet: odd replies,
# the wait and its retries, the default gateway, a reader that goes away, --wait on the named
# connection while another is busy, is-up, the monitoring check, code pages and plain output.
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

from ctl_harness import GATEWAY, NO_GATEWAY, Running, eventually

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


# In a network and mount namespace of its own: a name server on 127.0.0.1:53 that never answers,
# and a resolv.conf that waits 5 s for it, twice; then the command.
SILENT_NAME_SERVER = """
ip link set lo up
mount --bind "$1" /etc/resolv.conf
timeout 60 python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("ready", flush=True)
time.sleep(60)' >"$2" 2>&1 </dev/null &
while ! grep -qs ready "$2"; do sleep 0.05; done
shift 2
exec "$@"
"""

LOOK_UP_CASES = [
    # arguments, exit code, standard output (check: its line's beginning), standard error
    (["status"], 5, b"could not send\n", b"linklampctl: could not send: the look-up of "
     b"'gateway.silent.test' (the gateway) took longer than 0.5 seconds (--timeout)\n"),
    (["check"], 3, b"LINKLAMP UNKNOWN: could not send: the look-up of 'gateway.silent.test' "
     b"(the gateway) took longer than 0.5 seconds (--timeout) | 'time'=U;;;0;\n", b""),
]


@pytest.mark.parametrize("args,code,out,err", LOOK_UP_CASES)
def test_timeout_bounds_the_name_look_up(client, tmp_path, args, code, out, err):
    """--timeout bounds the look-up of the gateway's name too: a silent name server (which
    the resolver would wait 10 s for) does not hold the command past it."""
    resolv = tmp_path / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")
    started = time.monotonic()
    done = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", SILENT_NAME_SERVER, "sh",
                           str(resolv), str(tmp_path / "ready")] +
                          client.argv(["-g", "gateway.silent.test", "--timeout", "0.5"] + args),
                          env=client.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=60)
    took = time.monotonic() - started
    result = (done.returncode, done.stdout.replace(b"\r\n", b"\n"),
              done.stderr.replace(b"\r\n", b"\n"))
    assert result == (code, out, err), result
    assert took < 5, took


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
        # Ended by the list that shows ISP up, long before --wait's 4 s (a poll is due every
        # 0.5 s; a loaded machine may take a few of them).
        assert time.monotonic() - up < 2.5 + (0.5 if client.windows else 0.0)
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


@pytest.mark.parametrize("verb,code,out,err", [
    ("hangup", 0, b"down ISP\n", b""),
    ("dial", 1, b"", b"did not succeed"),
])
def test_wait_takes_a_list_without_entries_as_the_connection_down(client, scripted, verb, code,
                                                                 out, err):
    """A reply without entries leaves the name unchecked, in the wait as before the request."""
    scripted.set(GATEWAY, "reply 0")
    result = client.run("-g", GATEWAY, verb, "ISP", "--wait", "5")
    assert (result.code, result.out) == (code, out), result
    assert err in result.err, result


# The monitoring plugins' output: one line "SERVICE STATUS: text | perfdata", each performance
# datum 'label'=value[UOM];[warn];[crit];[min];[max] (the label quoted, without ' or =), the
# value U (and no unit) when it is not known.
PLUGIN_LINE = re.compile(rb"^LINKLAMP (OK|WARNING|CRITICAL|UNKNOWN): ([^|\n]*) \| ([^|\n]*)\n\Z")
PERF_DATUM = re.compile(r"'([^'=]+)'=(U|-?[0-9]+(?:\.[0-9]+)?)(s|%|B|KB|MB|TB|c)?"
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
    # connections and connections_up count the same set, the whole list, whatever is named.
    ("reply 1<ISP>\\nOffice DSL\\nBackup Modem\\n", ["--critical-if-down", "Office DSL"], 2,
     "CRITICAL", "connected, 0 of 1 up (Office DSL down)",
     {"connections": ("3", None, "", "", "0", ""),
      "connections_up": ("1", None, "", "", "0", "3")}),
    ("reply 0ISP\\nOffice DSL\\n", ["--critical-if-down", "ISP", "--warning-if-down",
                                    "Office DSL"], 2, "CRITICAL",
     "disconnected, 0 of 2 up (ISP down, Office DSL down)", {}),
    ("reply 2", ["--warning-if-busy-for", "1", "--critical-if-busy-for", "2"], 2, "CRITICAL",
     "busy for 2 s", {"busy": ("2", "s", "1", "2", "0", "")}),
    ("silence", [], 2, "CRITICAL", "no answer from " + GATEWAY + " within 1 second",
     {"time": ("U", None, "", "", "0", "")}),
    # Busy without a list: how many connections there are is not known.
    ("reply 2", [], 0, "OK", "busy", {"connections": ("U", None, "", "", "0", ""),
                                      "connections_up": ("U", None, "", "", "0", ""),
                                      "busy": ("0", "s", "", "", "0", "")}),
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
    assert "time" in data and data["time"][1] == (None if data["time"][0] == "U" else "s")
    for label, value in perf.items():
        assert label in data, data
        for want, got in zip(value, data[label]):
            if want is not None:
                assert want == (got or ""), (label, data[label])


def test_check_line_leaves_out_whole_items(client, scripted):
    """A list too long for the line's 8192 bytes: whole connections are left out of the text and
    the performance data, and the text says how many; every datum stays whole."""
    names = [a + b for a in "abcdefghijklmnopqrstuvwxyz" for b in "abcdefghijklmnopqrstuvwxyz"]
    names = names[:1399 // 3]
    scripted.set(GATEWAY, "reply 1" + "".join("%s\\n" % name for name in names))
    result = client.run("-g", GATEWAY, "check")
    assert result.code == 0, result
    line = result.out.replace(b"\r\n", b"\n")
    assert len(line) <= 8192, len(line)
    status, text, data = parse_plugin_output(line)
    shown = [label[3:] for label in data if label.startswith("up_")]
    assert 0 < len(shown) < len(names) and shown == names[:len(shown)], shown
    assert text.startswith("connected, 0 of %d up (aa down, " % len(names)), text
    assert text.endswith(", %s down, %d more not shown)" % (shown[-1], len(names) - len(shown)))
    assert data["connections"][0] == str(len(names)) and "time" in data


def test_check_waits_out_a_short_busy(client, scripted):
    """Busy, then connected within the busy threshold: OK."""
    scripted.queue(GATEWAY, "reply 2")
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    result = client.run("-g", GATEWAY, "check", "--warning-if-busy-for", "5")
    assert result.code == 0, result
    assert parse_plugin_output(result.out)[1].startswith("connected")


# The busy thresholds judge the longest busy spell the check saw, also one that ended before
# the longer threshold: a dial of linklampd --simulate runs while the check asks.
CHECK_BUSY_CASES = [
    # dial time, thresholds, exit code, status word
    ("3", ["--warning-if-busy-for", "1", "--critical-if-busy-for", "6"], 1, "WARNING"),
    ("3", ["--critical-if-busy-for", "1", "--warning-if-busy-for", "6"], 2, "CRITICAL"),
    ("3", ["--warning-if-busy-for", "1"], 1, "WARNING"),
    ("1", ["--warning-if-busy-for", "5", "--critical-if-busy-for", "6"], 0, "OK"),
]


@pytest.mark.parametrize("dial,thresholds,code,word", CHECK_BUSY_CASES)
def test_check_judges_the_busy_spell_it_saw(client, service, dial, thresholds, code, word):
    service(SERVICE, "--dial-time", dial)
    assert client.run("-g", SERVICE, "dial", "ISP").code == 0
    started = time.monotonic()
    result = client.run("-g", SERVICE, "check", *thresholds)
    took = time.monotonic() - started
    assert result.code == code, result
    status, text, data = parse_plugin_output(result.out)
    busy = int(data["busy"][0])
    assert status == word and data["busy"][1] == "s", result
    if code == 0:
        assert busy <= 1, result
    else:
        # About the dial's time (a second more, rounded up, on a loaded machine), and the
        # check did not wait for the longer threshold.
        assert 1 <= busy <= int(dial) + 1 and took < 5.5, (result, took)
        assert "busy for %d s" % busy in text, result
    want = dict(zip(thresholds[0::2], thresholds[1::2]))
    assert data["busy"][2:4] == (want.get("--warning-if-busy-for", ""),
                                 want.get("--critical-if-busy-for", "")), data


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


def test_watch_asks_a_busy_gateway_every_half_second(client, scripted):
    """--interval paces a gateway that is not busy; a busy one is asked every 500 ms."""
    scripted.set(GATEWAY, "reply 2")
    watch = client.start("-g", GATEWAY, "watch", "--interval", "20")
    try:
        assert watch.read_line(10).endswith(b"\tbusy")
        scripted.wait_requests(GATEWAY, 4, timeout=6)
        assert watch.interrupt() == 0
    finally:
        watch.kill()


# watch --once prints the first state whatever it is, as status does, and ends with its code.
WATCH_ONCE_CASES = [
    # behaviour at GATEWAY, -g, exit code, state
    ("reply 1<ISP>\\n", GATEWAY, 0, "connected"),
    ("reply 2", GATEWAY, 2, "busy"),
    ("silence", GATEWAY, 3, "no answer"),
    ("reply 7", GATEWAY, 3, "unreadable reply"),
    (None, NO_GATEWAY, 3, "no answer"),
    (None, "nosuchhost.invalid", 5, "could not send"),
    (None, "::1", 5, "could not send"),
]


@pytest.mark.parametrize("behaviour,target,code,state", WATCH_ONCE_CASES)
def test_watch_once_prints_every_outcome(client, scripted, behaviour, target, code, state):
    if behaviour is not None:
        scripted.set(GATEWAY, behaviour)
    result = client.run("-g", target, "--timeout", "0.5", "watch", "--once", "--json")
    assert result.code == code, result
    report = json.loads(result.out)
    assert (report["gateway"], report["state"]) == (target, state), result
    result = client.run("-g", target, "--timeout", "0.5", "watch", "--once")
    assert result.code == code, result
    assert result.out.count(b"\n") == 1 and result.out.split(b"\t")[1].rstrip() == \
        state.encode(), result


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


# JSON escapes every control character of a name, C1 (U+0080 to U+009F, also cp1252's undefined
# bytes) and DEL as well as C0, so that no raw control reaches a terminal that shows it.
JSON_CONTROL_CASES = [
    # reply's name bytes, options, the name as status --json and list --json write it
    (b"A\x81B", [], rb"A\u0081B"),
    (b"A\x9bB", ["--codepage", "latin1"], rb"A\u009bB"),
    (b"A\xc2\x9b[2J", ["--codepage", "utf8"], rb"A\u009b[2J"),
    (b"A\x7fB\x1b", [], rb"A\u007fB\u001b"),
    (b"Caf\xe9\x80", [], "Caf\u00e9\u20ac".encode()),
]


@pytest.mark.parametrize("name,options,written", JSON_CONTROL_CASES)
def test_json_escapes_every_control_character(client, scripted, name, options, written):
    scripted.set(GATEWAY, "reply 1<%s>\\n" % escaped(name))
    for command in ("status", "list"):
        result = client.run("-g", GATEWAY, *options, command, "--json")
        assert b'"name":"' + written + b'"' in result.out, result
        assert json.loads(result.out.splitlines()[-1].replace(b"\r", b""))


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


class RoutedGateway:
    """A gateway over a link of the test's own: the client runs in a network namespace (home)
    whose one route to the gateway 192.0.2.1 (a responder in a second namespace, peer, that
    answers every datagram with "1<ISP>\\n") goes over a veth link; drop() and restore() take
    that route away and give it back. The Windows build gets a copy of the run's Wine prefix,
    whose wineserver (which holds the sockets) starts in home."""

    ADDRESS = "192.0.2.1"
    RESPONDER = ("import socket, sys\n"
                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                 "s.bind(('192.0.2.1', 7))\n"
                 "print('ready', flush=True)\n"
                 "while True:\n"
                 "    data, source = s.recvfrom(2048)\n"
                 "    s.sendto(b'1<ISP>\\n', source)\n")

    def __init__(self, client, scratch):
        self.client, self.processes, self.env = client, [], dict(client.env)
        self.home, self.peer = self._namespace(), self._namespace()
        self.run_in(self.home, "ip", "link", "add", "llhome", "type", "veth", "peer", "name",
                    "llpeer", "netns", "/proc/%d/ns/net" % self.peer.pid)
        for holder, link, mine, other in ((self.home, "llhome", "192.0.2.2", "192.0.2.1"),
                                          (self.peer, "llpeer", "192.0.2.1", "192.0.2.2")):
            self.run_in(holder, "ip", "link", "set", "lo", "up")
            self.run_in(holder, "ip", "link", "set", link, "up")
            self.run_in(holder, "ip", "addr", "add", mine + "/32", "dev", link)
            self.run_in(holder, "ip", "route", "add", other + "/32", "dev", link)
        responder = self._start(self.peer, [sys.executable, "-c", self.RESPONDER])
        assert responder.stdout.readline() == b"ready\n"
        if client.windows:
            prefix = os.path.join(str(scratch), "prefix")
            subprocess.run(["cp", "-a", client.env["WINEPREFIX"], prefix], check=True)
            self.env["WINEPREFIX"] = prefix

    def _namespace(self):
        holder = subprocess.Popen(["unshare", "--net", "sleep", "600"])
        self.processes.append(holder)
        mine = os.readlink("/proc/self/ns/net")
        eventually(lambda: os.readlink("/proc/%d/ns/net" % holder.pid) != mine,
                   what="a network namespace")
        return holder

    def _enter(self, holder):
        return ["nsenter", "--net=/proc/%d/ns/net" % holder.pid]

    def _start(self, holder, argv, **kwargs):
        process = subprocess.Popen(self._enter(holder) + argv, stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def run_in(self, holder, *argv):
        subprocess.run(self._enter(holder) + list(argv), check=True, timeout=30)

    def drop(self):
        self.run_in(self.home, "ip", "route", "del", self.ADDRESS + "/32", "dev", "llhome")

    def restore(self):
        self.run_in(self.home, "ip", "route", "add", self.ADDRESS + "/32", "dev", "llhome")

    def start_client(self, *args):
        process = self._start(self.home, self.client.argv(["-g", self.ADDRESS] + list(args)),
                              stderr=subprocess.PIPE, env=self.env)
        return Running(process, lambda data: data.replace(b"\r\n", b"\n"))

    def stop(self):
        if self.client.windows:
            subprocess.run(self._enter(self.home) + ["wineserver", "-k"], env=self.env,
                           timeout=60)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()


def test_watch_goes_on_through_a_route_that_goes_away(client, tmp_path):
    """A link that drops for a moment (connect: network unreachable) is a 'could not send'
    line, said in words; watch goes on asking and sees the gateway again."""
    routed = RoutedGateway(client, tmp_path)
    watch = None
    try:
        watch = routed.start_client("watch", "--interval", "1")
        assert watch.read_line(60).endswith(b"\tconnected\tup ISP")
        routed.drop()
        assert watch.read_line(10).endswith(b"\tcould not send")
        routed.restore()
        assert watch.read_line(10).endswith(b"\tconnected\tup ISP")
        assert watch.interrupt() == 0
        err = watch.process.stderr.read().replace(b"\r\n", b"\n")
        assert err == b"linklampctl: could not send to 192.0.2.1: network unreachable (error %d)\n" \
            % (10051 if client.windows else 101), err
    finally:
        if watch is not None:
            watch.kill()
        routed.stop()
