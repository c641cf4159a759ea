# tests/ctl/test_usage_history.py: linklampctl's usage and history, and check's thresholds on
# this month's online time or traffic: against linklampd --simulate with a state directory (real
# records, written every second), and against scripted answers (pages, off, '?', an older
# gateway, malformed lines, thresholds at, over and under).
import json
import re
import time

import pytest

from ctl_harness import GATEWAY
from waiting import eventually

QUERY = b"connect\0"
SERVICE = "127.0.0.45"
DAY = re.compile(r"^\d{4}-\d\d-\d\d$")
HOUR = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d[+-]\d{4}$")
MOMENT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}$")


def json_lines(result):
    return [json.loads(line) for line in result.out.splitlines()]


def start_service(service, tmp_path, *more):
    return service(SERVICE, "--state-dir", str(tmp_path), "--history-every", "1", "--dial-time",
                   "0.2", *more)


def test_usage_and_history_of_linklampd(client, service, tmp_path):
    start_service(service, tmp_path)
    assert client.run("-g", SERVICE, "dial", "ISP", "--wait").code == 0

    def counted():
        result = client.run("-g", SERVICE, "usage", "ISP", "--json")
        if result.code != 0:
            return None
        (report,) = json_lines(result)
        records = report["records"]
        return report if records and records[0]["online_seconds"] >= 2 and \
            records[0].get("rx_bytes", 0) > 0 else None

    # Two requests a probe: asked at the gateway's rate (5 a second), not past it.
    report = eventually(counted, 30, interval=0.5,
                        what="a day record of ISP with its online time and bytes")
    assert list(report) == ["gateway", "name", "name_hex", "period", "records"]
    assert (report["gateway"], report["name"], report["name_hex"], report["period"]) == (
        SERVICE, "ISP", "495350", "days")
    today = report["records"][0]
    assert DAY.match(today["start"]) and today["start"] == time.strftime("%Y-%m-%d"), today
    assert today["tx_bytes"] > 0 and today["rx_bytes"] >= today["tx_bytes"], today
    hours = json_lines(client.run("-g", SERVICE, "usage", "ISP", "--hours", "2", "--json"))[0]
    assert hours["period"] == "hours" and HOUR.match(hours["records"][0]["start"]), hours
    months = json_lines(client.run("-g", SERVICE, "usage", "ISP", "--months", "1", "--json"))[0]
    assert months["period"] == "months" and len(months["records"]) == 1
    assert months["records"][0]["start"] == time.strftime("%Y-%m-01")  # month_starts_on 1

    # Every listed connection, a table each; the ones never up have no records.
    table = client.run("-g", SERVICE, "usage")
    assert table.code == 0 and table.err == b"", table
    text = table.out.decode()
    assert text.startswith("ISP: daily records, newest first\nDAY  "), text
    assert re.search(r"^%s +\d+s +[\d.]+ KiB +[\d.]+ (KiB|B)$" % today["start"], text, re.M), text
    assert "Office DSL: no daily records\n" in text and "Backup Modem: no daily records" in text

    history = client.run("-g", SERVICE, "history", "--json")
    assert history.code == 0 and history.err == b"", history
    changes = json_lines(history)
    dial = changes[0]
    assert (dial["name"], dial["from"], dial["to"]) == ("ISP", "down", "up"), changes
    assert re.match(r"^127\.0\.0\.1:\d+$", dial["requester"]), dial
    assert dial["cause"] == "dialled by " + dial["requester"] and MOMENT.match(dial["time"])
    starts = {c["name"]: c for c in changes[1:]}
    assert set(starts) == {"ISP", "Office DSL", "Backup Modem"}, changes
    assert all(c["from"] == "none" and c["to"] == "down" and c["cause"] == "at start"
               and "requester" not in c for c in starts.values()), changes
    # One connection's, and -n.
    assert [c["name"] for c in json_lines(
        client.run("-g", SERVICE, "history", "Office DSL", "--json"))] == ["Office DSL"]
    one = client.run("-g", SERVICE, "history", "-n", "1")
    lines = one.out.decode().splitlines()
    assert one.code == 0 and len(lines) == 2, one
    assert re.match(r"^TIME +CONNECTION +FROM +TO +CAUSE$", lines[0]), lines
    assert re.match(r"^\S+  ISP +down  up    dialled by 127\.0\.0\.1:\d+$", lines[1]), lines


