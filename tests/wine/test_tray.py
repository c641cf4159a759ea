# tests/wine/test_tray.py: the tray icon of the real program: the right and left buttons, the
# Exit / Show / Wake menu chosen with the real mouse, the double click, the Wake button and the
# packets seen inside the namespace, the icon added again for a restarted notification area,
# and the lit lamps of the tray picture in the taskbar.
import time

import pytest

from display import GREEN, RED, UNLIT, YELLOW, tray_icon_box, tray_lamps, tray_tip
from harness import (COMMAND_FIELD, DIAL, EXIT, GATEWAY_FIELD, HANGUP, MAC_FIELD, OK, STATUS_LINE,
                     VK_ESCAPE, VK_RETURN, WAKE, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONUP,
                     WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP, eventually, stays)
from peers import GATEWAY, GATEWAY_NAME, OTHER_GATEWAY, magic_packet

WM_COMMAND = 0x111
MAC = "0a-0b-0c-0d-0e-0f"
MAC_BYTES = [0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F]


def reply(status, *entries):
    return "reply " + status + "".join(entry + "\\n" for entry in entries)


def hidden(case, arguments, silent=False):
    """Starts the program with a gateway; returns it once the automatic OK has hidden it (and,
    for a silent gateway, once its first cycle has shown that no answer came)."""
    program = case.start(arguments)
    # The automatic OK has run once the poller it starts has sent its first request.
    case.gateway.wait_requests(GATEWAY, 1)
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    if silent:
        program.wait_status("No response from " + GATEWAY_NAME, timeout=3)
    return program


def show(program):
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")


def hide(program):
    program.tray(WM_RBUTTONUP)
    eventually(lambda: not program.visible(), 3, what="the window hidden")


def reach_busy(case, program, dialing):
    """Brings a connected program showing one idle and one active entry to the busy state, by a
    Dial or a Hangup request that the gateway answers busy once; then the gateway is silent,
    so the tray stays busy while the dots grow every 1.5 s."""
    show(program)
    program.select_entry("Idle" if dialing else "<Active>")
    case.gateway.queue(GATEWAY, "reply 2")
    case.gateway.set(GATEWAY, "silence")
    program.click(DIAL if dialing else HANGUP)
    program.wait_status(b"Sent command: " + (b"dial Idle" if dialing else b"hangup Active"))


def connected_program(case, status="1"):
    case.gateway.set(GATEWAY, reply(status, "Idle", "<Active>"))
    program = hidden(case, GATEWAY_NAME)
    program.wait_status("Connected" if status == "1" else "Disconnected")
    return program


# The right button's status text per state, checked by first writing a marker into the status
# line, so that only the right button can have put the state's text there.
RIGHT_BUTTON_STATES = [
    pytest.param(None, "Please specify a gateway", id="no gateway"),
    pytest.param("silence", "No response from " + GATEWAY_NAME, id="neutral"),
    pytest.param("1", "Connected", id="connected"),
    pytest.param("0", "Disconnected", id="disconnected"),
    pytest.param("busy", "Busy", id="busy"),
]


@pytest.mark.parametrize("state, text", RIGHT_BUTTON_STATES)
def test_right_button_toggles_the_window_with_the_state_text(case, state, text):
    if state is None:
        program = case.start("")
        program.wait_status("Please specify a gateway address")
        hide(program)  # shown after a start without gateway: the first right click hides it
    elif state == "silence":
        program = hidden(case, GATEWAY_NAME, silent=True)
    elif state == "busy":
        program = connected_program(case)
        reach_busy(case, program, dialing=False)
        hide(program)
    else:
        program = connected_program(case, state)
    for attempt in range(3):
        # The busy poller writes the status line every 1.5 s; try again if it came between.
        program.set_text(STATUS_LINE, "marker")
        show(program)
        seen = program.text(STATUS_LINE)
        if seen == text.encode() or state != "busy":
            break
        hide(program)
    assert seen == text.encode()
    # Shown in the foreground.
    eventually(lambda: case.driver.call("foreground") == [program.handle()], 2,
               what="the status window in the foreground")
    hide(program)
    assert program.running()


