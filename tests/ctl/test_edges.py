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
    time.sleep(0.2)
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
        pytest.skip("Windows tells a reader that has gone only when the next line fails")
    scripted.set(GATEWAY, "reply 1<ISP>\\n")
    watch = _watch(client, sigpipe_ignored=sigpipe_ignored)
    try:
        line = watch.stdout.readline()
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
