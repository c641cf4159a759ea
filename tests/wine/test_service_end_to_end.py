# tests/wine/test_service_end_to_end.py: linklamp.exe against the real gateway service in its
# simulated mode: a dial and a hang-up as a user makes them, seen in the list and the tray.
import os
import re

import linklampd_process
from display import GREEN, RED, UNLIT, YELLOW, tray_lamps
from harness import DIAL, HANGUP, STATUS_LINE, eventually

SERVICE = "127.0.0.20"


def start_service(session):
    """linklampd --simulate on SERVICE:7, with a dial slow enough to watch the busy tray."""
    return linklampd_process.simulated(
        os.environ["LINKLAMPD"], SERVICE, ("--dial-time", "3", "--hangup-time", "2"),
        os.path.join(session.root, "linklampd.log"))


def test_dial_and_hang_up_through_the_service(case):
    service = start_service(case.session)
    try:
        program = case.start(SERVICE)
        program.wait_status("Disconnected", timeout=15)
        assert program.items() == [b"Backup\xa0Modem", b"ISP", b"Office\xa0DSL"]
        eventually(lambda: tray_lamps(case.screen.grab()) == (RED, UNLIT, UNLIT), 3,
                   what="the disconnected picture")

        program.select_entry(b"Office\xa0DSL")
        assert program.buttons() == (True, False)  # an idle connection: Dial only
        program.click(DIAL)
        eventually(lambda: program.text(STATUS_LINE) == b"Sent command: dial Office\xa0DSL", 3,
                   what="the busy status line")
        # Busy while dialling: the red and yellow lamps.
        eventually(lambda: tray_lamps(case.screen.grab()) == (RED, YELLOW, UNLIT), 3,
                   what="the dialling picture")
        program.wait_status("Connected", timeout=10)
        eventually(lambda: b"<Office\xa0DSL>" in program.items(), 3, what="the active entry")
        eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 3,
                   what="the connected picture")

        program.select_entry(b"<Office\xa0DSL>")
        assert program.buttons() == (False, True)  # an active connection: Hangup only
        program.click(HANGUP)
        eventually(lambda: program.text(STATUS_LINE) == b"Sent command: hangup Office\xa0DSL", 3,
                   what="the busy status line")
        eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, YELLOW, UNLIT), 3,
                   what="the busy picture")
        program.wait_status("Disconnected", timeout=10)
        assert b"<Office\xa0DSL>" not in program.items()
    finally:
        service.stop()
    log = service.text()
    # The service logged the dial and the hang-up with their requester and result.
    assert re.search(r"dial of 'Office DSL' \(requested by 127\.0\.0\.1:\d+\) succeeded", log), log
    assert re.search(r"hang-up of 'Office DSL' \(requested by 127\.0\.0\.1:\d+\) succeeded", log), log
