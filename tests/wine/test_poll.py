# tests/wine/test_poll.py: the poll story of the real program against the test gateway, checked
# on the wire and in the window: the status query, the list, Dial and Hangup requests sent at
# once, busy polling every 500 ms, disconnected, no answer; the mends of the list rebuild and of
# the whole gateway field; an unresolvable gateway.
import time

import pytest

from harness import (DIAL, EXIT, GATEWAY_FIELD, HANGUP, OK, STATUS_LINE, VK_ESCAPE, VK_RETURN,
                     WM_RBUTTONUP, eventually, stays)
from peers import GATEWAY, GATEWAY_NAME, LONG_GATEWAY, LONG_GATEWAY_NAME, OTHER_GATEWAY
from test_tray import choose, open_menu

CONNECT = b"connect\x00"
NBSP = b"\xa0"


def reply(status, *entries):
    """A test gateway reply behaviour: status character, then entries ended by line feeds."""
    return "reply " + status + "".join(entry + "\\n" for entry in entries)


def shown_connected(case, entries, arguments=GATEWAY_NAME):
    """Starts the program on a gateway that reports connected with entries; returns it once the
    list is filled, shown by a right click on the tray icon."""
    case.gateway.set(GATEWAY, reply("1", *entries))
    program = case.start(arguments)
    program.wait_status("Connected")
    eventually(lambda: len(program.items()) == len(entries), 3, what="the list filled")
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")
    return program


def test_poll_story_on_the_wire(case):
    gateway = case.gateway
    program = shown_connected(case, ["Zeta", "<Office DSL>", "Alpha"])
    first = gateway.requests(GATEWAY)[0]
    assert first[1] == CONNECT
    # The list keeps its entries sorted; nothing is selected, so neither button works yet.
    assert program.items() == [b"<Office DSL>", b"Alpha", b"Zeta"]
    assert program.buttons() == (False, False)

    # An active entry can only be hung up.
    program.select_entry("<Office DSL>")
    assert program.buttons() == (False, True)

    # Hangup: the request goes out at once (not after the 10 s interval); the gateway answers
    # busy four times (the request and three status queries), then disconnected.
    for _ in range(4):
        gateway.queue(GATEWAY, "reply 2")
    gateway.set(GATEWAY, reply("0", "Zeta", "Office DSL", "Alpha"))
    pressed = time.monotonic()
    program.click(HANGUP)
    assert program.buttons() == (False, False)
    sent = gateway.wait_request(GATEWAY, b"hangup Office" + NBSP + b"DSL\x00", after=pressed,
                                timeout=6)
    assert sent - pressed < 5.0  # at once, not after the 10 s interval (Wine on a loaded machine)
    program.wait_status(b"Sent command: hangup Office" + NBSP + b"DSL", timeout=2)
    assert program.buttons() == (False, False)

    # Busy: status queries every 500 ms until the gateway reports disconnected.
    program.wait_status("Disconnected", timeout=15)
    after = [(t, data) for t, data in gateway.requests(GATEWAY) if t > sent]
    assert [data for _, data in after[:4]] == [CONNECT] * 4
    gaps = [later - earlier for (earlier, _), (later, _) in zip([(sent, None)] + after, after)]
    # 500 ms, not the 10 s interval (the upper bound leaves Wine on a loaded machine room).
    assert all(0.4 < gap < 3.0 for gap in gaps[:4]), gaps
    # The status line comes first, then the list is rebuilt.
    eventually(lambda: program.items() == [b"Alpha", b"Office DSL", b"Zeta"], 2,
               what="the disconnected list")
    assert program.buttons() == (False, False)

    # An idle entry can only be dialled; Dial too sends at once. The gateway is silent now.
    program.select_entry("Office DSL")
    assert program.buttons() == (True, False)
    gateway.set(GATEWAY, "silence")
    pressed = time.monotonic()
    program.click(DIAL)
    sent = gateway.wait_request(GATEWAY, b"dial Office" + NBSP + b"DSL\x00", after=pressed,
                                timeout=6)
    assert sent - pressed < 5.0  # at once, not after the 10 s interval (Wine on a loaded machine)
    program.wait_status("No response from " + GATEWAY_NAME, timeout=3)
    eventually(lambda: program.items() == [], 2, what="the list cleared")
    assert program.buttons() == (False, False)