def test_left_button_hides_a_shown_window(case):
    program = case.start("")
    eventually(program.visible, 3, what="the window shown")
    program.tray(WM_LBUTTONDOWN)
    eventually(lambda: not program.visible(), 3, what="the window hidden")
    assert case.driver.call("menu") is None


@pytest.mark.parametrize("mouse", [WM_MOUSEMOVE, WM_LBUTTONUP, WM_RBUTTONDOWN, 0x207, 0x208],
                         ids=["move", "left up", "right down", "middle down", "middle up"])
@pytest.mark.parametrize("shown", [True, False], ids=["shown", "hidden"])
def test_other_mouse_messages_do_nothing(case, mouse, shown):
    program = hidden(case, GATEWAY_NAME + " " + MAC, silent=True)
    if shown:
        show(program)
    program.set_text(STATUS_LINE, "marker")
    program.tray(mouse)
    stays(lambda: program.visible() == shown, 0.5, what="visibility unchanged")
    assert program.text(STATUS_LINE) == b"marker"
    assert case.driver.call("menu") is None
    assert case.wake.received() == []


def minimise(case, program):
    """A real click on the window's minimise box (the first of the three title-bar boxes)."""
    # A window just restored takes a moment to be drawn and activated; a user sees it first.
    time.sleep(0.5)
    left, top, right, bottom = program.rect()
    case.desktop.xdotool("mousemove", right - 51, top + 11)
    time.sleep(0.1)
    case.desktop.xdotool("click", "1")
    eventually(lambda: case.driver.call("iconic") == ["1"], 3, what="the window minimised")


def test_minimised_window_counts_as_shown(case):
    program = case.start("")
    eventually(program.visible, 3, what="the window shown")
    minimise(case, program)
    hide(program)
    show(program)
    assert case.driver.call("iconic") == ["0"]
    minimise(case, program)
    program.tray(WM_LBUTTONDOWN)
    eventually(lambda: not program.visible(), 3, what="hidden by the left button")


def open_menu(case, program, x=600, y=400):
    """Left button on the icon of the hidden window, the pointer at (x, y): the menu opens with
    its right edge at the pointer and its top 8 pixels above it. Returns its rectangle."""
    case.desktop.xdotool("mousemove", x, y)
    eventually(lambda: case.driver.call("cursor") == [str(x), str(y)], 2, what="the pointer")
    program.tray(WM_LBUTTONDOWN)
    answer = eventually(lambda: case.driver.call("menu"), 3, what="the tray menu")
    left, top, right, bottom = (int(v) for v in answer[1:])
    assert (right, top) == (x, y - 8)
    # The status window was brought to the foreground before the menu opened.
    assert case.driver.call("foreground") == [program.handle()]
    return left, top, right, bottom


# Item rows of the menu (Exit, separator, Show, Wake), as offsets from its top or bottom edge.
def menu_item_point(box, item):
    left, top, right, bottom = box
    row = {"Exit": top + 11, "Show": bottom - 28, "Wake": bottom - 11}[item]
    return (left + right) // 2, row


def dark_pixels(picture, box, item):
    x, y = menu_item_point(box, item)
    return len(picture.find((0, 0, 0), (box[0] + 4, y - 6, box[2] - 4, y + 6)))


def choose(case, box, item):
    x, y = menu_item_point(box, item)
    case.desktop.xdotool("mousemove", x, y)
    time.sleep(0.2)
    case.desktop.xdotool("click", "1")


def test_menu_show(case):
    program = hidden(case, GATEWAY_NAME)
    box = open_menu(case, program)
    choose(case, box, "Show")
    eventually(program.visible, 3, what="the window shown by Show")
    eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone")
    assert case.driver.call("iconic") == ["0"]


