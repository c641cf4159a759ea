# tests/wine/test_command.py: the command field of the real program (OK runs a typed command
# before anything else), the Enter key as OK, and replies from the network that are no proper
# status reply.
import os
import time

import pytest

from harness import (COMMAND_FIELD, DIAL, GATEWAY_FIELD, HANGUP, MAC_FIELD, MAC_HINT, OK,
                     STATUS_LINE, VK_RETURN, WAKE, eventually, stays)
from peers import GATEWAY, GATEWAY_NAME

CONNECT = b"connect\x00"


def shown_without_gateway(case):
    program = case.start("")
    program.wait_status("Please specify a gateway address")
    return program


def test_hash_command_is_ignored_and_ok_applies_the_settings(case):
    program = shown_without_gateway(case)
    program.set_text(GATEWAY_FIELD, GATEWAY_NAME)
    program.set_text(COMMAND_FIELD, "#nosuchprogram.exe")
    program.click(OK)
    assert case.gateway.wait_requests(GATEWAY, 1)[0][1] == CONNECT
    eventually(lambda: not program.visible(), 3, what="hidden by OK")
    assert program.text(COMMAND_FIELD) == b"#nosuchprogram.exe"


def test_missing_program_shows_the_error_code_and_ok_does_nothing_else(case):
    program = shown_without_gateway(case)
    program.set_text(GATEWAY_FIELD, GATEWAY_NAME)
    program.set_text(COMMAND_FIELD, "nosuchprogram.exe")
    program.click(OK)
    # ERROR_FILE_NOT_FOUND.
    program.wait_status("Exec nosuchprogram.exe returned 2")
    assert program.text(COMMAND_FIELD) == b""
    stays(program.visible, 1.0, what="the window shown")
    assert case.gateway.requests() == []


def test_real_program_is_started(case):
    program = shown_without_gateway(case)
    marker = os.path.join(case.session.root, "started-%d.txt" % time.monotonic_ns())
    command = '"%s" touch %s' % (case.session.windows_path(case.session.driver_exe),
                                 case.session.windows_path(marker))
    program.set_text(COMMAND_FIELD, command)
    program.click(OK)
    program.wait_status("Exec %s returned 0" % command)
    assert program.text(COMMAND_FIELD) == b""
    eventually(lambda: os.path.exists(marker), 10, what="the started program's file")
    assert program.visible()
    assert case.gateway.requests() == []


@pytest.mark.parametrize("length", [255, 300])
def test_long_command_status_is_cut_to_255(case, length):
    program = shown_without_gateway(case)
    program.set_text(COMMAND_FIELD, "x" * length)
    program.click(OK)
    # "Exec " and the command's first 250 characters: the result number is cut off.
    program.wait_status(b"Exec " + b"x" * 250)
    assert program.text(COMMAND_FIELD) == b""
    assert program.running()


def test_enter_key_presses_ok(case):
    program = shown_without_gateway(case)
    program.set_text(GATEWAY_FIELD, GATEWAY_NAME)
    program.key(VK_RETURN)
    assert case.gateway.wait_requests(GATEWAY, 1)[0][1] == CONNECT
    eventually(lambda: not program.visible(), 3, what="hidden by OK")


# Replies that are no proper status reply, and the status line they leave after the first
# cycle (b"" when nothing changed; the window starts in the tray with an empty status line).
BAD_REPLIES = [
    pytest.param("oversize 1500", b"No response from " + GATEWAY_NAME.encode(),
                 id="longer than 1400 bytes"),
    pytest.param("empty", b"", id="empty datagram"),
    pytest.param("echo", b"", id="own request echoed"),
    pytest.param("reply 7<junk>\\n", b"", id="status 7"),
    pytest.param("reply \\0" + "1" * 40, b"", id="NUL first"),
    pytest.param("reply 1" + ("y" * 299 + "\\n") * 4 + "z" * 199, b"Connected",
                 id="1400 bytes without NUL"),
]