def test_names_past_ascii_in_tables_and_json(client, service, tmp_path):
    # A cp1252 name (the default code page): Caf\xe9 Bar, with a space that travels as 0xA0.
    start_service(service, tmp_path, "--connection", b"Caf\xe9 Bar", "--connection", "ISP")
    assert client.run("-g", SERVICE, "dial", "Café Bar", "--wait").code == 0
    def recorded():
        result = client.run("-g", SERVICE, "usage", "Café Bar", "--json")
        return result.code == 0 and json_lines(result)[0]["records"]

    eventually(recorded, 30, interval=0.5, what="a record of the connection Café Bar")
    (report,) = json_lines(client.run("-g", SERVICE, "usage", "Café Bar", "--json"))
    assert (report["name"], report["name_hex"]) == ("Café Bar", "436166e920426172")
    shown = "Café Bar".encode("cp1252" if client.windows else "utf-8")
    table = client.run("-g", SERVICE, "usage", "Café Bar")
    assert table.code == 0 and table.out.startswith(shown + b": daily records"), table
    changes = json_lines(client.run("-g", SERVICE, "history", "Café Bar", "--json"))
    assert [c["name"] for c in changes] == ["Café Bar", "Café Bar"], changes
    # The column of names is as wide as the widest as a terminal shows it: FROM stands at the
    # same character of every line.
    lines = client.run("-g", SERVICE, "history").out.splitlines()
    start = lines[0].index(b"FROM")
    texts = [line.decode("cp1252" if client.windows else "utf-8") for line in lines[1:]]
    assert len(texts) == 3 and any("Café Bar" in t for t in texts), texts
    assert all(t[start:start + 4] in ("down", "none", "up  ") for t in texts), texts


def test_a_gateway_without_history(client, service):
    service(SERVICE)  # no state directory: nothing kept
    for args, word in ((["usage"], b"usage"), (["history"], b"history"),
                       (["usage", "ISP", "--months", "2", "--json"], b"usage")):
        result = client.run("-g", SERVICE, *args)
        assert result.code == 6 and result.out == b"", result
        assert b"keeps no usage history (" + word + b" off" in result.err, result
    check = client.run("-g", SERVICE, "check", "ISP", "--warning-if-month-over", "100h")
    line = check.out.decode()
    assert check.code == 3 and line.startswith("LINKLAMP UNKNOWN: disconnected"), check
    assert "keeps no usage history (usage off" in line.split(" | ")[0], line
    assert "'month_online_ISP'=U;360000;;0; 'month_traffic_ISP'=U;;;0;" in line, line
    # Without a threshold nothing of it.
    plain = client.run("-g", SERVICE, "check", "ISP")
    assert plain.code == 0 and "month_" not in plain.out.decode(), plain


def test_check_month_thresholds_of_linklampd(client, service, tmp_path):
    start_service(service, tmp_path)
    assert client.run("-g", SERVICE, "dial", "ISP", "--wait").code == 0

    def over():
        result = client.run("-g", SERVICE, "check", "ISP", "--warning-if-month-over", "1s",
                            "--critical-if-month-over", "1TB")
        return result if result.code == 1 else None

    # Three requests a probe (status, details, usage): within the gateway's rate.
    result = eventually(over, 30, interval=1.0, what="a month of more than one second online")
    line = result.out.decode()
    assert line.startswith("LINKLAMP WARNING: connected, 1 of 1 up (ISP up (this month "), line
    assert re.search(r"'month_online_ISP'=(\d+)s;1;;0; 'month_traffic_ISP'=(\d+)B;;"
                     r"1000000000000;0;", line), line
    under = client.run("-g", SERVICE, "check", "ISP", "--critical-if-month-over", "100h")
    assert under.code == 0, under


