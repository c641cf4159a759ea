# tests/wine/booted_gateway_case.py: linklamp.exe against a real gateway: the packaged linklampd
# in a booted container, whose connection "Provider" is an OpenVPN tunnel to a provider. Not
# part of the Wine suite's own run: tests/packaging/container-test.sh runs it from the LAN's
# namespace, with LINKLAMP_BOOTED_GATEWAY naming the gateway's LAN address.
import os

from display import GREEN, RED, UNLIT, tray_lamps
from harness import DIAL, HANGUP, eventually

PROVIDER = b"Provider"


def test_dial_and_hang_up_a_real_tunnel(case):
    program = case.start(os.environ["LINKLAMP_BOOTED_GATEWAY"])
    program.wait_status("Disconnected", timeout=15)
    assert program.items() == [PROVIDER]
    eventually(lambda: tray_lamps(case.screen.grab()) == (RED, UNLIT, UNLIT), 5,
               what="the red lamp of a gateway without its tunnel")

    program.select_entry(PROVIDER)
    program.click(DIAL)
    program.wait_status("Connected", timeout=30)
    eventually(lambda: b"<Provider>" in program.items(), 5, what="the active entry")
    eventually(lambda: tray_lamps(case.screen.grab()) == (UNLIT, UNLIT, GREEN), 5,
               what="the green lamp of the tunnel up")

    program.select_entry(b"<Provider>")
    program.click(HANGUP)
    program.wait_status("Disconnected", timeout=30)
    eventually(lambda: tray_lamps(case.screen.grab()) == (RED, UNLIT, UNLIT), 5,
               what="the red lamp again after the hang-up")