def test_menu_exit_ends_the_program(case):
    program = hidden(case, GATEWAY_NAME)
    handle = program.handle()
    box = open_menu(case, program)
    choose(case, box, "Exit")
    assert program.wait_exit(5) == 0
    assert not program.tray_icon_exists(handle)


# Exit ends the process at once, also when the shell answers the icon's removal late (Wine
# without a taskbar answers after 2 s, while it hides its notification area): installers wait
# for the process to end before they replace or remove linklamp.exe. Here the answer comes 20 s
# after the shell has removed the icon; the process must be gone long before that.
@pytest.mark.parametrize("exit_by", ["button", "escape", "menu"])
def test_exit_ends_the_process_while_the_shell_answers_the_removal_late(
        case, tray_fault_exe, exit_by):
    case.gateway.set(GATEWAY, reply("1", "Office"))
    program = case.start(GATEWAY_NAME, wait=False, program=tray_fault_exe,
                         environment={"LINKLAMP_TRAY_SLOW_DELETE": "20000"})
    handle = program.wait_window()[0]
    program.wait_status("Connected", timeout=10)
    if exit_by == "button":
        case.driver.call("post", hex(WM_COMMAND), EXIT, 0)  # as the installers send it
    elif exit_by == "escape":
        show(program)
        program.key(VK_ESCAPE)
    else:
        choose(case, open_menu(case, program), "Exit")
    eventually(lambda: case.driver.call("find") is None, 5, what="the window gone")
    assert program.wait_exit(10) == 0, "the process waited for the shell's late answer"
    # The removal was asked for (Wine's taskbar has dropped the icon of the ended window already,
    # so the shell may answer that it had none), and no icon is left.
    assert NIM_DELETE in [operation for operation, _ in tray_calls(program)]
    assert not program.tray_icon_exists(handle)


@pytest.mark.parametrize("mac, packet", [
    pytest.param(MAC, magic_packet(MAC_BYTES), id="valid MAC"),
    pytest.param(None, None, id="no MAC: greyed"),
])
def test_menu_wake(case, mac, packet):
    program = hidden(case, GATEWAY_NAME + (" " + mac if mac else ""), silent=True)
    box = open_menu(case, program)
    picture = case.screen.grab()
    # Show is drawn in black; Wake too when it is enabled, in grey when it is greyed.
    assert dark_pixels(picture, box, "Show") > 10
    assert (dark_pixels(picture, box, "Wake") > 10) == (mac is not None)
    program.set_text(STATUS_LINE, "marker")
    choose(case, box, "Wake")
    if packet is not None:
        received = case.wake.wait_packet()
        assert received.data == packet
        assert received.destination == "255.255.255.255"
        eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone")
    else:
        stays(lambda: case.wake.received() == [], 1.0, what="no packet from the greyed Wake")
        # Nothing chosen yet: a click outside closes the menu.
        case.desktop.xdotool("mousemove", 100, 100)
        case.desktop.xdotool("click", "1")
        eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone")
    # The menu's Wake shows no status text.
    assert program.text(STATUS_LINE) == b"marker"
    assert not program.visible()
    assert program.running()


def test_double_click_without_mac_wakes_the_all_zero_address(case):
    program = hidden(case, GATEWAY_NAME, silent=True)
    program.set_text(STATUS_LINE, "marker")
    program.tray(WM_LBUTTONDBLCLK)
    received = case.wake.wait_packet()
    assert received.data == magic_packet([0] * 6)
    assert len(received.data) == 102
    assert received.destination == "255.255.255.255"
    stays(lambda: len(case.wake.received()) == 1, 0.5, what="one packet")
    assert program.text(STATUS_LINE) == b"marker"
    assert not program.visible()


def test_double_click_on_a_shown_window_hides_it_then_wakes(case):
    program = hidden(case, GATEWAY_NAME + " " + MAC)
    show(program)
    for mouse in (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP):
        program.tray(mouse)
    received = case.wake.wait_packet()
    assert received.data == magic_packet(MAC_BYTES)
    eventually(lambda: not program.visible(), 3, what="the window hidden")
    assert case.driver.call("menu") is None


