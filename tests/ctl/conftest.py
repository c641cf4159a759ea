# tests/ctl/conftest.py: fixtures of the linklampctl suite: the client under test (native, or the
# Windows build under Wine), the scripted test gateway, the simulated service, a packet receiver.
#
# Runs inside scripts/netns-run.sh only. Environment:
#   LINKLAMPCTL          the built linklampctl or linklampctl.exe
#   LINKLAMPD            the native linklampd (run with --simulate)
#   TEST_GATEWAY         the native scripted test gateway
#   LINKLAMPCTL_RUNNER   "wine" for the Windows build (which then runs in a private Wine prefix
#                        made for the run)
import os
import shutil
import subprocess
import tempfile

import pytest

import ctl_harness
import linklampd_process


def pytest_configure(config):
    if os.environ.get("LINKLAMP_NETNS") not in ("ready", "inside"):
        raise pytest.UsageError("the linklampctl tests run only inside scripts/netns-run.sh")


@pytest.fixture(scope="session")
def client():
    path = os.environ.get("LINKLAMPCTL")
    if not path or not os.path.isfile(path):
        raise pytest.UsageError("LINKLAMPCTL must name the built client (got %r)" % path)
    runner = os.environ.get("LINKLAMPCTL_RUNNER", "")
    env = dict(os.environ)
    env.pop("LINKLAMP_GATEWAY", None)
    private = None
    if runner:
        # A private prefix, made here: its wineserver can only run inside this namespace, and
        # it uses Wine's null graphics driver, because the Winsock DLLs load user32, which waits
        # seconds in every process for a desktop that cannot start without a display. The
        # server stays up for the whole run, so that no process waits for it to start.
        private = tempfile.mkdtemp(prefix="linklampctl-wine.")
        env.update({"WINEPREFIX": os.path.join(private, "prefix"), "WINEARCH": "win32",
                    "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
        env.pop("DISPLAY", None)
        quiet = {"env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 "stdin": subprocess.DEVNULL}
        subprocess.run(["wineboot", "-i"], timeout=300, **quiet)
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v",
                        "Graphics", "/d", "null", "/f"], timeout=120, check=True, **quiet)
        subprocess.run(["wineserver", "-w"], timeout=120, **quiet)
        subprocess.run(["wineserver", "-p"], timeout=60, **quiet)
        # The first program starts Wine's helper processes, which stay; they must not inherit
        # the pipes of a case's client, whose end a case waits for.
        subprocess.run(["wine", path, "--version"], timeout=120, **quiet)
    yield ctl_harness.Client(os.path.abspath(path), runner.split(), env)
    if private:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        shutil.rmtree(private, ignore_errors=True)


def _native(variable, what):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise pytest.UsageError("%s must name %s (got %r)" % (variable, what, path))
    return os.path.abspath(path)


def _linklampd():
    return _native("LINKLAMPD", "the native linklampd")


@pytest.fixture(scope="session")
def gateway():
    shared = ctl_harness.start_test_gateway(
        _native("TEST_GATEWAY", "the scripted test gateway"), ctl_harness.SCRIPTED_ADDRESSES)
    yield shared
    shared.stop()


@pytest.fixture
def scripted(gateway):
    """The scripted gateway, silent on every address and with no events, for one case."""
    gateway.reset()
    return gateway


@pytest.fixture
def linklampd(tmp_path):
    """Starts linklampd with the given arguments, its log in the case's folder; stopped
    afterwards, a sanitizer report in its log failing the case."""
    started = []

    def start(*arguments):
        log = os.path.join(str(tmp_path), "linklampd-%d.log" % len(started))
        process = linklampd_process.Linklampd(_linklampd(), arguments, log)
        started.append(process)
        return process

    yield start
    linklampd_process.stop_all(started)


@pytest.fixture
def service(linklampd):
    """Starts linklampd --simulate on an address with the given options; stopped afterwards."""

    def start(address, *options):
        return linklampd(*linklampd_process.simulated_arguments(address, options))

    return start
