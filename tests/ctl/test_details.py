# tests/ctl/test_details.py: what linklampctl adds from the gateway's details answers: the
# connections' since, cause, address and traffic in status --json and check's performance data,
# from linklampd --simulate, from scripted (paged, malformed, cut) answers, and none from an
# older gateway.
import calendar
import json
import re
import time

import pytest

from ctl_harness import GATEWAY

QUERY = b"connect\0"
SERVICE = "127.0.0.43"
ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def seconds_of(iso):
    assert ISO.match(iso), iso
    return calendar.timegm(time.strptime(iso, "%Y-%m-%dT%H:%M:%SZ"))


def status_json(client, *args):
    result = client.run("-g", args[0], "status", "--json", *args[1:])
    lines = result.out.splitlines()
    assert len(lines) == 1, result
    return result, json.loads(lines[0])


def by_name(report):
    return {c["name"]: c for c in report["connections"]}


DETAIL_KEYS = ("since", "cause", "address", "rx_bytes", "tx_bytes")


def test_status_json_has_the_details_of_linklampd(client, service):
    service(SERVICE, "--dial-time", "1")
    before = int(time.time())
    assert client.run("-g", SERVICE, "dial", "ISP", "--wait").code == 0
    # The counters grow while the connection is up: two readings a second and more apart.
    _, first = status_json(client, SERVICE)
    time.sleep(1.5)  # not a wait for a condition: the time the counters are to grow over
    result, second = status_json(client, SERVICE)
    assert result.code == 0, result
    isp, office = by_name(second)["ISP"], by_name(second)["Office DSL"]
    assert isp["up"] and before - 1 <= seconds_of(isp["since"]) <= time.time() + 1
    assert re.match(r"^dial:127\.0\.0\.1:\d+$", isp["cause"]), isp
    assert isp["address"] == "198.51.100.10"
    assert isp["rx_bytes"] > by_name(first)["ISP"]["rx_bytes"] > 0
    assert isp["tx_bytes"] > by_name(first)["ISP"]["tx_bytes"] > 0
    # Down since the start, never up: no address, nothing counted yet.
    assert not office["up"] and office["cause"] == "start" and "address" not in office
    assert (office["rx_bytes"], office["tx_bytes"]) == (0, 0)
    assert list(isp)[:3] == ["name", "name_hex", "up"]


# Scripted answers: the status reply, then the details pages in turn (queued, one a request).
STATUS = "reply 1<ISP>\\nModem\\nOffice\\xa0DSL\\n"
ISP_LINE = "ISP\\tup\\t1799000000\\tdial:192.0.2.10:40000\\t198.51.100.7\\t123456789012\\t42\\n"
MODEM_LINE = "Modem\\tdown\\t1799000100\\town\\t-\\t-\\t-\\n"
OFFICE_LINE = "Office\\xa0DSL\\tdown\\t0\\tstart\\t-\\t0\\t0\\n"
ISP = {"since": "2027-01-03T18:13:20Z", "cause": "dial:192.0.2.10:40000",
       "address": "198.51.100.7", "rx_bytes": 123456789012, "tx_bytes": 42}
MODEM = {"since": "2027-01-03T18:15:00Z", "cause": "own"}
OFFICE = {"since": "1970-01-01T00:00:00Z", "cause": "start", "rx_bytes": 0, "tx_bytes": 0}

SCRIPTED_CASES = [
    # what, details answers, the details of ISP, Modem, Office DSL, requests after the status
    ("one page", ["details 1/1\\n" + ISP_LINE + MODEM_LINE + OFFICE_LINE], ISP, MODEM, OFFICE,
     [b"details 1\0"]),
    ("two pages", ["details 1/2\\n" + ISP_LINE, "details 2/2\\n" + MODEM_LINE + OFFICE_LINE], ISP,
     MODEM, OFFICE, [b"details 1\0", b"details 2\0"]),
    ("the second page unanswered: the first page's", ["details 1/2\\n" + ISP_LINE, "silence"],
     ISP, {}, {}, [b"details 1\0", b"details 2\0"]),
    ("a page of another number: none", ["details 0/1\\n"], {}, {}, {}, [b"details 1\0"]),
    ("an older gateway: silence", ["silence"], {}, {}, {}, [b"details 1\0"]),
    ("an older gateway: the status reply", [STATUS], {}, {}, {}, [b"details 1\0"]),
    ("malformed lines are left out",
     ["details 1/1\\n" + ISP_LINE + "Modem\\tdown\\t-5\\town\\t-\\t-\\t-\\n"
      + "Office\\xa0DSL\\tdown\\t0\\tstart\\t999.0.0.1\\t0\\t0\\n"], ISP, {}, {},
     [b"details 1\0"]),
    ("too few and too many fields", ["details 1/1\\nISP\\tup\\t5\\town\\t-\\t1\\n"
                                     + "Modem\\tdown\\t5\\town\\t-\\t1\\t2\\t3\\n" + OFFICE_LINE],
     {}, {}, OFFICE, [b"details 1\0"]),
    ("a cut last line", ["details 1/1\\n" + ISP_LINE + "Modem\\tdown\\t1799000100\\town"], ISP,
     {}, {}, [b"details 1\0"]),
    ("a count beyond 64 bits", ["details 1/1\\nISP\\tup\\t5\\town\\t-\\t18446744073709551616\\t0"
                                "\\n" + OFFICE_LINE], {}, {}, OFFICE, [b"details 1\0"]),
]