@pytest.mark.parametrize("where", ["command line", "field"])
def test_wake_button(case, where):
    case.gateway.set(GATEWAY, reply("1", "Idle"))
    if where == "command line":
        program = hidden(case, GATEWAY_NAME + " " + MAC)
        program.wait_status("Connected")
        show(program)
    else:
        program = hidden(case, GATEWAY_NAME + " 00-00-00-00-00-01")
        program.wait_status("Connected")
        show(program)
        program.set_text(MAC_FIELD, MAC)
        program.click(1)
        eventually(lambda: not program.visible(), 3, what="hidden by OK")
        program.wait_status("Connected")
        show(program)
    program.select_entry("Idle")
    assert program.buttons() == (True, False)
    assert program.enabled(WAKE)
    program.click(WAKE)
    received = case.wake.wait_packet()
    assert received.data == magic_packet(MAC_BYTES)
    assert received.destination == "255.255.255.255"
    assert program.text(STATUS_LINE) == b"Magic Packet sent to 0A-0B-0C-0D-0E-0F"
    assert program.buttons() == (False, False)
    stays(lambda: len(case.wake.received()) == 1, 0.5, what="one packet")


def test_icon_added_again_when_the_notification_area_restarts(case):
    program = connected_program(case)
    handle = program.handle()
    eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 3,
               what="the connected picture")
    # The notification area loses the icon, as when it restarts, and tells every window.
    assert case.driver.call("traydelete", handle) == ["1"]
    assert not program.tray_icon_exists(handle)
    case.driver.call("taskbarcreated")
    eventually(lambda: program.tray_icon_exists(handle), 3, what="the icon added again")
    # With the current picture, and it still works.
    eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 3,
               what="the connected picture again")
    show(program)
    assert program.text(STATUS_LINE) == b"Connected"


# The lit lamps of the tray picture for each state, sampled from a screenshot of the taskbar.
TRAY_PICTURES = [
    pytest.param("neutral", (RED, YELLOW, GREEN), id="neutral: all lamps"),
    pytest.param("connected", (UNLIT, UNLIT, GREEN), id="connected: green bottom lamp"),
    pytest.param("disconnected", (RED, UNLIT, UNLIT), id="disconnected: red top lamp"),
    pytest.param("hangup", (UNLIT, YELLOW, UNLIT), id="busy: yellow middle lamp"),
    pytest.param("dial", (RED, YELLOW, UNLIT), id="dialling: red and yellow lamps"),
]


@pytest.mark.parametrize("state, lamps", TRAY_PICTURES)
def test_tray_picture(case, state, lamps):
    if state == "neutral":
        program = hidden(case, GATEWAY_NAME, silent=True)
    elif state == "disconnected":
        program = connected_program(case, "0")
    else:
        program = connected_program(case)
        if state in ("hangup", "dial"):
            reach_busy(case, program, dialing=state == "dial")
    eventually(lambda: tray_lamps(case.screen.grab()) == lamps, 3,
               what="the tray picture %r" % (lamps,))


# The tray tip: "LinkLamp" at start, the gateway once a poller runs, then the status text of
# the last change of state (a silent gateway changes nothing from the neutral start).
TRAY_TIPS = [
    pytest.param("", None, "LinkLamp", id="no gateway"),
    pytest.param(GATEWAY_NAME, "silence", "Dial-Up connection status for " + GATEWAY_NAME,
                 id="poller started"),
    pytest.param(GATEWAY_NAME, "1", "Connected", id="connected"),
    pytest.param(GATEWAY_NAME, "0", "Disconnected", id="disconnected"),
]


@pytest.mark.parametrize("arguments, state, tip", TRAY_TIPS)
def test_tray_tip(case, arguments, state, tip):
    if state is None:
        program = case.start(arguments)
        program.wait_status("Please specify a gateway address")
    elif state == "silence":
        program = hidden(case, arguments, silent=True)
    else:
        program = connected_program(case, state)
    assert tray_tip(case.screen, case.desktop, case.driver) == tip.encode()


