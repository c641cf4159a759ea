# tests/wine/conftest.py: fixtures of the Wine suite: one X server, Wine prefix, test gateway,
# driver and Wake-on-LAN receiver per run; a fresh linklamp.exe per case, killed afterwards.
#
# Run through scripts/wine-tests.sh, which puts the whole run inside the private network
# namespace and names the programs in LINKLAMP_EXE, TEST_GATEWAY, LINKLAMPD and LLDRIVER.
import os
import shutil
import subprocess
import tempfile
import time

import pytest

import display
import harness
import peers
import wine
from peers import LONG_GATEWAY, LONG_GATEWAY_NAME


def pytest_configure(config):
    if os.environ.get("LINKLAMP_NETNS") not in ("ready", "inside"):
        raise pytest.UsageError("the Wine tests run only inside scripts/netns-run.sh "
                                "(use scripts/wine-tests.sh)")


def _program_path(variable):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise pytest.UsageError("%s must name the built program (got %r)" % (variable, path))
    return os.path.abspath(path)


class Session:
    """What one run shares: the directories, logs and long-lived helpers."""

    def __init__(self):
        self.exe = _program_path("LINKLAMP_EXE")
        self.gateway_exe = _program_path("TEST_GATEWAY")
        self.driver_exe = _program_path("LLDRIVER")
        self.root = tempfile.mkdtemp(prefix="linklamp-wine.")
        self.log_path = os.path.join(self.root, "session.log")
        self.log = open(self.log_path, "ab", buffering=0)
        self.started = 0
        self._private_hosts()
        self.x = display.XServer(self.log)
        self.screen = display.Screen(self.x.display)
        self.desktop = display.Desktop(self.x.display)
        self.prefix = wine.WinePrefix(self.root, self.x.display, self.log)
        self.driver = wine.Driver(self.prefix, self.driver_exe, self.log)
        self.gateway = peers.Gateway(self.gateway_exe, peers.GATEWAY_ADDRESSES, self.log)
        self.wake = peers.WakeReceiver()

    def _private_hosts(self):
        # The namespace's hosts file plus one name longer than 15 characters, for the case in
        # which the whole gateway field must be polled. Only this mount namespace sees it.
        hosts = os.path.join(self.root, "hosts")
        with open("/etc/hosts") as original, open(hosts, "w") as extended:
            extended.write(original.read())
            extended.write("%s\t%s\n" % (LONG_GATEWAY, LONG_GATEWAY_NAME))
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)

    def windows_path(self, path):
        return self.prefix.windows_path(path)

    def start(self, arguments, program=None, environment=None):
        """Starts linklamp.exe (or program) with exactly this text after the program name, and
        the driver's environment plus the variables of environment."""
        self.started += 1
        log = os.path.join(self.root, "linklamp-%d.log" % self.started)
        command = '"%s"' % self.windows_path(program or self.exe)
        if arguments is not None:
            command += " " + arguments
        environment = environment or {}
        for name, value in environment.items():
            self.driver.call("setenv", name, harness.ansi(value).hex())
        try:
            answer = self.driver.call("spawn", harness.ansi(command).hex(),
                                      harness.ansi(self.windows_path(log)).hex())
        finally:
            for name in environment:
                self.driver.call("setenv", name)
        started = wine.Program(self.driver, int(answer[0]))
        started.log_path = log
        return started

    def start_as_shortcut(self, arguments, title, flags):
        """Starts linklamp.exe with this text after the program name as the shell starts a
        shortcut: title (the shortcut's path or an application id) and the STARTF_* flags in
        its start-up information. Its standard output goes nowhere."""
        command = '"%s" %s' % (self.windows_path(self.exe), arguments)
        answer = self.driver.call("spawnlink", harness.ansi(command).hex(),
                                  harness.ansi(title).hex(), "%x" % flags)
        return wine.Program(self.driver, int(answer[0]))

    def stop(self):
        for step in (self.wake.stop, self.gateway.stop, self.driver.stop, self.prefix.stop,
                     self.x.stop):
            try:
                step()
            except Exception:
                pass
        self.log.close()
        if os.environ.get("LINKLAMP_KEEP_WINE_DIR"):
            print("Wine test directory kept:", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def session():
    shared = Session()
    yield shared
    shared.stop()


class Case:
    """One case: its programs, started through the session and killed at its end."""

    def __init__(self, shared):
        self.session = shared
        self.gateway = shared.gateway
        self.wake = shared.wake
        self.driver = shared.driver
        self.screen = shared.screen
        self.desktop = shared.desktop
        self.programs = []

    def start(self, arguments=None, wait=True, program=None, environment=None):
        """Starts the program; with wait, returns once its start-up is over: the window and
        its tray icon exist and, without a gateway (arguments ""), the window is shown. The
        tray icon is added during the window's initialisation, but the dialog is shown only
        after it, and a message posted before the show (a close, a tray click) is handled
        after it: a case that acted on the window before would see it hidden at first and
        then shown."""
        program = self.session.start(arguments, program, environment)
        self.programs.append(program)
        if wait:
            program.wait_window()
            if arguments == "":
                program.wait_shown()
        return program

    def start_as_shortcut(self, arguments, title, flags):
        """Like start with wait."""
        program = self.session.start_as_shortcut(arguments, title, flags)
        self.programs.append(program)
        program.wait_window()
        if arguments == "":
            program.wait_shown()
        return program

    def cleanup(self):
        problems = []
        for program in self.programs:
            # A message box left open is closed first: it holds its thread.
            for _ in range(5):
                try:
                    if not program.close_message_box():
                        break
                except Exception:
                    break
                time.sleep(0.1)
            try:
                program.kill()
            except Exception as error:
                problems.append(error)
        # Wait until no status window is left, so the next case starts clean.
        try:
            harness.eventually(lambda: self.driver.call("find") is None, 5,
                               what="no status window left")
        except AssertionError as error:
            problems.append(error)
        return problems


@pytest.fixture
def tray_fault_exe():
    """linklamp_tray_fault.exe: the program with a notification area call whose first adds
    fail (LINKLAMP_TRAY_ADD_FAULTS); named by LINKLAMP_TRAY_FAULT_EXE."""
    return _program_path("LINKLAMP_TRAY_FAULT_EXE")


@pytest.fixture
def case(session):
    # A driver that a failed case left dead is started again, so one fault fails one case.
    if session.driver.process.poll() is not None:
        session.driver.start()
    session.gateway.reset()
    session.wake.reset()
    current = Case(session)
    yield current
    problems = current.cleanup()
    assert not problems, problems