def test_busy_reply_to_dial_then_silence_counts_dots(case):
    gateway = case.gateway
    case.gateway.set(GATEWAY, reply("0", "Line 2"))
    program = case.start(GATEWAY_NAME)
    program.wait_status("Disconnected")
    eventually(lambda: program.items() == [b"Line 2"], 3, what="the list")
    program.select(0)
    assert program.buttons() == (True, False)
    gateway.queue(GATEWAY, "reply 2")
    gateway.set(GATEWAY, "silence")
    program.click(DIAL)
    # 12 bytes: "dial Line", 0xA0, "2" and the NUL.
    sent = gateway.wait_request(GATEWAY, b"dial Line" + NBSP + b"2\x00", timeout=3)
    program.wait_status(b"Sent command: dial Line" + NBSP + b"2", timeout=2)
    # The busy reply left the list as it was; silence now counts dots, one more per cycle
    # (1 s wait and 500 ms interval).
    assert program.items() == [b"Line 2"]
    program.wait_status("Server is busy.", timeout=3)
    program.wait_status("Server is busy..", timeout=3)
    queries = [t for t, data in gateway.requests(GATEWAY) if t > sent]
    assert all(data == CONNECT for t, data in gateway.requests(GATEWAY) if t > sent)
    # 1 s wait and 500 ms, not the 10 s interval (room for Wine on a loaded machine).
    assert 1.3 < queries[1] - queries[0] < 4.0, queries


@pytest.mark.parametrize("entries", [["<Office DSL>", "Beta"], ["<Office DSL>", "Alpha"]],
                         ids=["another list", "the same list"])
def test_list_rebuild_disables_dial_and_hangup(case, entries):
    program = shown_connected(case, ["<Office DSL>", "Alpha"])
    program.select_entry("<Office DSL>")
    assert program.buttons() == (False, True)
    # OK restarts the poller, whose first reply fills the list again, even the same list.
    case.gateway.set(GATEWAY, reply("1", *entries))
    before = len(case.gateway.requests(GATEWAY))
    program.click(OK)
    case.gateway.wait_requests(GATEWAY, before + 1)
    # The same list looks alike before and after its rebuild: the selection shows the rebuild.
    eventually(lambda: program.items() == [e.encode() for e in entries]
               and program.selection() == -1, 3, what="the list rebuilt without a selection")
    eventually(lambda: program.buttons() == (False, False), 2, what="Dial and Hangup disabled")


def test_selection_survives_nothing_and_ignored_while_busy(case):
    # While the poller counts busy cycles, list notifications are ignored.
    gateway = case.gateway
    program = shown_connected(case, ["<a>", "b"])
    program.select_entry("<a>")
    gateway.queue(GATEWAY, "reply 2")
    gateway.set(GATEWAY, "reply 2")
    program.click(HANGUP)
    gateway.wait_request(GATEWAY, b"hangup a\x00", timeout=3)
    program.wait_status("Sent command: hangup a", timeout=2)
    program.select_entry("b")
    assert program.buttons() == (False, False)
    program.select_entry("<a>")
    assert program.buttons() == (False, False)


@pytest.mark.parametrize("entry, expected", [
    pytest.param("<>", b"hangup \x00", id="empty active name"),
    pytest.param("<abc", b"hangup abc\x00", id="active without >"),
    pytest.param("<  spaced name> rest", b"hangup \xa0\xa0spaced\xa0name\x00", id="spaces"),
    pytest.param("<a\\tb>", b"hangup a\x00", id="tab ends the name"),
])
def test_active_entry_names(case, entry, expected):
    program = shown_connected(case, [entry])
    program.select(0)
    assert program.buttons() == (False, True)
    program.click(HANGUP)
    case.gateway.wait_request(GATEWAY, expected, timeout=3)


@pytest.mark.parametrize("entry, expected", [
    pytest.param("<", b"dial <\x00", id="marker alone"),
    pytest.param("<\\t", b"dial <\t\x00", id="white space after the marker"),
])
def test_idle_entries_that_begin_with_the_marker(case, entry, expected):
    # No name follows the '<': the entry is idle, can only be dialled, and under its whole text.
    program = shown_connected(case, [entry])
    program.select(0)
    assert program.buttons() == (True, False)
    program.click(DIAL)
    case.gateway.wait_request(GATEWAY, expected, timeout=3)


@pytest.mark.parametrize("where", ["field", "command line"])
def test_long_gateway_name_is_polled_whole(case, where):
    if where == "field":
        program = case.start("")
        program.wait_status("Please specify a gateway address")
        program.set_text(GATEWAY_FIELD, LONG_GATEWAY_NAME)
        program.click(OK)
    else:
        program = case.start(LONG_GATEWAY_NAME)
    assert case.gateway.wait_requests(LONG_GATEWAY, 1, timeout=5)[0][1] == CONNECT
    program.wait_status("No response from " + LONG_GATEWAY_NAME, timeout=4)
    assert program.message_box() is None
    assert program.text(GATEWAY_FIELD) == LONG_GATEWAY_NAME.encode()