@pytest.mark.parametrize("name", ["Active", "n" * 200], ids=["short", "cut to 127"])
def test_busy_tray_tip_names_the_request(case, name):
    case.gateway.set(GATEWAY, reply("1", "<%s>" % name))
    program = hidden(case, GATEWAY_NAME)
    program.wait_status("Connected")
    show(program)
    eventually(lambda: program.items() == [b"<%s>" % name.encode()], 3, what="the list")
    program.select(0)
    case.gateway.queue(GATEWAY, "reply 2")
    case.gateway.set(GATEWAY, "silence")
    program.click(HANGUP)
    status = b"Sent command: hangup " + name.encode()
    program.wait_status(status)
    hide(program)
    assert tray_tip(case.screen, case.desktop, case.driver) == status[:127]


# The address the double click wakes: the six values parsed last, whether or not the MAC text
# was accepted (a failed parse keeps the fields converted before it; the field rule of OK does
# not parse texts shorter than 17 characters).
DOUBLE_CLICK_ADDRESSES = [
    pytest.param("1ff-0-0-0-0-0", None, [0xFF, 0, 0, 0, 0, 0], id="1ff gives ff"),
    pytest.param("0-1-2-3-4-5", None, [0, 1, 2, 3, 4, 5], id="short text parsed at start"),
    pytest.param("11-22-33-zz-44-55", b"ERROR: MAC Address format: xx-xx-xx-xx-xx-xx",
                 [0x11, 0x22, 0x33, 0, 0, 0], id="failed parse keeps its first fields"),
]


@pytest.mark.parametrize("mac, box, address", DOUBLE_CLICK_ADDRESSES)
def test_double_click_wakes_the_last_parsed_address(case, mac, box, address):
    program = case.start(GATEWAY_NAME + " " + mac, wait=False)
    if box is not None:
        assert eventually(program.message_box, 10, what="the MAC message box") == box
        program.close_message_box()
    program.wait_window()
    case.gateway.wait_requests(GATEWAY, 1)
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    assert not program.enabled(WAKE)
    program.tray(WM_LBUTTONDBLCLK)
    assert case.wake.wait_packet().data == magic_packet(address)


def test_silence_after_connected_turns_neutral(case):
    case.gateway.set(GATEWAY, reply("1", "<Active>"))
    program = hidden(case, GATEWAY_NAME)
    program.wait_status("Connected")
    show(program)
    eventually(lambda: program.items() == [b"<Active>"], 3, what="the list")
    program.select(0)
    assert program.buttons() == (False, True)
    eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 3,
               what="the connected picture")
    # A new poller (OK) finds the gateway silent: neutral picture, the no-answer tip, both
    # buttons disabled, the list cleared.
    case.gateway.set(GATEWAY, "silence")
    program.click(1)
    program.wait_status("No response from " + GATEWAY_NAME, timeout=3)
    eventually(lambda: program.buttons() == (False, False), 2, what="Dial and Hangup disabled")
    eventually(lambda: program.items() == [], 2, what="the list cleared")
    eventually(lambda: tray_lamps(case.screen.grab()) == (RED, YELLOW, GREEN), 3,
               what="the neutral picture")
    assert tray_tip(case.screen, case.desktop, case.driver) == \
        ("No response from " + GATEWAY_NAME).encode()


