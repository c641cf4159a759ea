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