# Scripted answers: the status reply, then the answers in turn (one a request).
STATUS = "reply 1<ISP>\\nOffice\\xa0DSL\\n"


def record(day, online=90, rx=1234, tx=56):
    counts = "- -" if rx is None else "%d %d" % (rx, tx)
    return "2027-01-%02d %d %s\\n" % (day, online, counts)


def usage_page(page, pages, days, period="d"):
    return "reply usage %s %d %d\\n" % (period, page, pages) + "".join(record(d) for d in days)


def run_scripted(client, scripted, answers, *args, count=None):
    """Runs the client against the status reply and answers; returns its result and the
    requests after the status query."""
    scripted.reset()
    scripted.queue(GATEWAY, STATUS)
    for answer in answers:
        scripted.queue(GATEWAY, answer)
    result = client.run("-g", GATEWAY, "--timeout", "0.5", "--retries", "0", *args)
    requests = scripted.wait_requests(GATEWAY, count if count is not None else 1 + len(answers))
    return result, requests[1:]


USAGE_CASES = [
    # what, answers, arguments, exit code, records shown (days of the month), the usage
    # requests, what standard error holds (None: nothing)
    ("one page", [usage_page(0, 1, [4, 3])], ["ISP"], 0, [4, 3], [b"usage d 0 ISP\0"], None),
    ("no records", [usage_page(0, 0, [])], ["ISP"], 0, [], [b"usage d 0 ISP\0"], None),
    ("two pages for 20 days", [usage_page(0, 3, range(31, 15, -1)),
                               usage_page(1, 3, range(15, 0, -1))], ["ISP", "--days", "20"], 0,
     list(range(31, 11, -1)), [b"usage d 0 ISP\0", b"usage d 1 ISP\0"], None),
    ("no page past the last", [usage_page(0, 1, range(20, 4, -1))], ["ISP"], 0,
     list(range(20, 4, -1)), [b"usage d 0 ISP\0"], None),
    ("a page full asks no more", [usage_page(0, 5, range(30, 14, -1))],
     ["ISP", "--days", "16"], 0, list(range(30, 14, -1)), [b"usage d 0 ISP\0"], None),
    ("months", [usage_page(0, 1, [1], "m")], ["ISP", "--months", "3"], 0, [1],
     [b"usage m 0 ISP\0"], None),
    ("a name with a space travels with 0xA0", [usage_page(0, 1, [2])], ["Office DSL"], 0, [2],
     [b"usage d 0 Office\xa0DSL\0"], None),
    ("off", ["reply usage off\\n"], ["ISP"], 6, None, [b"usage d 0 ISP\0"],
     b"keeps no usage history (usage off"),
    ("an older gateway: silence", ["silence"], ["ISP"], 6, None, [b"usage d 0 ISP\0"],
     b"did not answer the usage request (no answer): a gateway without usage and history"),
    ("an older gateway: the status reply", [STATUS], ["ISP"], 6, None, [b"usage d 0 ISP\0"],
     b"(another reply): a gateway without usage"),
    ("a request it cannot read", ["reply usage ?\\n"], ["ISP"], 3, None, [b"usage d 0 ISP\0"],
     b"could not read the usage request"),
    ("another page than asked", [usage_page(1, 2, [9])], ["ISP"], 3, None, [b"usage d 0 ISP\0"],
     b"did not answer the first page of the usage request (an answer to another page)"),
    ("a later page lost", [usage_page(0, 2, range(31, 15, -1)), "silence"], ["ISP"], 3,
     list(range(31, 15, -1)), [b"usage d 0 ISP\0", b"usage d 1 ISP\0"],
     b"did not answer a later page of the usage request (no answer); what came before it"),
    ("malformed lines left out",
     ["reply usage d 0 1\\n" + record(4) + "2027-01-03 -5 1 2\\n2027-01-02 5 1\\n"
      + "2027-01-01 5 18446744073709551616 0\\n" + record(1, rx=18446744073709551615, tx=0)
      + "2026-12-31 5 1 2"], ["ISP"], 0, [4, 1], [b"usage d 0 ISP\0"],
     b"lines of 127.0.0.40's usage answer for 'ISP' that could not be read are left out"),
]