def test_real_clicks_on_the_tray_icon(case):
    # Through the notification area itself: the real mouse on the icon in the taskbar.
    program = hidden(case, GATEWAY_NAME, silent=True)
    left, top = eventually(lambda: tray_icon_box(case.screen.grab()), 3, what="the tray icon")
    x, y = left + 8, top + 8
    case.desktop.xdotool("mousemove", x, y)
    time.sleep(0.2)
    case.desktop.xdotool("click", "3")
    eventually(program.visible, 3, what="the window shown by a right click")
    assert program.text(STATUS_LINE) == ("No response from " + GATEWAY_NAME).encode()
    case.desktop.xdotool("mousemove", x, y)
    case.desktop.xdotool("click", "3")
    eventually(lambda: not program.visible(), 3, what="the window hidden by a right click")
    # A left click on the icon of the hidden window opens the menu at the pointer.
    case.desktop.xdotool("mousemove", x, y)
    time.sleep(0.2)
    case.desktop.xdotool("click", "1")
    menu = eventually(lambda: case.driver.call("menu"), 3, what="the tray menu")
    # Its right edge at the pointer; so near the bottom of the screen the menu is moved up to
    # fit, so its top is not 8 pixels above the pointer here (open_menu checks that).
    assert int(menu[3]) == x
    box = tuple(int(v) for v in menu[1:])
    choose(case, box, "Show")
    eventually(program.visible, 3, what="the window shown by Show")


def test_ok_sets_the_tip_for_the_new_gateway(case):
    program = hidden(case, GATEWAY_NAME, silent=True)
    show(program)
    program.set_text(GATEWAY_FIELD, OTHER_GATEWAY)
    program.click(1)
    case.gateway.wait_requests(OTHER_GATEWAY, 1)
    program.wait_status("No response from " + OTHER_GATEWAY, timeout=3)
    # Still neutral, so the tip is the one OK set for the new poller.
    assert tray_tip(case.screen, case.desktop, case.driver) == \
        ("Dial-Up connection status for " + OTHER_GATEWAY).encode()


def tray_calls(program):
    """The notification area calls of linklamp_tray_fault.exe so far: [(operation, result)],
    operation 0 add, 1 modify, 2 delete, 3 set focus."""
    with open(program.log_path, "rb") as handle:
        lines = handle.read().decode("latin-1").splitlines()
    return [(int(words[1]), int(words[2])) for words in (line.split() for line in lines)
            if len(words) == 3 and words[0] == "tray"]


NIM_ADD, NIM_MODIFY, NIM_DELETE, NIM_SETFOCUS = 0, 1, 2, 3

# Started at log-on, the program adds its icon while Explorer is still starting: the first adds
# fail (or time out although the shell took the icon), and no "TaskbarCreated" follows, since the
# notification area already exists. The icon must come all the same, with the current picture,
# and the retries must stop once it is there.
ADD_FAULTS = [
    pytest.param("3", [0, 0, 0, 1], id="three adds fail"),
    pytest.param("1 carried", [0], id="an add times out but is carried out"),
]


@pytest.mark.parametrize("faults, adds", ADD_FAULTS)
def test_failed_add_is_retried_until_the_icon_is_there(case, tray_fault_exe, faults, adds):
    case.gateway.set(GATEWAY, reply("1", "Idle"))
    program = case.start(GATEWAY_NAME, wait=False, program=tray_fault_exe,
                         environment={"LINKLAMP_TRAY_ADD_FAULTS": faults})
    handle = eventually(program.window, 10, what="the status window")[0]
    case.gateway.wait_requests(GATEWAY, 1)
    eventually(lambda: program.tray_icon_exists(handle), 15, what="the icon added by a retry")
    # The picture is the current one: the gateway's connection is up.
    eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 5,
               what="the connected picture")
    # No further adds once the icon is there (the retry's timer has stopped): two of its
    # periods and more.
    stays(lambda: [result for operation, result in tray_calls(program)
                   if operation == NIM_ADD] == adds, 4.5, what="no add after the icon's")
    # And the icon works.
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")
    assert program.text(STATUS_LINE) == b"Connected"


# The tray menu makes the hidden status window the foreground window (so that the menu closes on
# a click elsewhere). Once the menu ends without showing the window, the keyboard must not stay
# with the hidden window: there Escape would end the program, Enter run the command field unseen,
# and typing edit the gateway field.
MENU_ENDINGS = [
    pytest.param("escape", id="cancelled with escape"),
    pytest.param("click outside", id="cancelled by a click elsewhere"),
    pytest.param("wake", id="wake chosen"),
]