def test_ok_switches_to_another_gateway(case):
    case.gateway.set(GATEWAY, reply("1", "One"))
    case.gateway.set(OTHER_GATEWAY, reply("0", "Two"))
    program = case.start(GATEWAY)
    program.wait_status("Connected")
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")
    program.set_text(GATEWAY_FIELD, OTHER_GATEWAY)
    program.click(OK)
    eventually(lambda: not program.visible(), 3, what="hidden by OK")
    assert case.gateway.wait_requests(OTHER_GATEWAY, 1)[0][1] == CONNECT
    program.wait_status("Disconnected", timeout=3)
    eventually(lambda: program.items() == [b"Two"], 3, what="the other gateway's list")
    # The old poller has ended: nothing more goes to the first gateway.
    count = len(case.gateway.requests(GATEWAY))
    stays(lambda: len(case.gateway.requests(GATEWAY)) == count, 1.5,
          what="no request to the first gateway")


def test_unresolvable_gateway_shows_the_host_box_and_the_window_answers(case):
    program = case.start("nohost.invalid")
    box = eventually(program.message_box, 10, what="the host-entry box")
    assert box == b"\nsockio: can't get nohost.invalid host entry\n" or \
        box.strip() == b"sockio: can't get nohost.invalid host entry", box
    # The window thread still answers while the box holds the poller.
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown while the box is open")
    assert program.close_message_box()
    program.wait_status("No response from nohost.invalid", timeout=3)
    # A new OK polls again at once: the box comes back.
    program.click(OK)
    eventually(program.message_box, 5, what="the host-entry box again")
    assert program.close_message_box()
    eventually(lambda: program.message_box() is None, 3, what="the box closed")
    assert case.gateway.requests() == []


def test_busy_reply_to_the_status_query_names_no_request(case):
    case.gateway.set(GATEWAY, "reply 2")
    program = case.start(GATEWAY_NAME)
    program.wait_status("Sent command: ")
    # 500 ms polling with the status query while busy.
    requests = case.gateway.wait_requests(GATEWAY, 3, timeout=10)
    assert [data for _, data in requests] == [CONNECT] * 3
    gaps = [b[0] - a[0] for a, b in zip(requests, requests[1:])]
    # 500 ms, not the 10 s interval (the upper bound leaves Wine on a loaded machine room).
    assert all(0.4 < gap < 3.0 for gap in gaps), gaps


def test_empty_gateway_field_with_a_poller_running_hides_and_keeps_it(case):
    program = shown_connected(case, ["Alpha"])
    program.set_text(GATEWAY_FIELD, "")
    program.click(OK)
    eventually(lambda: not program.visible(), 3, what="hidden by OK")
    assert program.text(STATUS_LINE) != b"No gateway specified"
    assert program.running()


def requests_after(case, settled, count=5, address=GATEWAY):
    """Times of the first count requests to address after the time settled, once they came."""
    return eventually(lambda: (lambda later: later[:count] if len(later) >= count else None)(
        [t for t, _ in case.gateway.requests(address) if t > settled]), 20,
        what="%d requests to %s after the program settled" % (count, address))


def test_tray_click_right_after_ok_is_handled_while_ok_waits(case):
    # OK and a right click on the icon wait in the window thread's queue together: OK's wait for
    # the old poller (which the host-entry box holds) must still handle the click at once, not
    # only once some later message comes.
    program = host_box_holds_the_poller(case)
    program.tray(WM_RBUTTONUP)
    eventually(lambda: not program.visible(), 3, what="the window hidden by the tray")
    case.driver.call("command-tray", OK, hex(WM_RBUTTONUP))
    eventually(program.visible, 5, what="the window shown by the click after OK")
    assert program.message_box() is not None
    assert program.running()


def press_ok_while_the_box_holds_the_poller(program):
    """Posts OK while the host-entry box holds the old poller, and returns once the window
    thread has taken it and waits in it for that poller: two right clicks posted after it, one
    to toggle the window and one to toggle it back, have been handled (posted messages are taken
    in order, and OK cannot end while the box is up)."""
    shown = program.visible()
    program.driver.call("command", OK)
    for state in (not shown, shown):
        program.tray(WM_RBUTTONUP)
        eventually(lambda: program.visible() == state, 5,
                   what="the window %s by the tray" % ("shown" if state else "hidden"))


def test_repeated_ok_keeps_one_poller(case):
    # Busy replies make the poller ask every 500 ms; OK after OK, each while the poller is in
    # the middle of a cycle, must leave exactly one poller asking at that pace.
    case.gateway.set(GATEWAY, "reply 2")
    program = case.start(GATEWAY_NAME)
    case.gateway.wait_requests(GATEWAY, 2, timeout=4)
    for _ in range(6):
        case.driver.call("command", OK)
        time.sleep(0.15)
    later = requests_after(case, time.monotonic() + 2.0)
    gaps = [b - a for a, b in zip(later, later[1:])]
    assert all(gap > 0.4 for gap in gaps), gaps
    assert program.running()
    # And the window still answers.
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")


