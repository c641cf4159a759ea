# tests/web/test_web_view_lib.py: linklamp-web's control requests decided by what linklampd
# answers at the time, not by the web's last poll: a dial another client has just started makes
# the gateway busy for the web's request at once.
import json
import socket

import pytest

from waiting import eventually
from web_harness import Gateway, Web

# (what, the other client's request, the web's request, its answer, whose dial the log shows)
CASES = [
    ("another client's dial makes the gateway busy", b"dial ISP\0", ("dial", "Office DSL"),
     (409, "busy"), "'ISP'"),
    ("a dial of the same name is busy too", b"dial ISP\0", ("dial", "ISP"), (409, "busy"),
     "'ISP'"),
]


@pytest.mark.parametrize("what,other,web_request,expected,dialled", CASES,
                         ids=[c[0] for c in CASES])
def test_control_is_decided_by_linklampd_at_the_time(services, what, other, web_request,
                                                     expected, dialled):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "30"))
    web = services(Web)
    web.wait_status(lambda st: st["state"] == "disconnected", 10, "the first answer")
    # Another client of linklampd (not the web) starts a dial and is answered busy.
    other_client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_client.bind(("127.0.0.5", 0))
    other_client.settimeout(5)
    other_client.sendto(other, ("127.0.0.1", 7))
    assert other_client.recvfrom(2000)[0][:1] == b"2"
    other_client.close()
    # At once, before the web's next poll can have seen it: linklampd's answer decides.
    action, name = web_request
    s, _, body = web.control(action, name)
    assert (s, json.loads(body)["outcome"]) == expected, body
    lines = gw.control_lines()
    assert [l for l in lines if "dial of %s" % dialled in l], lines
    assert not [l for l in lines if "Office DSL" in l], lines
    # The web's status follows linklampd's: busy, with the tray's busy lamp (not its own dial).
    st = web.wait_status(lambda st: st["state"] == "busy", 5, "the busy state")
    assert st["lamp"] == "busy", st