@pytest.mark.parametrize("ending", MENU_ENDINGS)
def test_keys_after_the_tray_menu_never_reach_the_hidden_window(case, ending):
    program = hidden(case, GATEWAY_NAME + " " + MAC, silent=True)
    handle = program.handle()
    program.set_text(COMMAND_FIELD, "nosuchprogram.exe")
    program.set_text(STATUS_LINE, "marker")
    # A click on the empty desktop first, so that the display's keyboard goes to Wine's desktop.
    case.desktop.xdotool("mousemove", 400, 100)
    case.desktop.xdotool("click", "1")
    box = open_menu(case, program)
    if ending == "escape":
        # Escape as typed while the menu is open: to the thread that tracks it.
        case.driver.call("fgkey", hex(VK_ESCAPE))
    elif ending == "click outside":
        case.desktop.xdotool("mousemove", 100, 100)
        case.desktop.xdotool("click", "1")
    else:
        choose(case, box, "Wake")
        case.wake.wait_packet()
    eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone")
    eventually(lambda: case.driver.call("foreground") != [handle], 3,
               what="another foreground window than the hidden one")
    # Keys as typed, to whatever has the keyboard now: real ones and posted ones.
    case.desktop.xdotool("type", "typed")
    case.desktop.xdotool("key", "Return")
    case.desktop.xdotool("key", "Escape")
    for key in (VK_RETURN, VK_ESCAPE):
        case.driver.call("fgkey", hex(key))
    # Nothing they could do happens: no end, no showing, no edit, no command run.
    stays(lambda: (program.running() and not program.visible() and
                   program.text(GATEWAY_FIELD) == GATEWAY_NAME.encode() and
                   program.text(COMMAND_FIELD) == b"nosuchprogram.exe" and
                   program.text(STATUS_LINE) == b"marker"), 1.0,
          what="the hidden window untouched by the keys")
    # The tray still opens the menu.
    open_menu(case, program)
    case.driver.call("fgkey", hex(VK_ESCAPE))
    eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone again")
    assert program.running()


# While a notification-area call waits for the shell, the messages other programs send to
# LinkLamp are handled (as during any call to another process). An OK among them must not wait
# for the old poller there: the call holds stateLock, which a poller in its cycle needs to end.
# Here setting the focus back after the menu takes 4 s; two OKs are sent meanwhile, the second
# while the poller the first started waits out its silent first cycle.
def test_ok_sent_while_a_tray_call_waits_for_the_shell(case, tray_fault_exe):
    case.gateway.set(GATEWAY, "silence")
    program = case.start(GATEWAY_NAME, wait=False, program=tray_fault_exe,
                         environment={"LINKLAMP_TRAY_SLOW_FOCUS": "4000"})
    eventually(program.window, 10, what="the status window")
    case.gateway.wait_requests(GATEWAY, 1)
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    program.wait_status("No response from " + GATEWAY_NAME, timeout=3)
    open_menu(case, program)
    case.driver.call("fgkey", hex(VK_ESCAPE))
    eventually(lambda: case.driver.call("menu") is None, 3, what="the menu gone")
    before = len(case.gateway.requests(GATEWAY))
    for _ in range(2):
        started = time.monotonic()
        program.click(OK)  # sent, and answered at once
        assert time.monotonic() - started < 2.0
        time.sleep(0.3)
    # Once the slow call returned, both OKs are carried out (each sets the tip while no poller
    # runs), a poller polls, and the program answers.
    def tips_after_the_focus():
        calls = tray_calls(program)
        focus = [i for i, (operation, _) in enumerate(calls) if operation == NIM_SETFOCUS]
        return bool(focus) and calls[focus[0] + 1:].count((NIM_MODIFY, 1)) >= 2

    eventually(tips_after_the_focus, 10, what="the two restarts' tips")
    eventually(lambda: len(case.gateway.requests(GATEWAY)) > before, 5,
               what="a request of the restarted poller")
    assert program.running()
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown")