@pytest.mark.parametrize("what,answers,args,code,days,requests,err", USAGE_CASES,
                         ids=[c[0] for c in USAGE_CASES])
def test_usage_of_scripted_answers(client, scripted, what, answers, args, code, days, requests,
                                   err):
    result, asked = run_scripted(client, scripted, answers, "usage", "--json", *args)
    assert result.code == code, (what, result)
    assert asked == requests, what
    if err is None:
        assert result.err == b"", (what, result)
    else:
        assert err in result.err, (what, result)
    if days is None:
        assert result.out == b"", (what, result)
        return
    (report,) = json_lines(result)
    assert [r["start"] for r in report["records"]] == [
        "2027-01-%02d" % d for d in days], what


def test_usage_records_exact_in_json_and_human_in_the_table(client, scripted):
    page = ("reply usage d 0 1\\n2027-01-04 12300 55000000000 1023\\n"
            "2027-01-03 725 - -\\n2027-01-02 0 18446744073709551615 0\\n")
    result, _ = run_scripted(client, scripted, [page], "usage", "ISP", "--json")
    (report,) = json_lines(result)
    assert report["records"] == [
        {"start": "2027-01-04", "online_seconds": 12300, "rx_bytes": 55000000000,
         "tx_bytes": 1023},
        {"start": "2027-01-03", "online_seconds": 725},
        {"start": "2027-01-02", "online_seconds": 0, "rx_bytes": 18446744073709551615,
         "tx_bytes": 0}]
    result, _ = run_scripted(client, scripted, [page], "usage", "ISP")
    assert result.code == 0 and result.err == b"", result
    row = "%-10s  %12s  %12s  %12s"
    assert result.out.decode().splitlines() == [
        "ISP: daily records, newest first",
        row % ("DAY", "ONLINE", "RECEIVED", "SENT"),
        row % ("2027-01-04", "3h 25m", "51.2 GiB", "1023 B"),
        row % ("2027-01-03", "12m 5s", "-", "-"),
        row % ("2027-01-02", "0s", "15.9 EiB", "0 B"),
        ""]


def test_usage_of_every_listed_connection_in_order(client, scripted):
    result, asked = run_scripted(
        client, scripted, [usage_page(0, 1, [4]), "reply usage h 0 1\\n"
                           "2027-01-04T10:00+0100 60 1 2\\n"], "usage", "--hours", "3",
        count=2)
    # The first answer is of days: no answer to the page asked, and nothing more is asked.
    assert asked == [b"usage h 0 ISP\0"], result
    assert result.code == 3, result
    result, asked = run_scripted(
        client, scripted, ["reply usage h 0 1\\n2027-01-04T10:00+0100 60 1 2\\n",
                           "reply usage h 0 0\\n"], "usage", "--hours", "3")
    assert asked == [b"usage h 0 ISP\0", b"usage h 0 Office\xa0DSL\0"]
    assert result.code == 0, result
    row = "%-21s  %12s  %12s  %12s\n"
    assert result.out.decode() == (
        "ISP: hourly records, newest first\n"
        + row % ("HOUR", "ONLINE", "RECEIVED", "SENT")
        + row % ("2027-01-04T10:00+0100", "1m 0s", "1 B", "2 B")
        + "\nOffice DSL: no hourly records\n\n")


@pytest.mark.parametrize("pages,code", [("0", 4), ("1", 0)])
def test_usage_of_a_name_not_listed(client, scripted, pages, code):
    """Unknown when the gateway keeps nothing of it either; shown when it does (a connection
    since removed from the file)."""
    answer = "reply usage d 0 %s\\n" % pages + (record(4) if pages == "1" else "")
    result, asked = run_scripted(client, scripted, [answer], "usage", "Gone")
    assert asked == [b"usage d 0 Gone\0"] and result.code == code, result
    if code == 4:
        assert b"lists no connection named 'Gone'" in result.err and result.out == b""
    else:
        assert result.out.startswith(b"Gone: daily records"), result


