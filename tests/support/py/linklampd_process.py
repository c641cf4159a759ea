# tests/support/py/linklampd_process.py: linklampd for the Python suites (ctl, web, Wine), and
# any other service of theirs, run with its standard output and error in a file that is read at
# any time and never fills; a sanitizer report there fails the case when the process is stopped
# at the latest, with the report shown.
import os
import re
import shutil
import signal
import subprocess
import tempfile

from waiting import eventually

# What the asan and tsan trees' sanitizers write on a finding (UndefinedBehaviorSanitizer's
# "runtime error:" lines, LeakSanitizer's at exit).
SANITIZER_REPORT = re.compile(r"(Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:")
# The characters of a log shown with a report.
REPORT_SHOWN = 12000
# linklampd's line once its sockets are bound and its loop runs.
READY = "linklampd: ready"


def sanitizer_report(text):
    """The part of a log from a little before its first sanitizer line, or "" if it has none."""
    match = SANITIZER_REPORT.search(text)
    if not match:
        return ""
    start = text.rfind("\n", 0, max(text.rfind("\n", 0, match.start()), 0)) + 1
    return text[start:start + REPORT_SHOWN]


class LoggedProcess:
    """A program with standard output and error in log_path (in a scratch folder of its own
    when None, removed after a clean stop), until stop()."""

    def __init__(self, argv, log_path=None, env=None):
        self.folder = None
        if log_path is None:
            self.folder = tempfile.mkdtemp(prefix="linklamp-process.")
            log_path = os.path.join(self.folder, os.path.basename(argv[0]) + ".log")
        self.log_path = log_path
        self.name = os.path.basename(argv[0])
        self.exit_code = None
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(list(argv), stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=log, env=env)

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def check(self):
        """Fails if the log so far holds a sanitizer report."""
        report = sanitizer_report(self.text())
        assert not report, "sanitizer report of %s (pid %d) in %s:\n%s" % (
            self.name, self.process.pid, self.log_path, report)

    def stop(self, timeout=10):
        """SIGTERM, and the exit waited for (SIGKILL after timeout seconds, which fails); then
        fails on a sanitizer report in the log. Returns the exit code; once only, a second
        call returns it again."""
        if self.exit_code is not None:
            return self.exit_code
        hung = False
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                hung = True
                self.process.kill()
                self.process.wait()
        self.exit_code = self.process.returncode
        self.check()
        assert not hung, "%s did not end within %d s of SIGTERM:\n%s" % (
            self.name, timeout, self.text()[-4000:])
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return self.exit_code

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])


class Linklampd(LoggedProcess):
    """linklampd with these arguments, once it has logged that it is ready."""

    def __init__(self, executable, arguments, log_path=None, timeout=20):
        LoggedProcess.__init__(self, [executable] + list(arguments), log_path)
        try:
            eventually(lambda: READY in self.text() or not self.running(), timeout,
                       interval=0.02, what="linklampd to log that it is ready")
            assert self.running(), "linklampd ended (%r) before it was ready:\n%s" % (
                self.process.returncode, self.text()[-4000:])
        except AssertionError:
            self.stop()
            raise


def simulated_arguments(address, options=()):
    """linklampd's arguments for --simulate on address:7 with these further options."""
    return ["--simulate", "--allow-root", "--listen", address] + list(options)


def configured_arguments(config):
    """linklampd's arguments for the configuration file config."""
    return ["--config", config, "--allow-root"]


def simulated(executable, address, options=(), log_path=None):
    return Linklampd(executable, simulated_arguments(address, options), log_path)


def configured(executable, config, log_path=None):
    return Linklampd(executable, configured_arguments(config), log_path)


def stop_all(processes):
    """Stops every one of processes (the last started first), then fails with every failure."""
    failures = []
    for process in reversed(processes):
        try:
            process.stop()
        except AssertionError as failure:
            failures.append(str(failure))
    assert not failures, "\n\n".join(failures)