@pytest.mark.parametrize("behaviour, status", BAD_REPLIES)
def test_bad_replies_do_no_harm(case, behaviour, status):
    case.gateway.set(GATEWAY, behaviour)
    program = case.start(GATEWAY_NAME)
    assert case.gateway.wait_requests(GATEWAY, 1)[0][1] == CONNECT
    if status:
        program.wait_status(status, timeout=4)
    else:
        stays(lambda: program.text(STATUS_LINE) == b"", 2.5, what="the status line unchanged")
    assert program.running()
    assert program.message_box() is None
    if status == b"Connected":
        # Four entries of 299 characters; the text after the last line feed is no entry.
        eventually(lambda: program.items() == [b"y" * 299] * 4, 2, what="the four entries")


@pytest.mark.parametrize("entry, request_bytes", [
    pytest.param("q" * 1300, b"dial " + b"q" * 255 + b"\x00", id="idle entry of 1300"),
    pytest.param("<" + "q" * 1300 + ">", b"hangup " + b"q" * 254 + b"\x00",
                 id="active entry of 1300"),
])
def test_long_list_entry_gives_a_request_of_its_first_255(case, entry, request_bytes):
    case.gateway.set(GATEWAY, "reply 1%s\\n" % entry)
    program = case.start(GATEWAY_NAME)
    program.wait_status("Connected")
    eventually(lambda: program.items() == [entry.encode()], 3, what="the long entry")
    program.select(0)
    program.click(DIAL if not entry.startswith("<") else HANGUP)
    case.gateway.wait_request(GATEWAY, request_bytes, timeout=3)
    assert program.running()


def test_long_gateway_field_is_taken_up_to_255(case):
    program = shown_without_gateway(case)
    name = "h" * 300
    program.set_text(GATEWAY_FIELD, name)
    program.set_text(MAC_FIELD, "00-11-22-33-44-55" + "9" * 283)
    program.click(OK)
    box = eventually(program.message_box, 10, what="the host-entry box")
    assert b"h" * 255 in box and b"h" * 256 not in box, box
    assert program.close_message_box()
    program.wait_status((b"No response from " + b"h" * 255)[:255], timeout=4)
    assert program.enabled(WAKE)
    assert program.text(MAC_HINT) == b""
    assert program.running()


STARTF_USESHOWWINDOW, STARTF_USEHOTKEY = 0x1, 0x200
STARTF_TITLEISLINKNAME, STARTF_TITLEISAPPID = 0x800, 0x1000
SW_SHOW = 5
SHORTCUT = "C:\\users\\Public\\Start Menu\\Programs\\Startup\\LinkLamp.lnk"

# Started from a shortcut, the program's own start-up information names the shortcut (or an
# application id) and may carry a hot key; a program started from the command field must get
# none of that, only the shown window asked for.
SHORTCUT_STARTS = [
    pytest.param(SHORTCUT, STARTF_TITLEISLINKNAME | STARTF_USEHOTKEY, id="shortcut with hot key"),
    pytest.param("LinkLamp.Tray", STARTF_TITLEISAPPID, id="application id"),
]


@pytest.mark.parametrize("title, flags", SHORTCUT_STARTS)
def test_started_program_gets_none_of_the_shortcuts_identity(case, title, flags):
    program = case.start_as_shortcut("", title, flags)
    program.wait_status("Please specify a gateway address")
    report = os.path.join(case.session.root, "startup-%d.txt" % time.monotonic_ns())
    command = '"%s" startupinfo %s' % (case.session.windows_path(case.session.driver_exe),
                                       case.session.windows_path(report))
    program.set_text(COMMAND_FIELD, command)
    program.click(OK)
    program.wait_status("Exec %s returned 0" % command)
    eventually(lambda: os.path.exists(report) and os.path.getsize(report) > 0, 10,
               what="the started program's report")
    with open(report) as handle:
        seen_flags, show, seen_title = handle.read().split()
    seen_flags = int(seen_flags, 16)
    assert seen_flags & (STARTF_TITLEISLINKNAME | STARTF_USEHOTKEY | STARTF_TITLEISAPPID) == 0, \
        hex(seen_flags)
    assert seen_flags & STARTF_USESHOWWINDOW and int(show) == SW_SHOW
    assert seen_title == "-" or title.encode() not in bytes.fromhex(seen_title)
