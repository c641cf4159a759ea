# tests/ctl/test_ctl.py: linklampctl from outside, as whole processes over real sockets, against
# the scripted test gateway and linklampd --simulate: outputs, exit codes, what goes on the wire.
import json
import os
import socket
import subprocess
import time

import pytest

import linklampd_process
from ctl_harness import GATEWAY, OTHER, Receiver, magic_packet

QUERY = b"connect\0"

# Standing answers of the scripted gateway, and what `status` makes of each.
STATUS_CASES = [
    # behaviour, exit code, standard output
    ("reply 1<ISP>\\nOffice DSL\\n", 0, b"connected\nup ISP\ndown Office DSL\n"),
    ("reply 0ISP\\n<Office\\xa0DSL>\\n", 1, b"disconnected\ndown ISP\nup Office DSL\n"),
    ("reply 0", 1, b"disconnected\n"),
    ("reply 2<ISP>\\n", 2, b"busy\nup ISP\n"),
    ("silence", 3, b"no answer\n"),
    ("reply 7", 3, b"unreadable reply\n"),
]


@pytest.mark.parametrize("behaviour,code,out", STATUS_CASES)
def test_status(client, scripted, behaviour, code, out):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, "status")
    assert (result.code, result.out) == (code, out), result
    # Unanswered, the query is sent again halfway through the wait.
    queries = [QUERY, QUERY] if behaviour == "silence" else [QUERY]
    assert scripted.wait_requests(GATEWAY, len(queries)) == queries


# Names in the gateway's code page: JSON carries them as text (UTF-8 as it is, other bytes as the
# characters of the same numbers) and as the exact bytes in hex.
JSON_CASES = [
    ("reply 1<ISP>\\nOffice DSL\\n", 0, "connected",
     [("ISP", "495350", True), ("Office DSL", "4f66666963652044534c", False)]),
    ("reply 0Caf\\xe9\\n", 1, "disconnected", [("Caf\u00e9", "436166e9", False)]),
    # Read by the default code page, cp1252.
    ("reply 1<Caf\\xc3\\xa9\\xa0Bar>\\n", 0, "connected",
     [("Caf\u00c3\u00a9 Bar", "436166c3a920426172", True)]),
    ("reply 0Quote\"\\\\Back\\n", 1, "disconnected",
     [("Quote\"\\Back", "51756f7465225c4261636b", False)]),
    ("reply 2", 2, "busy", None),
    ("silence", 3, "no answer", None),
]


@pytest.mark.parametrize("behaviour,code,state,connections", JSON_CASES)
def test_status_json(client, scripted, behaviour, code, state, connections):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, "status", "--json")
    assert result.code == code, result
    lines = result.out.splitlines()
    assert len(lines) == 1, result
    report = json.loads(lines[0])
    assert report["gateway"] == GATEWAY and report["state"] == state
    if connections is None:
        assert report["connections"] == []
    else:
        assert [(c["name"], c["name_hex"], c["up"]) for c in report["connections"]] == connections


def test_list_prints_names_as_typed(client, scripted):
    scripted.set(GATEWAY, "reply 1<Office\\xa0DSL>\\nBackup Modem\\nCaf\\xe9\\n")
    result = client.run("-g", GATEWAY, "list")
    # Plain output is UTF-8 on Linux, the ANSI code page on Windows.
    cafe = b"Caf\xe9" if client.windows else "Caf\u00e9".encode()
    assert (result.code, result.out) == (0, b"Office DSL\nBackup Modem\n" + cafe + b"\n"), result
    listed = client.run("-g", GATEWAY, "list", "--json")
    assert listed.code == 0
    names = [json.loads(line) for line in listed.out.splitlines()]
    assert [(n["name"], n["name_hex"], n["up"]) for n in names] == [
        ("Office DSL", "4f66666963652044534c", True),
        ("Backup Modem", "4261636b7570204d6f64656d", False),
        ("Caf\u00e9", "436166e9", False)]


