# tests/web/conftest.py: fixtures of the linklamp-web suites. Runs inside scripts/netns-run.sh
# only. Environment: LINKLAMPD (the native linklampd), LINKLAMP_WEB (the built linklamp-web).
import os
import resource
import shutil

import pytest

import web_harness


def pytest_configure(config):
    if os.environ.get("LINKLAMP_NETNS") not in ("ready", "inside"):
        raise pytest.UsageError("the linklamp-web tests run only inside scripts/netns-run.sh")
    for variable in ("LINKLAMPD", "LINKLAMP_WEB"):
        if not os.path.isfile(os.environ.get(variable, "")):
            raise pytest.UsageError("%s must name the built program" % variable)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


@pytest.fixture
def work():
    path = web_harness.workdir()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def services(work):
    """Starts services for a case and stops them all at its end."""
    started = []

    def start(kind, *args, **kwargs):
        s = kind(work, *args, **kwargs)
        started.append(s)
        return s

    yield start
    for s in reversed(started):
        s.stop()