@pytest.mark.parametrize("action", ["exit", "ok"])
def test_window_while_the_host_box_holds_the_poller(case, action):
    program = case.start("nohost.invalid")
    eventually(program.message_box, 10, what="the host-entry box")
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    if action == "exit":
        # Exit ends the program at once; the poller is not waited for.
        case.driver.call("command", 2)
        assert program.wait_exit(5) == 0
    else:
        # OK waits for the poller, which waits for the box: once the box is closed, the new
        # poller shows the box again, and the window answers. (The window answers during the
        # wait too, test_window_answers_while_ok_waits_for_the_old_poller; the right click comes
        # after the restart here, so that OK's hiding cannot follow it.)
        press_ok_while_the_box_holds_the_poller(program)
        old_box = case.driver.call("msgbox")[0]
        assert program.close_message_box()
        eventually(lambda: (case.driver.call("msgbox") or [old_box])[0] != old_box, 5,
                   what="the new poller's host-entry box")
        program.tray(WM_RBUTTONUP)
        eventually(program.visible, 5, what="the window answering")
        assert program.close_message_box()


def host_box_holds_the_poller(case):
    """Starts the program on a name that does not resolve: its poller shows the host-entry box
    and waits for it. The window is shown by the tray; returns the program."""
    program = case.start("nohost.invalid")
    eventually(program.message_box, 10, what="the host-entry box")
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")
    return program


def test_window_answers_while_ok_waits_for_the_old_poller(case):
    # The user fixes the mistyped gateway and presses OK while the old poller still waits for
    # its box: the window goes on answering, a second OK (and Enter) meanwhile waits for the
    # first to finish, and once the box is closed exactly one poller is left, for the gateway of
    # the OK carried out last.
    case.gateway.set(GATEWAY, "reply 2")
    program = host_box_holds_the_poller(case)
    program.set_text(GATEWAY_FIELD, GATEWAY_NAME)
    # The tray hides and shows the window while OK waits.
    press_ok_while_the_box_holds_the_poller(program)
    # Every call goes through a message with a time limit: a hung window fails them.
    program.set_text(STATUS_LINE, "marker")
    assert program.text(STATUS_LINE) == b"marker"
    # A second OK, and Enter, for another gateway: not carried out while the first OK runs
    # (taken once the right clicks posted after them have been), but once it has finished.
    case.gateway.set(OTHER_GATEWAY, "reply 2")
    program.set_text(GATEWAY_FIELD, OTHER_GATEWAY)
    case.driver.call("command", OK)
    program.key(VK_RETURN)
    for state in (False, True):
        program.tray(WM_RBUTTONUP)
        eventually(lambda: program.visible() == state, 5, what="the window toggled by the tray")
    assert program.message_box() is not None
    assert case.gateway.requests(GATEWAY) == []
    assert case.gateway.requests(OTHER_GATEWAY) == []
    assert program.close_message_box()
    # The old poller ends after its cycle; the first OK starts a poller for the first gateway,
    # then the one OK carried out after it restarts it for the other, which exactly one poller
    # then asks every 500 ms; the first gateway is asked no more.
    eventually(lambda: not program.visible(), 3, what="the window hidden by OK")
    later = requests_after(case, time.monotonic() + 1.0, address=OTHER_GATEWAY)
    gaps = [b - a for a, b in zip(later, later[1:])]
    assert all(gap > 0.4 for gap in gaps), gaps
    count = len(case.gateway.requests(GATEWAY))
    stays(lambda: len(case.gateway.requests(GATEWAY)) == count, 1.5,
          what="no request to the first gateway")
    assert program.message_box() is None
    assert program.running()


@pytest.mark.parametrize("how", ["exit button", "escape key", "tray menu"])
def test_exit_while_ok_waits_for_the_old_poller_ends_at_once(case, how):
    program = host_box_holds_the_poller(case)
    program.set_text(GATEWAY_FIELD, GATEWAY_NAME)
    press_ok_while_the_box_holds_the_poller(program)
    if how == "exit button":
        case.driver.call("command", EXIT)
    elif how == "escape key":
        program.key(VK_ESCAPE)
    else:
        program.tray(WM_RBUTTONUP)
        eventually(lambda: not program.visible(), 3, what="the window hidden by the tray")
        choose(case, open_menu(case, program), "Exit")
    # The box is still up: the old poller is neither stopped nor awaited.
    assert program.wait_exit(5) == 0
    assert case.gateway.requests(GATEWAY) == []