def test_control_bytes_of_a_reply_do_not_reach_the_terminal(client, scripted):
    scripted.set(GATEWAY, "reply 0Evil\\x1b]0;title\\x07\\tname\\n")
    result = client.run("-g", GATEWAY, "list")
    assert (result.code, result.out) == (0, b"Evil?]0;title??name\n"), result
    listed = json.loads(client.run("-g", GATEWAY, "list", "--json").out)
    assert listed["name"] == "Evil\x1b]0;title\x07\tname"
    assert bytes.fromhex(listed["name_hex"]) == b"Evil\x1b]0;title\x07\tname"


@pytest.mark.parametrize("behaviour,code", [("reply 2", 2), ("silence", 3), ("reply 7", 3)])
def test_list_without_a_list(client, scripted, behaviour, code):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, "list")
    assert (result.code, result.out) == (code, b""), result
    assert result.err


def test_gateway_from_the_environment(client, scripted):
    scripted.set(OTHER, "reply 1<ISP>\\n")
    result = client.run("status", env={"LINKLAMP_GATEWAY": OTHER})
    assert (result.code, result.out) == (0, b"connected\nup ISP\n"), result
    # -g wins over the environment.
    scripted.set(GATEWAY, "reply 0ISP\\n")
    result = client.run("-g", GATEWAY, "status", env={"LINKLAMP_GATEWAY": OTHER})
    assert result.code == 1


# Dial and hang-up against the scripted gateway: the list it answers the status query with, the
# command line, the exit code, and every request it received.
LISTED = "reply 0ISP\\nOffice DSL\\n<Caf\\xe9>\\n"
REQUEST_CASES = [
    # standing answer, arguments, exit code, requests
    (LISTED, ["dial", "Office DSL"], 0, [QUERY, b"dial Office\xa0DSL\0"]),
    (LISTED, ["dial", "--name-hex", "4f66666963652044534c"], 0,
     [QUERY, b"dial Office\xa0DSL\0"]),
    (LISTED, ["dial", "--name-hex", "4F6666696365A044534C"], 0,
     [QUERY, b"dial Office\xa0DSL\0"]),
    (LISTED, ["hangup", "--name-hex", "436166e9"], 0, [QUERY, b"hangup Caf\xe9\0"]),
    (LISTED, ["hangup", b"Caf\xe9"], 0, [QUERY, b"hangup Caf\xe9\0"]),
    (LISTED, ["dial", "--", "ISP"], 0, [QUERY, b"dial ISP\0"]),
    # Not in the list: exit 4, nothing sent but the query.
    (LISTED, ["dial", "Office  DSL"], 4, [QUERY]),
    (LISTED, ["dial", "isp"], 4, [QUERY]),
    (LISTED, ["hangup", "--name-hex", "436166"], 4, [QUERY]),
    # A reply with no list: the name is not checked.
    ("reply 0", ["dial", "Anything"], 0, [QUERY, b"dial Anything\0"]),
    ("reply 2", ["hangup", "Any Thing"], 0, [QUERY, b"hangup Any\xa0Thing\0"]),
    # No answer to the query (sent again halfway through the wait): nothing else is sent.
    ("silence", ["dial", "ISP"], 3, [QUERY, QUERY]),
]


@pytest.mark.parametrize("behaviour,args,code,requests", REQUEST_CASES)
def test_dial_and_hangup_requests(client, scripted, behaviour, args, code, requests):
    scripted.set(GATEWAY, behaviour)
    result = client.run("-g", GATEWAY, *args)
    assert result.code == code, result
    assert result.out == b""
    assert scripted.wait_requests(GATEWAY, len(requests)) == requests


def test_request_not_answered(client, scripted):
    # The query is answered, the dial is not: exit 3.
    scripted.command("queue %s reply 0ISP\\n" % GATEWAY)
    result = client.run("-g", GATEWAY, "dial", "ISP")
    assert result.code == 3, result
    assert scripted.wait_requests(GATEWAY, 2) == [QUERY, b"dial ISP\0"]