def test_a_page_dropped_once_is_asked_again(client, scripted):
    """The usage and history pages are sent again within the wait, as the status query is:
    a page the gateway's rate limit dropped is still answered."""
    scripted.queue(GATEWAY, STATUS)
    scripted.queue(GATEWAY, "silence")
    scripted.queue(GATEWAY, usage_page(0, 1, [4]))
    result = client.run("-g", GATEWAY, "--timeout", "1", "usage", "ISP", "--json")
    assert result.code == 0, result
    assert json_lines(result)[0]["records"][0]["start"] == "2027-01-04"
    assert scripted.wait_requests(GATEWAY, 3)[1:] == [b"usage d 0 ISP\0"] * 2


def change(minute, name="ISP", frm="down", to="up", requester="192.0.2.10:40000",
           cause="dialled by 192.0.2.10:40000"):
    return "2027-01-04T10:%02d:00+0100 %s %s %s %s %s\\n" % (minute, name, frm, to, requester,
                                                             cause)


HISTORY_CASES = [
    # what, answers, arguments, exit code, minutes of the changes shown, requests, stderr
    ("one page", ["reply history 0\\n" + change(5) + change(4, frm="none", to="down",
                                                          requester="-", cause="at start")],
     [], 0, [5, 4], [b"history 0\0"], None),
    ("pages along the cursor",
     ["reply history 17\\n" + change(9) + change(8), "reply history 3\\n" + change(7),
      "reply history 0\\n" + change(6) + change(5)], [], 0, [9, 8, 7, 6, 5],
     [b"history 0\0", b"history 17\0", b"history 3\0"], None),
    ("-n stops the paging", ["reply history 17\\n" + change(9) + change(8) + change(7)],
     ["-n", "2"], 0, [9, 8], [b"history 0\0"], None),
    ("of one connection", ["reply history 0\\n" + change(9, "Office\\xa0DSL")],
     ["Office DSL"], 0, [9], [b"history 0 Office\xa0DSL\0"], None),
    ("a change of another connection left out",
     ["reply history 0\\n" + change(9) + change(8, "Office\\xa0DSL")], ["ISP"], 0, [9],
     [b"history 0 ISP\0"], b"lines of 127.0.0.40's history answer that could not be read"),
    ("no changes", ["reply history 0\\n"], [], 0, [], [b"history 0\0"], None),
    ("off", ["reply history off\\n"], [], 6, None, [b"history 0\0"],
     b"keeps no usage history (history off"),
    ("an older gateway", ["silence"], [], 6, None, [b"history 0\0"],
     b"did not answer the history request (no answer)"),
    ("a request it cannot read", ["reply history ?\\n"], [], 3, None, [b"history 0\0"],
     b"could not read the history request"),
    ("a cursor that does not go back",
     ["reply history 17\\n" + change(9), "reply history 17\\n" + change(8)], [], 3, [9],
     [b"history 0\0", b"history 17\0"],
     b"did not answer a later page of the history request (an answer to another page)"),
    ("malformed lines left out",
     ["reply history 0\\n" + change(9) + "2027-01-04T10:08:00 ISP down up - on its own\\n"
      + change(7, to="busy") + change(6, cause="") + change(5)], [], 0, [9, 5],
     [b"history 0\0"], b"could not be read are left out"),
]


@pytest.mark.parametrize("what,answers,args,code,minutes,requests,err", HISTORY_CASES,
                         ids=[c[0] for c in HISTORY_CASES])
def test_history_of_scripted_answers(client, scripted, what, answers, args, code, minutes,
                                     requests, err):
    result, asked = run_scripted(client, scripted, answers, "history", "--json", *args)
    assert result.code == code, (what, result)
    assert asked == requests, what
    if err is None:
        assert result.err == b"", (what, result)
    else:
        assert err in result.err, (what, result)
    if minutes is None:
        assert result.out == b"", (what, result)
        return
    assert [c["time"] for c in json_lines(result)] == [
        "2027-01-04T10:%02d:00+0100" % m for m in minutes], what


