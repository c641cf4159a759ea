# tests/wine/test_installer.py: the Windows installer (linklamp-VERSION-setup.exe, named by
# LINKLAMP_SETUP) silently installed into the suite's private Wine prefix: the files, the
# Start-menu and Startup shortcuts with their target and arguments, the uninstall entry; the
# installed program polls the scripted gateway; an upgrade in place closes the running program;
# uninstall.exe /S removes all of it. scripts/test.sh builds the installer with
# scripts/release.sh and runs these cases.
import glob
import os
import subprocess

import pytest

import harness
import wine
from harness import eventually
from peers import GATEWAY

SETUP = os.environ.get("LINKLAMP_SETUP")
pytestmark = pytest.mark.skipif(
    not SETUP, reason="LINKLAMP_SETUP names no installer (scripts/release.sh builds one)")

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\LinkLamp"
MAC = "00-11-22-33-44-55"
INSTALLED = {"linklamp.exe", "README.txt", "LICENSE", "uninstall.exe"}


def installer_env(session):
    # No menu entries of the host's desktop for the shortcuts: they would land outside the
    # prefix, in the home folder.
    env = dict(session.prefix.env)
    env["WINEDLLOVERRIDES"] = env.get("WINEDLLOVERRIDES", "") + ";winemenubuilder.exe=d"
    return env


def run(session, argv, timeout=120):
    """Exit code of a Windows program run to its end in the prefix."""
    return subprocess.run(["wine"] + argv, env=installer_env(session), stdout=session.log,
                          stderr=session.log, stdin=subprocess.DEVNULL, timeout=timeout).returncode


def install(session, *options):
    return run(session, [SETUP, "/S"] + list(options))


def user_folder(session):
    users = [p for p in glob.glob(os.path.join(session.prefix.path, "drive_c", "users", "*"))
             if os.path.basename(p) != "Public" and os.path.isdir(p)]
    assert len(users) == 1, users
    return users[0]


def install_dir(session):
    return os.path.join(user_folder(session), "AppData", "Local", "Programs", "LinkLamp")


def start_menu(session):
    return os.path.join(user_folder(session), "AppData", "Roaming", "Microsoft", "Windows",
                        "Start Menu", "Programs")


def startup_folder(session):
    # Its name's case differs between Windows versions and Wine ("StartUp").
    found = [name for name in os.listdir(start_menu(session)) if name.lower() == "startup"]
    assert len(found) == 1, os.listdir(start_menu(session))
    return os.path.join(start_menu(session), found[0])


def shortcut(path):
    """(target, arguments) of a .lnk file, or None when there is none."""
    if not os.path.exists(path):
        return None
    import pylnk
    link = pylnk.file()
    link.open(path)
    try:
        return link.local_path, link.command_line_arguments or ""
    finally:
        link.close()


def uninstall_entry(session):
    """{value name: data} of the uninstall entry, or None when there is none."""
    result = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=installer_env(session),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) > 2 else ""
    return values


def user_files(session):
    """Every path under the user's folder, but the temporary files."""
    top = user_folder(session)
    found = set()
    for folder, dirs, files in os.walk(top):
        relative = os.path.relpath(folder, top)
        # Wine's temporary folder, where the uninstaller runs a copy of itself.
        if relative.split(os.sep)[0] == "Temp" or relative.startswith(
                os.path.join("AppData", "Local", "Temp")):
            continue
        found.update(os.path.join(relative, name) for name in dirs + files
                     if (relative, name) != (".", "Temp"))
    return found


def windows_install_dir(session):
    return "C:\\users\\%s\\AppData\\Local\\Programs\\LinkLamp" % os.path.basename(
        user_folder(session))