def test_wait_reads_the_answers_to_the_polls(client, scripted):
    # Queued answers: the list, busy for the request and one poll, then the connection up.
    for behaviour in ("reply 0ISP\\n", "reply 2", "reply 2", "reply 1<ISP>\\n"):
        scripted.command("queue %s %s" % (GATEWAY, behaviour))
    result = client.run("-g", GATEWAY, "dial", "ISP", "--wait", "10")
    assert result.code == 0, result
    assert scripted.wait_requests(GATEWAY, 4) == [QUERY, b"dial ISP\0", QUERY, QUERY]


# Bad input: exit 64, a message on standard error, nothing on standard output, nothing sent.
USAGE_CASES = [
    [],
    ["status", "--bogus"],
    ["frobnicate"],
    ["status", "extra"],
    ["-g"],
    ["-g", "", "status"],
    ["-g", "gate\x01way", "status"],
    ["-g", "x" * 256, "status"],
    ["dial"],
    ["dial", ""],
    ["dial", "x" * 255],
    ["dial", "tab\there"],
    ["dial", "line\nfeed"],
    ["dial", "del\x7f"],
    ["hangup", "--name-hex", "abc"],
    ["hangup", "--name-hex", "zz"],
    ["hangup", "--name-hex", "410042"],
    ["hangup", "--name-hex", "41" * 255],
    ["hangup", "A", "--name-hex", "41"],
    ["dial", "ISP", "--wait", "soon"],
    ["dial", "ISP", "--wait=-1"],
    ["dial", "ISP", "--wait", "86401"],
    ["dial", "ISP", "--json"],
    ["status", "--wait"],
    ["list", "--name-hex", "41"],
    ["status", "--to", "127.0.0.1"],
    ["wake"],
    ["wake", "00-11-22-33-44"],
    ["wake", "00-11-22-33-44-gg"],
    ["wake", "zz:11:22:33:44:55"],
    ["wake", "00-11-22-33-44-55", "--port", "0"],
    ["wake", "00-11-22-33-44-55", "--port", "65536"],
    ["wake", "00-11-22-33-44-55", "--port", "7x"],
    ["wake", "00-11-22-33-44-55", "--to", ""],
    ["wake", "00-11-22-33-44-55", "--json"],
    ["wake", "--via-gateway"],
    ["wake", "Office PC", "--via-gateway", "--to", "127.0.0.1"],
    ["wake", "Office PC", "--via-gateway", "--port", "9"],
    ["wake", "tab\there", "--via-gateway"],
    ["wake", "Office PC", "--via-gateway", "--wait-up"],
    ["wake", "Office PC", "--via-gateway", "--wait-up", "127.0.0.1"],
    ["wake", "Office PC", "--via-gateway", "--wait-up", "127.0.0.1:0"],
    ["wake", "Office PC", "--via-gateway", "--wait-up", ":22"],
    ["status", "--via-gateway"],
    ["dial", "ISP", "--wait-up", "127.0.0.1:22"],
]


@pytest.mark.parametrize("args", USAGE_CASES, ids=lambda a: " ".join(a)[:40] or "nothing")
def test_bad_input_sends_nothing(client, scripted, args):
    scripted.set(GATEWAY, LISTED)
    wake = Receiver("0.0.0.0", 7)
    try:
        full = args if args[:1] == ["-g"] else ["-g", GATEWAY] + args
        result = client.run(*full)
        assert result.code == 64, result
        assert result.out == b"" and b"linklampctl: " in result.err, result
        # A status query afterwards is the first thing the gateway sees; by the time it is
        # answered, any broadcast sent before it would be waiting at the port.
        assert client.run("-g", GATEWAY, "status").code == 1
        assert scripted.wait_requests(GATEWAY, 1) == [QUERY]
        assert wake.nothing_waiting()
    finally:
        wake.close()


def test_no_gateway_is_a_usage_error(client, scripted):
    # On Linux the gateway is then 127.0.0.1 (see test_edges.py); a desktop is never the gateway.
    if not client.windows:
        pytest.skip("Windows only")
    result = client.run("status")
    assert result.code == 64 and b"LINKLAMP_GATEWAY" in result.err, result
    assert client.run("dial", "ISP", env={"LINKLAMP_GATEWAY": ""}).code == 64