def test_history_table(client, scripted):
    answer = ("reply history 0\\n" + change(9, "Office\\xa0DSL", "up", "down", "-", "on its own")
              + change(8))
    result, _ = run_scripted(client, scripted, [answer], "history")
    assert result.code == 0 and result.err == b"", result
    assert result.out.decode().splitlines() == [
        "TIME                      CONNECTION  FROM  TO    CAUSE",
        "2027-01-04T10:09:00+0100  Office DSL  up    down  on its own",
        "2027-01-04T10:08:00+0100  ISP         down  up    dialled by 192.0.2.10:40000"]


def month(online, rx, tx):
    return "reply usage m 0 1\\n2027-01-01 %d %s %s\\n" % (online, rx, tx)


GB50 = 50 * 1000 ** 3
CHECK_CASES = [
    # what, the month's answer, thresholds, exit code, performance data the line holds
    ("online time at the threshold", month(360000, 0, 0), ["--warning-if-month-over", "100h"],
     0, "'month_online_ISP'=360000s;360000;;0; 'month_traffic_ISP'=0B;;;0;"),
    ("online time over it", month(360001, 0, 0), ["--warning-if-month-over", "100h"], 1,
     "'month_online_ISP'=360001s;360000;;0;"),
    ("online time under it", month(359999, 0, 0), ["--critical-if-month-over", "6000m"], 0,
     "'month_online_ISP'=359999s;;360000;0;"),
    ("traffic at the threshold", month(5, GB50 - 6, 6), ["--critical-if-month-over", "50GB"],
     0, "'month_traffic_ISP'=50000000000B;;50000000000;0;"),
    ("traffic over it", month(5, GB50 - 5, 6), ["--critical-if-month-over", "50GB"], 2,
     "'month_traffic_ISP'=50000000001B;;50000000000;0;"),
    ("traffic between warning and critical", month(5, 45 * 1000 ** 3, 0),
     ["--warning-if-month-over", "40GB", "--critical-if-month-over", "50GB"], 1,
     "'month_traffic_ISP'=45000000000B;40000000000;50000000000;0;"),
    ("traffic over both", month(5, 60 * 1000 ** 3, 0),
     ["--warning-if-month-over", "40GB", "--critical-if-month-over", "50GB"], 2, None),
    ("a size in MiB", month(5, 500 * 2 ** 20 + 1, 0), ["--warning-if-month-over", "500MiB"], 1,
     "'month_traffic_ISP'=524288001B;524288000;;0;"),
    ("plain bytes", month(5, 1000, 0), ["--warning-if-month-over", "1000"], 0, None),
    ("time warned, traffic under its critical", month(400000, 1, 1),
     ["--warning-if-month-over", "100h", "--critical-if-month-over", "50GB"], 1,
     "'month_online_ISP'=400000s;360000;;0; 'month_traffic_ISP'=2B;;50000000000;0;"),
    ("no counters: a time threshold", month(400000, "-", "-"),
     ["--critical-if-month-over", "3d"], 2, "'month_online_ISP'=400000s;;259200;0; "
     "'month_traffic_ISP'=U;;;0;"),
    ("no counters: a size threshold", month(5, "-", "-"), ["--critical-if-month-over", "1GB"],
     3, "'month_traffic_ISP'=U;;1000000000;0;"),
    ("no record yet", "reply usage m 0 0\\n", ["--critical-if-month-over", "1s"], 0,
     "'month_online_ISP'=0s;;1;0; 'month_traffic_ISP'=0B;;;0;"),
    ("usage off", "reply usage off\\n", ["--warning-if-month-over", "1h"], 3,
     "'month_online_ISP'=U;3600;;0; 'month_traffic_ISP'=U;;;0;"),
    ("an older gateway", "silence", ["--warning-if-month-over", "1h"], 3, None),
]


@pytest.mark.parametrize("what,answer,limits,code,perf", CHECK_CASES,
                         ids=[c[0] for c in CHECK_CASES])