@pytest.mark.parametrize("what,answers,isp,modem,office,requests", SCRIPTED_CASES,
                         ids=[c[0] for c in SCRIPTED_CASES])
def test_status_json_details_of_scripted_answers(client, scripted, what, answers, isp, modem,
                                                 office, requests):
    scripted.queue(GATEWAY, STATUS)
    for answer in answers:
        scripted.queue(GATEWAY, answer if answer.startswith(("reply", "silence"))
                       else "reply " + answer)
    result, report = status_json(client, GATEWAY, "--timeout", "0.5")
    assert result.code == 0 and result.err == b"", result
    got = by_name(report)
    for name, want in (("ISP", isp), ("Modem", modem), ("Office DSL", office)):
        assert {k: got[name][k] for k in DETAIL_KEYS if k in got[name]} == want, (what, name)
    assert scripted.wait_requests(GATEWAY, 1 + len(requests)) == [QUERY] + requests


@pytest.mark.parametrize("behaviour", ["reply 2", "reply 0", "silence"])
def test_no_details_are_asked_without_a_list(client, scripted, behaviour):
    scripted.set(GATEWAY, behaviour)
    client.run("-g", GATEWAY, "status", "--json", "--timeout", "0.5", "--retries", "0")
    scripted.settle()
    assert scripted.requests(GATEWAY) == [QUERY]


def test_plain_status_asks_no_details(client, scripted):
    scripted.set(GATEWAY, STATUS)
    result = client.run("-g", GATEWAY, "status")
    assert result.out == b"connected\nup ISP\ndown Modem\ndown Office DSL\n", result
    scripted.settle()
    assert scripted.requests(GATEWAY) == [QUERY]


PERF = re.compile(r"'(\w+)_ISP'=(\d+)([sB]?);;;0;")


def test_check_has_uptime_and_traffic_of_the_named_connection(client, service):
    service(SERVICE, "--dial-time", "1")
    assert client.run("-g", SERVICE, "dial", "ISP", "--wait").code == 0
    time.sleep(1.2)  # not a wait for a condition: an uptime of a second and more
    result = client.run("-g", SERVICE, "check", "ISP", "--critical-if-down", "Office DSL")
    line = result.out.decode()
    assert result.code == 2, result
    perf = line.split(" | ", 1)[1]
    data = {m.group(1): (int(m.group(2)), m.group(3)) for m in PERF.finditer(perf)}
    assert data["up"] == (1, "") and data["uptime"][1] == "s" and data["uptime"][0] >= 1, line
    assert data["rx"][1] == "B" and data["rx"][0] > 0 and data["tx"][0] > 0, line
    # The order: the connection's state, then its details; Office DSL is down: no uptime.
    assert "'up_ISP'=1;;;0;1 'uptime_ISP'=" in perf, line
    assert "'uptime_Office DSL'=0s;;;0; 'rx_Office DSL'=0B;;;0; 'tx_Office DSL'=0B;;;0;" in perf
    # Without names, the connections' states only.
    plain = client.run("-g", SERVICE, "check").out.decode()
    assert "'up_ISP'=1;;;0;1" in plain and "uptime_" not in plain and "rx_" not in plain, plain


def test_check_of_an_older_gateway_has_no_details(client, scripted):
    scripted.queue(GATEWAY, STATUS)
    result = client.run("-g", GATEWAY, "check", "ISP", "--timeout", "0.5")
    assert result.code == 0, result
    assert "uptime_" not in result.out.decode() and "'up_ISP'=1;;;0;1" in result.out.decode()
    assert scripted.wait_requests(GATEWAY, 2) == [QUERY, b"details 1\0"]