def start_installed(case, target, arguments):
    """Starts the installed program as its shortcut would."""
    session = case.session
    session.started += 1
    log = os.path.join(session.root, "installed-%d.log" % session.started)
    command = '"%s"' % target + (" " + arguments if arguments else "")
    answer = case.driver.call("spawn", harness.ansi(command).hex(),
                              harness.ansi(session.windows_path(log)).hex())
    program = wine.Program(case.driver, int(answer[0]))
    case.programs.append(program)
    return program


def test_silent_install_upgrade_and_uninstall(case):
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY, "/MAC=%s" % MAC, "/AUTOSTART") == 0

    folder = install_dir(session)
    names = set(os.listdir(folder))
    assert INSTALLED <= names and names <= INSTALLED | {"linklampctl.exe"}, names
    with open(os.path.join(folder, "README.txt"), "rb") as readme:
        lines = readme.read().split(b"\n")
    assert lines[-1] == b"" and all(line.endswith(b"\r") for line in lines[:-1])

    target = windows_install_dir(session) + "\\linklamp.exe"
    menu = os.path.join(start_menu(session), "LinkLamp.lnk")
    startup = os.path.join(startup_folder(session), "LinkLamp.lnk")
    arguments = "%s %s" % (GATEWAY, MAC)
    assert shortcut(menu) == (target, arguments)
    assert shortcut(startup) == (target, arguments)

    entry = uninstall_entry(session)
    assert entry is not None
    assert entry["DisplayName"] == "LinkLamp"
    assert entry["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]
    assert entry["UninstallString"] == '"%s\\uninstall.exe"' % windows_install_dir(session)
    assert entry["InstallLocation"] == windows_install_dir(session)

    # The installed program, started as the shortcut does, polls the gateway.
    case.gateway.set(GATEWAY, "reply 1Office\n")
    program = start_installed(case, *shortcut(menu))
    assert case.gateway.wait_requests(GATEWAY, 1, timeout=10)[0][1] == b"connect\x00"
    program.wait_status("Connected", timeout=10)

    # An upgrade in place, silent and without a gateway: the running program is asked to
    # close, the shortcuts start it with no arguments, and no Startup shortcut is left.
    assert install(session) == 0
    assert program.wait_exit(10) is not None, "the running LinkLamp was not closed"
    assert set(os.listdir(folder)) == names
    assert shortcut(menu) == (target, "")
    assert shortcut(startup) is None
    assert uninstall_entry(session)["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]

    # Uninstall, silent, while the program runs: it is closed and everything goes.
    running = start_installed(case, *shortcut(menu))
    running.wait_window()
    assert run(session, [target.replace("linklamp.exe", "uninstall.exe"), "/S"]) == 0
    # The uninstaller runs on as a copy of itself in the temporary folder.
    eventually(lambda: not os.path.exists(folder), 30, what="the install folder removed")
    assert running.wait_exit(10) is not None, "the running LinkLamp was not closed"
    eventually(lambda: uninstall_entry(session) is None, 10, what="the uninstall entry removed")
    assert shortcut(menu) is None
    assert user_files(session) == before


@pytest.mark.parametrize("options", [
    ["/GATEWAY=gate way"],
    ["/GATEWAY=gate", "way"],
    ['/GATEWAY="%s"' % GATEWAY],
    ["/GATEWAY=host&calc"],
    ['/GATEWAY=host"'],
    ["/GATEWAY=" + "a" * 256],
    ["/GATEWAY=%s" % GATEWAY, "/MAC=00-11-22-33-44"],
    ["/GATEWAY=%s" % GATEWAY, "/MAC=00:11:22:33:44:55"],
    ["/GATEWAY=%s" % GATEWAY, "/MAC=0g-11-22-33-44-55"],
    ["/GATEWAY=%s" % GATEWAY, "/MAC=00-11-22-33-44-55 x"],
])
def test_silent_install_refuses_what_is_not_a_gateway_or_mac(case, options):
    session = case.session
    before = user_files(session)
    assert install(session, *options) == 2
    assert not os.path.exists(install_dir(session))
    assert uninstall_entry(session) is None
    assert user_files(session) == before