def test_check_month_thresholds(client, scripted, what, answer, limits, code, perf):
    scripted.queue(GATEWAY, STATUS)
    scripted.queue(GATEWAY, "reply details 1/1\\n")
    scripted.queue(GATEWAY, answer)
    result = client.run("-g", GATEWAY, "--timeout", "0.5", "--retries", "0", "check", "ISP",
                        *limits)
    line = result.out.decode()
    assert result.code == code, (what, result)
    status = ["OK", "WARNING", "CRITICAL", "UNKNOWN"][code]
    assert line.startswith("LINKLAMP %s: connected, 1 of 1 up (ISP up" % status), (what, line)
    if perf is not None:
        assert perf in line.split(" | ", 1)[1], (what, line)
    if answer.startswith("reply usage m 0 1"):
        assert "(this month " in line.split(" | ")[0], line
    if code == 3:
        reason = line.split(" | ")[0]
        assert ("keeps no usage history" in reason or "did not answer the usage" in reason
                or "counts no traffic" in reason), (what, line)
    assert scripted.wait_requests(GATEWAY, 3) == [QUERY, b"details 1\0", b"usage m 0 ISP\0"]


def test_check_asks_no_usage_without_a_threshold(client, scripted):
    scripted.queue(GATEWAY, STATUS)
    scripted.queue(GATEWAY, "reply details 1/1\\n")
    result = client.run("-g", GATEWAY, "--timeout", "0.5", "check", "ISP")
    assert result.code == 0 and "month_" not in result.out.decode(), result
    scripted.settle()
    assert scripted.requests(GATEWAY) == [QUERY, b"details 1\0"]


def test_check_asks_once_of_a_gateway_without_history(client, scripted):
    scripted.queue(GATEWAY, STATUS)
    scripted.queue(GATEWAY, "reply details 1/1\\n")
    scripted.queue(GATEWAY, "reply usage off\\n")
    result = client.run("-g", GATEWAY, "--timeout", "0.5", "check", "ISP", "Office DSL",
                        "--warning-if-month-over", "1h")
    line = result.out.decode()
    assert result.code == 3, result
    assert "'month_online_ISP'=U;3600;;0;" in line and "'month_online_Office DSL'=U;3600;;0;" in line
    scripted.settle()
    assert scripted.requests(GATEWAY) == [QUERY, b"details 1\0", b"usage m 0 ISP\0"]


USAGE_ERRORS = [
    (["usage", "--days", "0"], b"--days: '0' is not a number from 1 to 400"),
    (["usage", "--days", "401"], b"--days: '401' is not a number from 1 to 400"),
    (["usage", "--months", "121"], b"--months: '121' is not a number from 1 to 120"),
    (["usage", "--hours", "49"], b"--hours: '49' is not a number from 1 to 48"),
    (["usage", "--days", "3", "--months", "2"], b"give one of --hours, --days and --months"),
    (["history", "-n", "0"], b"-n: '0' is not a number from 1 to 1000"),
    (["history", "-n1001"], b"-n: '1001' is not a number from 1 to 1000"),
    (["history", "--days", "3"], b"--days goes with usage"),
    (["usage", "-n", "3"], b"-n goes with history"),
    (["usage", "ISP", "Modem"], b"unexpected argument 'Modem'"),
    (["status", "--warning-if-month-over", "1h"], b"go with check"),
]


@pytest.mark.parametrize("args,message", USAGE_ERRORS, ids=[" ".join(a) for a, _ in USAGE_ERRORS])
def test_usage_errors(client, args, message):
    result = client.run("-g", GATEWAY, *args)
    assert result.code == 64 and message in result.err and result.out == b"", result


@pytest.mark.parametrize("args,message", [
    (["--warning-if-month-over", "5x"], b"'5x' is neither a duration (100h, 90m, 3d) nor a size"),
    (["--critical-if-month-over", "500M"], b"'500M' is neither a duration"),
    (["--critical-if-month-over", "0h"], b"'0h' is neither"),
    ([], b"need the NAME of a connection"),
])
def test_check_month_threshold_errors(client, args, message):
    more = ["ISP"] if args else ["--warning-if-month-over", "1h"]
    result = client.run("-g", GATEWAY, "check", *more, *args)
    assert result.code == 3 and message in result.err, result
    assert result.out.startswith(b"LINKLAMP UNKNOWN: "), result