def test_help_and_version(client):
    helped = client.run("--help")
    assert helped.code == 0 and helped.err == b""
    for code in (b"0 ", b"1 ", b"2 ", b"3 ", b"4 ", b"64 "):
        assert b"\n  " + code in helped.out
    version = client.run("--version")
    assert version.code == 0 and version.out.startswith(b"linklampctl ")


def test_unresolvable_gateway(client):
    result = client.run("-g", "no-such-gateway.test", "status")
    assert (result.code, result.out) == (5, b"could not send\n"), result
    assert result.err == b"linklampctl: could not send: cannot resolve 'no-such-gateway.test' " \
        b"(the gateway)\n", result


def test_socket_failures_go_to_standard_error(client, tmp_path):
    # Without a services database there is no "echo" port: sockio's line, on standard error.
    empty = tmp_path / "services"
    empty.write_bytes(b"")
    if client.windows:
        # Winsock reads the prefix's services file, which the wineserver opens on the program's
        # behalf: it is emptied where the wineserver sees it, in this (private) mount namespace,
        # for the one run.
        services = os.path.join(client.env["WINEPREFIX"], "drive_c", "windows", "system32",
                                "drivers", "etc", "services")
        subprocess.run(["mount", "--bind", str(empty), services], check=True)
        try:
            result = client.run("-g", GATEWAY, "status")
        finally:
            subprocess.run(["umount", services], check=True)
    else:
        result = client.run_with_mount(str(empty), "/etc/services", "-g", GATEWAY, "status")
    assert (result.code, result.out) == (5, b"could not send\n"), result
    assert result.err.startswith(b"linklampctl: could not send: the services database has no "
                                 b"entry for echo/udp"), result


WAKE_CASES = [
    # arguments, receiver address and port, packet's address bytes
    (["00-11-22-33-44-55"], ("0.0.0.0", 7), [0x00, 0x11, 0x22, 0x33, 0x44, 0x55]),
    (["0a:0b:0c:0d:0e:0f"], ("0.0.0.0", 7), [0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F]),
    (["AA-BB-CC-DD-EE-FF", "--to", "127.0.0.45"], ("127.0.0.45", 7), [0xAA, 0xBB, 0xCC, 0xDD,
                                                                      0xEE, 0xFF]),
    (["1-2-3-4-5-6", "--to", "127.0.0.45", "--port", "9"], ("127.0.0.45", 9), [1, 2, 3, 4, 5, 6]),
    (["01:02:03:04:05:06", "--port", "4009"], ("0.0.0.0", 4009), [1, 2, 3, 4, 5, 6]),
]


@pytest.mark.parametrize("args,where,mac", WAKE_CASES)
def test_wake(client, args, where, mac):
    receiver = Receiver(*where)
    try:
        result = client.run("wake", *args)
        assert (result.code, result.out) == (0, b""), result
        assert receiver.receive() == magic_packet(mac)
    finally:
        receiver.close()


def test_wake_to_an_unresolvable_host(client):
    result = client.run("wake", "00-11-22-33-44-55", "--to", "no-such-host.test")
    assert result.code == 5 and b"cannot resolve 'no-such-host.test'" in result.err, result


# --wait through linklampd --simulate: a real dial and hang-up.
SERVICE = "127.0.0.42"


def test_wait_through_a_dial_and_a_hangup(client, service):
    service(SERVICE, "--dial-time", "1", "--hangup-time", "1")
    assert client.run("-g", SERVICE, "dial", "Office DSL", "--wait").code == 0
    status = client.run("-g", SERVICE, "status")
    assert (status.code, status.out) == (0, b"connected\ndown ISP\nup Office DSL\n"
                                            b"down Backup Modem\n")
    assert client.run("-g", SERVICE, "hangup", "Office DSL", "--wait", "20").code == 0
    assert client.run("-g", SERVICE, "status").code == 1


def test_wait_for_a_failing_dial(client, service):
    service(SERVICE, "--dial-time", "1", "--fail-dial", "ISP")
    result = client.run("-g", SERVICE, "dial", "ISP", "--wait")
    assert result.code == 1 and b"did not succeed" in result.err, result


