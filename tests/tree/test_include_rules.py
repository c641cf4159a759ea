"""tests/tree/test_include_rules.py: include_rules.py against small trees with rules kept and
broken, so that the check of the real tree is known to catch what it is meant to."""
import os
import subprocess
import sys

import pytest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_rules.py")

# Every tree also holds these headers, so that includes of them resolve inside it.
HEADERS = ["ui/ui.h", "net/exchange.h", "net/sockio.h", "net/wire.h", "net/poller.h",
           "app/monitor_state.h", "app/diag.h", "linklampd/service.h",
           "linklampctl/ctl_main.h", "linklamp-web/web.h", "client/gateway_view.h"]

CASES = [
    # (what, file, its text, the broken rule's FILE:LINE or None)
    ("net includes app", "net/poller.cpp", '#include "app/monitor_state.h"\n', None),
    ("net includes ui", "net/poller.cpp", '// x\n#include "ui/ui.h"\n', "net/poller.cpp:2"),
    ("net, relative path", "net/poller.cpp", '#include "../ui/ui.h"\n', "net/poller.cpp:1"),
    ("net, spaced directive", "net/poller.cpp", '  #  include "ui/ui.h"\n', "net/poller.cpp:1"),
    ("app includes net", "app/monitor_state.cpp", '#include "net/exchange.h"\n',
     "app/monitor_state.cpp:1"),
    ("app header includes ui", "app/tray_record.h", '\n\n#include "ui/ui.h"\n',
     "app/tray_record.h:3"),
    ("app *_win32.cpp ties the layers", "app/winmain_win32.cpp",
     '#include "net/sockio.h"\n#include "ui/ui.h"\n', None),
    ("app *_win32.h is no exception", "app/thing_win32.h", '#include "ui/ui.h"\n',
     "app/thing_win32.h:1"),
    ("app, system net header", "app/platform_posix.cpp", "#include <net/if.h>\n", None),
    ("linklampd includes the wire", "linklampd/service.cpp", '#include "net/wire.h"\n', None),
    ("linklampd includes the client's exchange", "linklampd/service.cpp",
     '#include "net/exchange.h"\n', "linklampd/service.cpp:1"),
    ("the wire includes the client's endpoint", "net/wire.cpp", '#include "net/sockio.h"\n',
     "net/wire.cpp:1"),
    ("the client includes the tray's poller", "net/exchange.cpp", '#include "net/poller.h"\n',
     "net/exchange.cpp:1"),
    ("the client includes the wire", "net/wake_on_lan.cpp", '#include "net/wire.h"\n', None),
    ("linklampctl includes the tray's poller", "linklampctl/commands.cpp",
     '#include "net/poller.h"\n', "linklampctl/commands.cpp:1"),
    ("linklampd includes the state record", "linklampd/service.cpp",
     '#include "app/diag.h"\n#include "app/monitor_state.h"\n', "linklampd/service.cpp:2"),
    ("linklampd includes ui", "linklampd/daemon.cpp", '#include "ui/ui.h"\n',
     "linklampd/daemon.cpp:1"),
    ("linklampd, relative state record", "linklampd/daemon.cpp",
     '#include "../app/monitor_state.h"\n', "linklampd/daemon.cpp:1"),
    ("linklampd, its own header", "linklampd/daemon.cpp", '#include "service.h"\n', None),
    ("linklampctl includes the state record", "linklampctl/ctl.h",
     '#include "app/monitor_state.h"\n', "linklampctl/ctl.h:1"),
    ("linklamp-web includes the status window", "linklamp-web/web.h",
     '#include "ui/ui.h"\n', "linklamp-web/web.h:1"),
    ("linklamp-web includes linklampctl's file", "linklamp-web/gateway_link.cpp",
     '#include "client/gateway_view.h"\n#include "linklampctl/ctl_main.h"\n',
     "linklamp-web/gateway_link.cpp:2"),
    ("linklampctl includes linklampd's file", "linklampctl/verbs.cpp",
     '#include "../linklampd/service.h"\n', "linklampctl/verbs.cpp:1"),
    ("linklampd includes linklamp-web's file", "linklampd/service.cpp",
     '#include "linklamp-web/web.h"\n', "linklampd/service.cpp:1"),
    ("linklampd includes the view library", "linklampd/config_file.h",
     '#include "client/gateway_view.h"\n', None),
    ("the view library includes a program's file", "client/status_json.cpp",
     '#include "client/gateway_view.h"\n#include "linklampctl/ctl_main.h"\n',
     "client/status_json.cpp:2"),
    ("the view library includes the client's exchange", "client/gateway_view.cpp",
     '#include "net/exchange.h"\n', "client/gateway_view.cpp:1"),
    ("the view library includes the wire", "client/gateway_view.cpp",
     '#include "net/wire.h"\n', None),
    ("the outcome table includes the tray's state record", "net/poll_outcome.cpp",
     '#include "app/monitor_state.h"\n', "net/poll_outcome.cpp:1"),
    ("ui includes anything", "ui/status_window_win32.cpp",
     '#include "app/monitor_state.h"\n#include "net/exchange.h"\n', None),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)


@pytest.mark.parametrize("what,path,text,broken", CASES, ids=[c[0] for c in CASES])
def test_rule(tmp_path, what, path, text, broken):
    for header in HEADERS:
        (tmp_path / header).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / header).write_text("#pragma once\n")
    (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / path).write_text(text)
    result = run(tmp_path)
    if broken is None:
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout == "include rules hold\n"
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        lines = result.stdout.splitlines()
        assert len(lines) == 1 and lines[0].startswith(broken + ": includes "), result.stdout


@pytest.mark.parametrize("missing", ["net", "app", "linklampd", "linklampctl", "client"])
def test_a_folder_of_a_rule_missing_fails(tmp_path, missing):
    for header in HEADERS:
        if not header.startswith(missing + "/"):
            (tmp_path / header).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / header).write_text("#pragma once\n")
    result = run(tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.startswith(missing + "/: no such folder"), result.stdout
