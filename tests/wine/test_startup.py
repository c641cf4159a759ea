# tests/wine/test_startup.py: start-up of the real program under Wine: with and without a
# gateway, the command line's MAC rules, a second instance, the ways to end and to hide it.
import time

import pytest

from display import GREEN, RED, YELLOW, tray_icon_box
from harness import (EXIT, GATEWAY_FIELD, MAC_FIELD, MAC_HINT, STATUS_LINE, VK_ESCAPE, WAKE,
                     WM_RBUTTONUP, eventually, stays)
from peers import GATEWAY, GATEWAY_NAME

MAC_FORMAT_BOX = b"ERROR: MAC Address format: xx-xx-xx-xx-xx-xx"
MAC_HINT_TEXT = b"<- Format xx-xx-xx-xx-xx-xx"
CONNECT = b"connect\x00"


def test_start_without_gateway_shows_the_window_centred(case):
    program = case.start("")
    eventually(program.visible, 3, what="the window shown")
    assert program.text(STATUS_LINE) == b"Please specify a gateway address"
    assert program.text(GATEWAY_FIELD) == b""
    assert program.items() == []
    assert program.buttons() == (False, False)
    assert not program.enabled(WAKE)
    left, top, right, bottom = program.rect()
    screen = [int(v) for v in case.driver.call("screen")]
    assert left == screen[2] // 2 - (right - left) // 2
    assert top == screen[3] // 2 - (bottom - top) // 2
    assert program.tray_icon_exists()
    # Nothing is polled without a gateway.
    stays(lambda: case.gateway.requests() == [], 1.0, what="nothing polled")


def test_ok_with_empty_gateway_asks_for_one(case):
    program = case.start("")
    program.wait_status("Please specify a gateway address")
    program.click(1)
    program.wait_status("No gateway specified")
    assert program.visible()
    assert program.focus() == GATEWAY_FIELD
    assert case.gateway.requests() == []


def test_start_with_gateway_stays_in_the_tray(case):
    case.gateway.set(GATEWAY, "reply 1Office\n")
    program = case.start(GATEWAY_NAME)
    # The window is created shown, then hidden by the posted OK; it must stay hidden.
    eventually(lambda: not program.visible(), 3, what="the window hidden")
    stays(lambda: not program.visible(), 4.0, what="the window hidden")
    assert program.text(GATEWAY_FIELD) == GATEWAY_NAME.encode()
    first = case.gateway.wait_requests(GATEWAY, 1)[0]
    assert first[1] == CONNECT
    program.wait_status("Connected")
    assert program.running()


def test_second_instance_exits_with_1_and_shows_nothing(case):
    first = case.start("")
    handle, pid = first.wait_window()
    second = case.start(GATEWAY_NAME, wait=False)
    assert second.wait_exit(10) == 1
    assert first.window() == (handle, pid)
    assert first.message_box() is None
    assert first.running()
    # The second start sent nothing.
    assert case.gateway.requests() == []


@pytest.mark.parametrize("how", ["exit button", "escape key"])
def test_exit_ends_the_program_and_removes_the_icon(case, how):
    program = case.start("")
    handle = program.handle()
    assert program.tray_icon_exists(handle)
    if how == "exit button":
        program.click(EXIT)
    else:
        program.key(VK_ESCAPE)
    assert program.wait_exit(5) == 0
    assert case.driver.call("find") is None
    # No icon is left behind, neither in the notification area's list nor on the screen.
    # (Wine's notification area also drops the icons of windows that are gone, so this cannot
    # tell the program's own removal from Wine's clean-up.)
    assert not program.tray_icon_exists(handle)
    eventually(lambda: tray_icon_box(case.screen.grab()) is None, 3, what="the icon gone")