def test_wait_runs_out(client, service):
    service(SERVICE, "--dial-time", "4")
    result = client.run("-g", SERVICE, "dial", "ISP", "--wait", "1")
    assert result.code == 2 and b"gave up" in result.err, result
    # The dial goes on at the gateway.
    assert client.run("-g", SERVICE, "status").code == 2


def test_wait_for_a_hangup_of_a_connection_that_is_down(client, service):
    service(SERVICE)
    # The service refuses the hang-up and answers at once with the connection down.
    assert client.run("-g", SERVICE, "hangup", "ISP", "--wait").code == 0


# --wait while a dial or hang-up of the same connection is still running: the gateway does
# nothing with the request, and its busy replies still list the connection as it was before the
# running operation, so only a list that showed it away, or a reply no longer busy, tells.
RUNNING_CASES = [
    # set up with --wait, started and left running, waited for, exit code, ISP up afterwards
    (["dial", "ISP"], ["hangup", "ISP"], ["dial", "ISP", "--wait", "20"], 1, False),
    ([], ["dial", "ISP"], ["hangup", "ISP", "--wait", "20"], 1, True),
    ([], ["dial", "ISP"], ["dial", "ISP", "--wait", "20"], 0, True),
    (["dial", "ISP"], ["hangup", "ISP"], ["hangup", "ISP", "--wait", "20"], 0, False),
]


@pytest.mark.parametrize("ready,running,waited,code,up", RUNNING_CASES)
def test_wait_while_another_operation_runs(client, service, ready, running, waited, code, up):
    service(SERVICE, "--dial-time", "3", "--hangup-time", "3")
    if ready:
        # ISP up first, waited for.
        assert client.run("-g", SERVICE, *ready, "--wait").code == 0
    assert client.run("-g", SERVICE, *running).code == 0
    result = client.run("-g", SERVICE, *waited)
    assert result.code == code, result
    reached = b"up ISP\n" if waited[0] == "dial" else b"down ISP\n"
    assert result.out == (reached if code == 0 else b""), result
    if code == 1:
        assert b"did not succeed" in result.err, result
    status = client.run("-g", SERVICE, "is-up", "ISP")
    assert status.code == (0 if up else 1), status


def test_watch_prints_the_first_state_and_ends_on_ctrl_c(client, scripted):
    scripted.set(GATEWAY, "reply 1<ISP>\\nOffice DSL\\n")
    watch = client.start("-g", GATEWAY, "watch")
    try:
        line = watch.read_line(10)
        stamp, rest = line.split(b"\t", 1)
        assert len(stamp) == 20 and stamp.endswith(b"Z"), line
        assert rest == b"connected\tup ISP\tdown Office DSL"
        assert watch.interrupt() == 0
    finally:
        watch.kill()


def test_watch_through_a_dial_and_a_hangup(client, service):
    # Dial and hang-up take 12 s each, so that the watch's 10-second poll falls into both.
    service(SERVICE, "--connection", "ISP", "--dial-time", "12", "--hangup-time", "12")
    watch = client.start("-g", SERVICE, "watch", "--json")
    try:
        states = []

        def next_report():
            report = json.loads(watch.read_line(20))
            assert report["time"].endswith("Z") and report["gateway"] == SERVICE
            states.append(report["state"])
            return report

        assert next_report()["connections"] == [{"name": "ISP", "name_hex": "495350",
                                                 "up": False}]
        assert client.run("-g", SERVICE, "dial", "ISP").code == 0
        assert next_report()["state"] == "busy"
        up = next_report()
        assert up["state"] == "connected" and up["connections"][0]["up"] is True
        assert client.run("-g", SERVICE, "hangup", "ISP").code == 0
        assert next_report()["state"] == "busy"
        assert next_report()["state"] == "disconnected"
        assert states == ["disconnected", "busy", "connected", "busy", "disconnected"]
        assert watch.interrupt() == 0
    finally:
        watch.kill()


# wake NAME --via-gateway: one request, which the gateway answers with its status; then
# --wait-up waits for a TCP connection to succeed.
UP_HOST = "127.0.0.46"


