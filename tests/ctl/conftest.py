# tests/ctl/conftest.py: fixtures of the linklampctl suite: the client under test (native, or the
# Windows build under Wine), the scripted test gateway, the simulated service, a packet receiver.
#
# Runs inside scripts/netns-run.sh only. Environment:
#   LINKLAMPCTL          the built linklampctl or linklampctl.exe
#   LINKLAMPD            the native linklampd (run with --simulate)
#   TEST_GATEWAY         the native scripted test gateway
#   LINKLAMPCTL_RUNNER   "wine" for the Windows build (then WINEPREFIX names a prefix whose
#                        wineserver runs in this namespace, or a private one is made here)
import os
import shutil
import subprocess
import tempfile

import pytest

import ctl_harness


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
        env.setdefault("WINEDEBUG", "-all")
        env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        if not env.get("WINEPREFIX"):
            # A fresh prefix: its wineserver can only start inside this namespace.
            private = tempfile.mkdtemp(prefix="linklampctl-wine.")
            env["WINEPREFIX"] = os.path.join(private, "prefix")
            env["WINEARCH"] = "win32"
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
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
def service():
    """Starts linklampd --simulate on an address with the given options; stopped afterwards."""
    started = []

    def start(address, *options):
        simulated = ctl_harness.Service(_linklampd(), address, options)
        started.append(simulated)
        return simulated

    yield start
    for simulated in started:
        simulated.stop()