@pytest.mark.parametrize("how", ["close box", "system menu close", "alt+f4"])
def test_closing_the_window_hides_it(case, how):
    program = case.start("")
    handle = program.handle()
    if how == "close box":
        case.driver.call("close")
    elif how == "system menu close":
        case.driver.call("sysclose")
    else:
        # Real keys to the window, activated first by a click on its caption as a user would.
        left, top, right, _ = program.rect()
        case.desktop.xdotool("mousemove", (left + right) // 2, top + 11)
        case.desktop.xdotool("click", "1")
        eventually(lambda: case.driver.call("foreground") == [handle], 3,
                   what="the status window in the foreground")
        time.sleep(0.3)
        case.desktop.xdotool("key", "alt+F4")
    eventually(lambda: not program.visible(), 3, what="the window hidden")
    # Hidden, not ended: the window stays (a program that ended has no window, and visible
    # then fails with "no status window").
    stays(lambda: not program.visible(), 1.0, what="the window hidden")
    assert program.running()
    assert program.tray_icon_exists(handle)
    # The tray brings it back.
    program.tray(WM_RBUTTONUP)
    eventually(program.visible, 3, what="the window shown again")


# Command lines (the exact text after the program name), the message box they give, and what
# the window then shows: MAC field, MAC hint after the automatic OK, Wake enabled.
COMMAND_LINES = [
    pytest.param(GATEWAY_NAME + " 00-11-22-33-44-55", None, b"00-11-22-33-44-55", b"", True,
                 id="valid MAC"),
    pytest.param(GATEWAY_NAME + " 0-1-2-3-4-5", None, b"0-1-2-3-4-5", MAC_HINT_TEXT, False,
                 id="short MAC passes the parse, automatic OK rejects it"),
    pytest.param(GATEWAY_NAME + " ", MAC_FORMAT_BOX, b"", b"", False, id="trailing space"),
    pytest.param(GATEWAY_NAME + " nomac", MAC_FORMAT_BOX, b"nomac", MAC_HINT_TEXT, False,
                 id="no MAC"),
    pytest.param(GATEWAY_NAME + " 00:11:22:33:44:55", MAC_FORMAT_BOX, b"00:11:22:33:44:55",
                 MAC_HINT_TEXT, False, id="colons"),
    pytest.param(GATEWAY_NAME + " 0g-11-22-33-44-55", MAC_FORMAT_BOX, b"0g-11-22-33-44-55",
                 MAC_HINT_TEXT, False, id="no hex field"),
    pytest.param("   " + GATEWAY_NAME, None, b"", b"", False, id="leading blanks"),
    pytest.param(GATEWAY_NAME, None, b"", b"", False, id="bare host"),
]


@pytest.mark.parametrize("arguments, box, mac_field, hint, wake", COMMAND_LINES)
def test_command_line(case, arguments, box, mac_field, hint, wake):
    program = case.start(arguments, wait=False)
    if box is not None:
        text = eventually(program.message_box, 10, what="the MAC message box")
        assert text == box
        assert program.close_message_box()
    program.wait_window()
    # The automatic OK has run once the first request is out.
    assert case.gateway.wait_requests(GATEWAY, 1)[0][1] == CONNECT
    eventually(lambda: not program.visible(), 3, what="the window hidden by the automatic OK")
    assert program.message_box() is None
    assert program.text(GATEWAY_FIELD) == GATEWAY_NAME.encode()
    assert program.text(MAC_FIELD) == mac_field
    assert program.text(MAC_HINT) == hint
    assert program.enabled(WAKE) == wake


# MAC field texts and what OK makes of them: hint, Wake enabled.
MAC_FIELDS = [
    pytest.param("00-11-22-33-44-55", b"", True, id="17 valid"),
    pytest.param("0a-0B-0c-0D-0e-0F", b"", True, id="17 mixed case"),
    pytest.param("00-11-22-33-44-55 and more", b"", True, id="longer, first 17 valid"),
    pytest.param("00-11-22-33-44-5", MAC_HINT_TEXT, False, id="16"),
    pytest.param("0-1-2-3-4-5", MAC_HINT_TEXT, False, id="11 that would parse"),
    pytest.param("00:11:22:33:44:55", MAC_HINT_TEXT, False, id="17 colons"),
    pytest.param("", b"", False, id="empty"),
]


@pytest.mark.parametrize("field, hint, wake", MAC_FIELDS)
def test_mac_field(case, field, hint, wake):
    program = case.start("")
    program.wait_status("Please specify a gateway address")
    # From a valid MAC, so that every case shows a change of Wake or of the hint.
    program.set_text(MAC_FIELD, "00-11-22-33-44-55")
    program.click(1)
    eventually(lambda: program.enabled(WAKE), 3, what="Wake enabled")
    program.set_text(MAC_FIELD, "xx")
    program.click(1)
    eventually(lambda: program.text(MAC_HINT) == MAC_HINT_TEXT, 3, what="the hint")
    assert not program.enabled(WAKE)

    program.set_text(MAC_FIELD, field)
    program.click(1)
    eventually(lambda: program.text(MAC_HINT) == hint, 3, what="hint %r" % hint)
    assert program.enabled(WAKE) == wake
    # No gateway: the window stays and asks for one.
    assert program.text(STATUS_LINE) == b"No gateway specified"
    assert program.visible()


WS_CHILD, WS_VISIBLE, WS_DISABLED = 0x40000000, 0x10000000, 0x08000000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
SS_RIGHT = 0x2
ES_AUTOHSCROLL, ES_READONLY, ES_WANTRETURN = 0x80, 0x800, 0x1000
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_GROUPBOX, BS_FLAT = 0x0, 0x1, 0x7, 0x8000
LBS_NOTIFY, LBS_SORT, LBS_NOINTEGRALHEIGHT = 0x1, 0x2, 0x100

# The controls in template order (the tab order): id, class, text, styles that must be set,
# styles that must not be. (Wine's edit and list controls draw their border themselves and
# clear WS_BORDER, and the list shows its scroll bars only when needed, so those bits are not
# looked at here.)
CONTROLS = [
    (-1, "Static", b"Gateway IP:", WS_GROUP | SS_RIGHT, WS_TABSTOP),
    (101, "Edit", b"", WS_TABSTOP | ES_WANTRETURN | ES_AUTOHSCROLL, ES_READONLY),
    (-1, "Static", b"MAC Addr:", WS_GROUP | SS_RIGHT, WS_TABSTOP),
    (108, "Edit", b"", WS_TABSTOP | ES_AUTOHSCROLL, ES_READONLY | ES_WANTRETURN),
    (-1, "Static", b"Status:", WS_GROUP | SS_RIGHT, WS_TABSTOP),
    (105, "Edit", b"Please specify a gateway address", ES_READONLY | ES_AUTOHSCROLL, WS_TABSTOP),
    (109, "Edit", b"", ES_READONLY, WS_TABSTOP | ES_AUTOHSCROLL),
    (107, "Button", b"&Wake", BS_FLAT | WS_DISABLED, WS_TABSTOP),
    (2, "Button", b"E&xit", BS_FLAT, WS_TABSTOP | WS_DISABLED),
    (1, "Button", b"OK", WS_TABSTOP | BS_FLAT | BS_DEFPUSHBUTTON, WS_DISABLED),
    (106, "Button", b"Connections", BS_GROUPBOX, WS_TABSTOP),
    (103, "Button", b"&Hangup", WS_DISABLED | WS_TABSTOP | BS_FLAT, WS_GROUP),
    (104, "Button", b"&Dial", WS_DISABLED | WS_TABSTOP | BS_FLAT, WS_GROUP),
    (102, "ListBox", b"", LBS_NOINTEGRALHEIGHT | LBS_SORT | LBS_NOTIFY, WS_TABSTOP),
    (-1, "Static", b"Command:", WS_GROUP | SS_RIGHT, WS_TABSTOP),
    (110, "Edit", b"", WS_TABSTOP | ES_WANTRETURN | ES_AUTOHSCROLL, ES_READONLY),
]
WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, DS_SETFONT = (0x80000000, 0x00C00000, 0x80000,
                                                                 0x20000, 0x40)
WS_MAXIMIZEBOX, WS_THICKFRAME = 0x10000, 0x40000


def test_window_and_controls(case):
    program = case.start("")
    program.wait_status("Please specify a gateway address")
    answer = case.driver.call("controls")
    style, caption = int(answer[0], 16), bytes.fromhex(answer[1])
    assert caption == b"LinkLamp"
    wanted = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT
    assert style & wanted == wanted, hex(style)
    assert style & (WS_MAXIMIZEBOX | WS_THICKFRAME) == 0, hex(style)
    controls = [entry.split(":") for entry in answer[2:]]
    assert [(int(i), c) for i, c, _, _ in controls] == [(i, c) for i, c, _, _, _ in CONTROLS]
    for (ident, _, text, on, off), (_, _, seen_style, seen_text) in zip(CONTROLS, controls):
        seen = int(seen_style, 16)
        assert bytes.fromhex(seen_text) == text, ident
        assert seen & (WS_CHILD | WS_VISIBLE | on) == WS_CHILD | WS_VISIBLE | on, (ident, hex(seen))
        assert seen & off == 0, (ident, hex(seen))
        if ident in (-1,):
            assert seen & 0xF == SS_RIGHT
        if ident == 106:
            assert seen & 0xF == BS_GROUPBOX
        # The buttons' kind: OK is the default push button, the others plain push buttons.
        if ident in (1, 2, 103, 104, 107):
            kind = BS_DEFPUSHBUTTON if ident == 1 else BS_PUSHBUTTON
            assert seen & 0xF == kind, (ident, hex(seen))
    # The class: CS_HREDRAW | CS_VREDRAW, no class extra bytes, DLGWINDOWEXTRA (30).
    assert case.driver.call("classinfo") == ["3", "0", "30"]
    # The list scrolls over 1024 pixels (LB_GETHORIZONTALEXTENT).
    assert case.driver.call("sendmsg", 102, 0x193, 0, 0) == ["1024"]
    # The title bar shows the class icon, all three lamps lit.
    left, top, right, _ = program.rect()
    picture = case.screen.grab()
    title = (left, top, min(left + 30, right), top + 26)
    for colour in (RED, YELLOW, GREEN):
        assert picture.find(colour, title), colour