def test_wake_via_the_gateway_sends_one_request(client, scripted):
    scripted.set(GATEWAY, LISTED)
    result = client.run("-g", GATEWAY, "wake", "Office PC", "--via-gateway")
    assert (result.code, result.out) == (0, b""), result
    assert scripted.wait_requests(GATEWAY, 1) == [b"wake Office\xa0PC\0"]


def test_wake_via_a_gateway_that_does_not_answer(client, scripted):
    scripted.set(GATEWAY, "silence")
    result = client.run("-g", GATEWAY, "wake", "NAS", "--via-gateway", "--wait-up",
                        UP_HOST + ":4022", "1")
    assert result.code == 3 and b"no answer" in result.err, result


@pytest.mark.parametrize("listening,seconds,code", [(True, "5", 0), (False, "1", 2)])
def test_wake_then_wait_until_up(client, scripted, listening, seconds, code):
    scripted.set(GATEWAY, "reply 0")
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((UP_HOST, 4022))
    if listening:
        server.listen(4)
    try:
        started = time.monotonic()
        result = client.run("-g", GATEWAY, "wake", "NAS", "--via-gateway", "--wait-up",
                            UP_HOST + ":4022", seconds)
        assert result.code == code, result
        if not listening:
            assert b"did not accept a connection within 1 second\n" in result.err, result
            assert time.monotonic() - started >= 1.0
    finally:
        server.close()


@pytest.mark.parametrize("listening,seconds,code", [(True, "5", 0), (False, "1", 2)])
def test_wake_from_here_then_wait_until_up(client, listening, seconds, code):
    receiver = Receiver("0.0.0.0", 7)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((UP_HOST, 4023))
    if listening:
        server.listen(4)
    try:
        started = time.monotonic()
        result = client.run("wake", "00-11-22-33-44-55", "--wait-up", UP_HOST + ":4023", seconds)
        assert (result.code, result.out) == (code, b""), result
        assert receiver.receive() == magic_packet([0, 0x11, 0x22, 0x33, 0x44, 0x55])
        if not listening:
            assert b"did not accept a connection within 1 second\n" in result.err, result
            assert time.monotonic() - started >= 1.0
    finally:
        server.close()
        receiver.close()


def test_wake_via_linklampd(client, linklampd, tmp_path):
    """The real service wakes its host on loopback: the packet arrives on the directed broadcast
    of 127.0.0.0/8; an unknown name is answered too and sends nothing (the next packets to come
    are those of a wake after it)."""
    config = tmp_path / "linklampd.toml"
    config.write_text(
        '[service]\nlisten = ["127.0.0.47"]\n\n'
        '[[connection]]\nname = "ISP"\ninterface = "llnone0"\n'
        'dial = ["/bin/true"]\nhangup = ["/bin/true"]\n\n'
        '[[host]]\nname = "Office PC"\nmac = "00-00-5e-00-53-01"\ninterface = "lo"\n'
        'port = 4009\nrepeat = 2\n\n'
        '[[host]]\nname = "NAS"\nmac = "00-00-5e-00-53-02"\ninterface = "lo"\n'
        'port = 4009\nrepeat = 2\n')
    receiver = Receiver("0.0.0.0", 4009)
    try:
        linklampd(*linklampd_process.configured_arguments(str(config)))
        result = client.run("-g", "127.0.0.47", "wake", "Office PC", "--via-gateway")
        assert (result.code, result.out) == (0, b""), result
        packet = magic_packet([0x00, 0x00, 0x5E, 0x00, 0x53, 0x01])
        assert [receiver.receive(), receiver.receive()] == [packet, packet]
        result = client.run("-g", "127.0.0.47", "wake", "Nobody", "--via-gateway")
        assert result.code == 0, result
        result = client.run("-g", "127.0.0.47", "wake", "NAS", "--via-gateway")
        assert (result.code, result.out) == (0, b""), result
        packet = magic_packet([0x00, 0x00, 0x5E, 0x00, 0x53, 0x02])
        assert [receiver.receive(), receiver.receive()] == [packet, packet]
    finally:
        receiver.close()
