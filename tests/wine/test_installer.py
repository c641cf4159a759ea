# tests/wine/test_installer.py: the Windows installer (linklamp-VERSION-setup.exe, named by
# LINKLAMP_SETUP) silently installed into the suite's private Wine prefix: the files, the
# Start-menu and Startup shortcuts with their target and arguments, the uninstall entry; the
# installed program polls the scripted gateway; an upgrade in place closes the running program
# and replaces its file, with and without a taskbar; stand-ins for a LinkLamp that is slow to
# end, hung, or whose file another program holds; the switch rules, downgrades and /D=;
# uninstall.exe /S removes all of it before it returns. scripts/test.sh builds the installer with
# scripts/release.sh and runs these cases.
import contextlib
import glob
import importlib.util
import os
import subprocess
import time

import pytest

import harness
import wine
from harness import eventually, stays
from peers import GATEWAY

SETUP = os.environ.get("LINKLAMP_SETUP")
pytestmark = pytest.mark.skipif(
    not SETUP, reason="LINKLAMP_SETUP names no installer (scripts/release.sh builds one)")

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\LinkLamp"
MAC = "00-11-22-33-44-55"
INSTALLED = {"linklamp.exe", "README.txt", "LICENSE", "uninstall.exe", "uninstall-steps.exe",
             "linklamp.ico"}
# The lamp icon of the shortcuts and the Apps entries (res/make_icons.py): (width, height, bits a
# pixel, how the image is stored).
LAMP_ICON = [(size, size, 32, "png" if size == 256 else "bmp")
             for size in (16, 20, 24, 32, 40, 48, 64, 256)]
# The setup's and uninstaller's exit codes (packaging/windows/linklamp.nsi, the README).
EXIT_REFUSED, EXIT_STILL_RUNNING, EXIT_FILE_IN_USE, EXIT_DOWNGRADE = 2, 3, 4, 5
EXIT_FOLDER_LEFT = 7
WM_COMMAND, IDCANCEL = 0x111, 2
# Bytes appended to an installed linklamp.exe, which then stands for an earlier build that an
# upgrade must replace (the program still runs with them).
EARLIER_BUILD = b"\0earlier build of linklamp.exe"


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


def packaging_module(name):
    """A module of the release files' checks (tests/packaging)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging",
                        name + ".py")
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def unix_path(session, windows):
    """The file in the prefix that a C:\\ path names, each part found in any case, or None."""
    assert windows[:3].upper() == "C:\\", windows
    path = os.path.join(session.prefix.path, "drive_c")
    for part in windows[3:].split("\\"):
        if not part:
            continue
        names = os.listdir(path) if os.path.isdir(path) else []
        matches = [name for name in names if name.lower() == part.lower()]
        if not matches:
            return None
        path = os.path.join(path, matches[0])
    return path


def shortcut_icon(session, path):
    """The images of the icon file that the .lnk file's icon location names."""
    import pylnk
    link = pylnk.file()
    link.open(path)
    try:
        location = link.icon_location
    finally:
        link.close()
    assert location, "the shortcut %s names no icon" % path
    icon = unix_path(session, location)
    assert icon is not None, "the shortcut's icon %s is not there" % location
    check = packaging_module("icon_check")
    with open(icon, "rb") as ico:
        return location, [check.image_form(image) for _, image in check.ico_images(ico.read())]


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


def start_stand_in(case, mode, linger_ms, held):
    """A stand-in for a running LinkLamp that holds the file held (lldriver.exe --stand-in):
    "lamp" ends linger_ms after its window, "hung" never answers Exit, "holder" has no window."""
    session = case.session
    session.started += 1
    log = os.path.join(session.root, "stand-in-%d.log" % session.started)
    command = '"%s" --stand-in %s %d "%s"' % (session.windows_path(session.driver_exe), mode,
                                             linger_ms, session.windows_path(held))
    answer = case.driver.call("spawn", harness.ansi(command).hex(),
                              harness.ansi(session.windows_path(log)).hex())
    program = wine.Program(case.driver, int(answer[0]))
    case.programs.append(program)

    def holding():
        with open(log, "rb") as output:
            return b"held" in output.read()
    eventually(holding, 15, what="the stand-in holding %s" % held)
    if mode != "holder":
        eventually(lambda: status_window_pid(case) == program.pid, 10,
                   what="the stand-in's status window")
    return program


def end_stand_in(case, program):
    """Kills a stand-in that the case no longer needs (the case's clean-up kills no program
    twice)."""
    program.kill()
    case.programs.remove(program)


def mark_as_earlier_build(path):
    with open(path, "ab") as exe:
        exe.write(EARLIER_BUILD)


def is_earlier_build(path):
    with open(path, "rb") as exe:
        return exe.read().endswith(EARLIER_BUILD)


def set_desktop(session, name):
    """Runs the prefix's programs in Wine's virtual desktop "shell", which has a taskbar, or
    (name None) on the X screen itself, without one: there the notification area is Wine's own
    small window, which the shell hides when its last icon goes. Restarts the prefix's
    wineserver and the driver."""
    if name:
        command = ["wine", "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop",
                   "/d", name, "/f"]
    else:
        command = ["wine", "reg", "delete", r"HKCU\Software\Wine\Explorer", "/v", "Desktop",
                   "/f"]
    session.driver.stop()
    subprocess.run(command, env=session.prefix.env, stdout=session.log, stderr=session.log,
                   timeout=60, check=True)
    subprocess.run(["wineserver", "-k"], env=session.prefix.env, stdout=session.log,
                   stderr=session.log, timeout=30)
    subprocess.run(["wineserver", "-w"], env=session.prefix.env, stdout=session.log,
                   stderr=session.log, timeout=30)
    session.driver.start()


@contextlib.contextmanager
def taskbar(session, shown):
    """The case's programs with or without Wine's taskbar (set_desktop)."""
    if shown:
        yield
        return
    set_desktop(session, None)
    try:
        yield
    finally:
        set_desktop(session, "shell")


@pytest.fixture(autouse=True)
def leaves_nothing_installed(session):
    """After each case: an install a failed case left behind is removed, so the next starts clean."""
    yield
    uninstaller = os.path.join(install_dir(session), "uninstall.exe")
    if os.path.exists(uninstaller):
        run(session, [uninstaller, "/S"])
        eventually(lambda: not os.path.exists(install_dir(session)), 30,
                   what="the install folder removed")


def menu_shortcut(session):
    return os.path.join(start_menu(session), "LinkLamp.lnk")


def startup_shortcut(session):
    return os.path.join(startup_folder(session), "LinkLamp.lnk")


def installed_target(session):
    return windows_install_dir(session) + "\\linklamp.exe"


def uninstall(session):
    """Runs the installed uninstall.exe /S, which returns once everything is removed."""
    exe = os.path.join(install_dir(session), "uninstall.exe")
    assert run(session, [exe, "/S"]) == 0
    assert_removed(session, install_dir(session))


def assert_removed(session, folder):
    """The install in folder is gone: the folder, the shortcuts and the uninstall entry."""
    assert not os.path.exists(folder), sorted(os.listdir(folder))
    assert shortcut(menu_shortcut(session)) is None
    assert uninstall_entry(session) is None


def press_enter_in_foreground(case):
    """Answers the window in the foreground as a user would: a click on its caption, then Enter
    for its default button. Nothing when no window has the foreground."""
    window = case.driver.call("foreground")
    if window and window != ["0"]:
        left, top, right, _ = (int(v) for v in case.driver.call("rect", window[0]))
        case.desktop.xdotool("mousemove", (left + right) // 2, top + 8)
        case.desktop.xdotool("click", "1")
        time.sleep(0.3)
        case.desktop.xdotool("key", "Return")


def status_window_pid(case):
    """Windows process id of the status window shown now, or None."""
    found = case.driver.call("find")
    return int(found[1]) if found else None


def version_strings():
    """The string reader of the release files' check (tests/packaging/check_windows.py)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging",
                        "check_windows.py")
    found = importlib.util.spec_from_file_location("check_windows", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# Without a taskbar, Wine's shell answers the removal of the last tray icon 2 s late; a LinkLamp
# that waited for the answer outlived its window by as much.
@pytest.mark.parametrize("shown", [True, False], ids=["with a taskbar", "without a taskbar"])
def test_silent_install_upgrade_and_uninstall(case, shown):
    with taskbar(case.session, shown):
        silent_install_upgrade_and_uninstall(case)


def silent_install_upgrade_and_uninstall(case):
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY, "/MAC=%s" % MAC, "/AUTOSTART") == 0

    folder = install_dir(session)
    names = set(os.listdir(folder))
    assert INSTALLED <= names and names <= INSTALLED | {"linklampctl.exe"}, names
    with open(os.path.join(folder, "README.txt"), "rb") as readme:
        lines = readme.read().split(b"\n")
    assert lines[-1] == b"" and all(line.endswith(b"\r") for line in lines[:-1])

    target = installed_target(session)
    menu = menu_shortcut(session)
    startup = startup_shortcut(session)
    arguments = "%s %s" % (GATEWAY, MAC)
    assert shortcut(menu) == (target, arguments)
    assert shortcut(startup) == (target, arguments)
    # Both show the lamp icon at every size, from the file installed beside the program.
    icon = windows_install_dir(session) + "\\linklamp.ico"
    assert shortcut_icon(session, menu) == (icon, LAMP_ICON)
    assert shortcut_icon(session, startup) == (icon, LAMP_ICON)

    entry = uninstall_entry(session)
    assert entry is not None
    assert entry["DisplayIcon"] == icon
    assert entry["DisplayName"] == "LinkLamp"
    assert entry["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]
    assert entry["UninstallString"] == '"%s\\uninstall.exe"' % windows_install_dir(session)
    assert entry["QuietUninstallString"] == '"%s\\uninstall.exe" /S' % windows_install_dir(
        session)
    assert entry["InstallLocation"] == windows_install_dir(session)
    assert entry["HelpLink"] == windows_install_dir(session) + "\\README.txt"
    assert entry["URLInfoAbout"] == windows_install_dir(session) + "\\README.txt"

    # The uninstaller describes itself as one, with the version and publisher of the rest.
    check = version_strings()
    with open(os.path.join(folder, "uninstall.exe"), "rb") as exe:
        data = exe.read()
    four = os.environ["LINKLAMP_VERSION"] + ".0"
    assert check.fixed_versions(data) == (four, four)
    assert check.string_value(data, "FileDescription") == "LinkLamp uninstaller"
    assert check.string_value(data, "ProductName") == "LinkLamp"
    assert check.string_value(data, "CompanyName") == "The LinkLamp developers"
    assert check.string_value(data, "OriginalFilename") == "uninstall.exe"
    # The NSIS uninstaller that uninstall.exe runs, likewise.
    with open(os.path.join(folder, "uninstall-steps.exe"), "rb") as exe:
        data = exe.read()
    assert check.fixed_versions(data) == (four, four)
    assert check.string_value(data, "FileDescription") == "LinkLamp uninstall steps"
    assert check.string_value(data, "OriginalFilename") == "uninstall-steps.exe"

    # The installed program, started as the shortcut does, polls the gateway. It stands for an
    # earlier build, which the upgrade below must replace.
    exe = os.path.join(folder, "linklamp.exe")
    mark_as_earlier_build(exe)
    case.gateway.set(GATEWAY, "reply 1Office\n")
    program = start_installed(case, *shortcut(menu))
    assert case.gateway.wait_requests(GATEWAY, 1, timeout=10)[0][1] == b"connect\x00"
    program.wait_status("Connected", timeout=10)

    # A silent upgrade in place, as deployment tools push one: the running program is asked to
    # close, its file is replaced, the earlier choices stay, and LinkLamp is started again with
    # them.
    assert install(session) == 0
    assert program.wait_exit(10) is not None, "the running LinkLamp was not closed"
    assert not is_earlier_build(exe), "the running program's file was not replaced"
    assert set(os.listdir(folder)) == names
    assert shortcut(menu) == (target, arguments)
    assert shortcut(startup) == (target, arguments)
    assert uninstall_entry(session)["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]
    restarted = eventually(lambda: status_window_pid(case), 15, what="LinkLamp started again")
    assert restarted != program.pid
    # The started-again program polls the gateway: a request after the closed one's last.
    closed_last = max(t for t, _ in case.gateway.requests(GATEWAY))
    case.gateway.wait_request(GATEWAY, b"connect\x00", after=closed_last, timeout=15)

    # Uninstall, silent, while the started-again program runs: it is closed and everything goes.
    uninstall(session)
    eventually(lambda: status_window_pid(case) is None, 10, what="the running LinkLamp closed")
    assert shortcut(menu) is None
    assert user_files(session) == before


# What runs while a silent upgrade and then a silent uninstall run: (what, how long its process
# outlives its window in ms, exit code of both). The installers wait for the process itself, up
# to 20 s; past that, or while another program holds linklamp.exe, nothing is changed.
WHILE_RUNNING = [
    pytest.param("lamp", 3000, 0, id="a LinkLamp that ends 3 s after its window"),
    pytest.param("hung", 0, EXIT_STILL_RUNNING, id="a LinkLamp that never answers Exit"),
    pytest.param("holder", 0, EXIT_FILE_IN_USE, id="another program holding linklamp.exe"),
]


@pytest.mark.parametrize("mode,linger_ms,code", WHILE_RUNNING)
def test_silent_upgrade_and_uninstall_while_linklamp_runs(case, mode, linger_ms, code):
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY) == 0
    folder = install_dir(session)
    exe = os.path.join(folder, "linklamp.exe")
    mark_as_earlier_build(exe)
    installed = user_files(session)
    entry = uninstall_entry(session)

    running = start_stand_in(case, mode, linger_ms, exe)
    assert install(session) == code
    if code == 0:
        assert running.wait_exit(1) is not None, "the upgrade did not wait for LinkLamp to end"
        assert not is_earlier_build(exe), "linklamp.exe was not replaced"
        # The closed program was started again; the uninstall meets one that, too, ends only
        # 3 s after its window.
        eventually(lambda: status_window_pid(case), 15, what="LinkLamp started again")
        case.driver.call("post", hex(WM_COMMAND), IDCANCEL, 0)
        eventually(lambda: status_window_pid(case) is None, 10, what="LinkLamp closed")
        running = start_stand_in(case, mode, linger_ms, exe)
        uninstall(session)
        assert running.wait_exit(1) is not None, "the uninstall did not wait for LinkLamp to end"
        assert user_files(session) == before
        return
    # Nothing changed, and the program still runs.
    assert is_earlier_build(exe)
    assert user_files(session) == installed
    assert uninstall_entry(session) == entry
    assert running.running()

    # uninstall.exe given a _?= (it gives the uninstaller its own): it removes nothing either.
    uninstaller = os.path.join(folder, "uninstall.exe")
    assert run(session, [uninstaller, "/S", "_?=" + windows_install_dir(session)]) == code
    assert user_files(session) == installed
    assert uninstall_entry(session) == entry
    end_stand_in(case, running)
    uninstall(session)
    assert user_files(session) == before


def test_silent_upgrade_changes_only_what_a_switch_names(case):
    session = case.session
    before = user_files(session)
    target = installed_target(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY, "/MAC=%s" % MAC, "/AUTOSTART") == 0
    menu, startup = menu_shortcut(session), startup_shortcut(session)
    # (switches of the upgrade, the shortcuts' arguments after it, Startup shortcut left)
    steps = [
        ([], "%s %s" % (GATEWAY, MAC), True),
        (["/GATEWAY=gw.example"], "gw.example %s" % MAC, True),
        (["/MAC="], "gw.example", True),
        (["/MAC=00:0A:0b:0c:0d:0e"], "gw.example 00-0A-0b-0c-0d-0e", True),
        (["/AUTOSTART=0"], "gw.example 00-0A-0b-0c-0d-0e", False),
        ([], "gw.example 00-0A-0b-0c-0d-0e", False),
        # Clearing the gateway drops the kept MAC, which LinkLamp reads only after one.
        (["/GATEWAY=", "/AUTOSTART=1"], "", True),
        ([], "", True),
    ]
    for options, arguments, autostart in steps:
        assert install(session, *options) == 0, options
        assert shortcut(menu) == (target, arguments), options
        assert shortcut(startup) == ((target, arguments) if autostart else None), options
    # A refused upgrade changes nothing.
    assert install(session, "/GATEWAY=bad/value") == 2
    assert shortcut(menu) == (target, "")
    uninstall(session)
    assert user_files(session) == before


LONGEST_NAME = ".".join(["a" * 63, "b" * 63, "c" * 63, "d" * 61])  # 253 characters


# (switches, exit code, the Start-menu shortcut's arguments, Startup shortcut made)
SWITCH_LINES = [
    ([], 0, "", False),
    (["/GATEWAY=%s" % GATEWAY], 0, GATEWAY, False),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=%s" % MAC, "/AUTOSTART"], 0, "%s %s" % (GATEWAY, MAC),
     True),
    (["/GATEWAY=gw-1.example", "/AUTOSTART=1"], 0, "gw-1.example", True),
    (["/GATEWAY=gw", "/AUTOSTART=0"], 0, "gw", False),
    (["/gateway=gw", "/mac=%s" % MAC], 0, "gw %s" % MAC, False),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=00:11:22:33:44:55"], 0, "%s %s" % (GATEWAY, MAC), False),
    (["/GATEWAY=192.0.2.255"], 0, "192.0.2.255", False),
    (["/GATEWAY=" + LONGEST_NAME], 0, LONGEST_NAME, False),
    (["/GATEWAY=1a.example"], 0, "1a.example", False),
    # Unknown or misspelt switches and values.
    (["/GATWAY=%s" % GATEWAY], 2, None, None),
    (["/FOO"], 2, None, None),
    (["/BOGUS=1"], 2, None, None),
    (["/AUTOSTART=2"], 2, None, None),
    (["/AUTOSTART=yes"], 2, None, None),
    (["/AUTOSTARTX"], 2, None, None),
    (["/GATEWAY=a", "/GATEWAY=b"], 2, None, None),
    (["GATEWAY=%s" % GATEWAY], 2, None, None),
    # Gateways that are neither an IPv4 address nor a host name.
    (["/GATEWAY=192.0.2.1/24"], 2, None, None),
    (["/GATEWAY=gw/x"], 2, None, None),
    (["/GATEWAY=-h"], 2, None, None),
    (["/GATEWAY=.."], 2, None, None),
    (["/GATEWAY=a..b-"], 2, None, None),
    (["/GATEWAY=gw-"], 2, None, None),
    (["/GATEWAY=.gw"], 2, None, None),
    (["/GATEWAY=gw."], 2, None, None),
    (["/GATEWAY=gw_1"], 2, None, None),
    (["/GATEWAY=" + "a" * 64 + ".example"], 2, None, None),
    (["/GATEWAY=" + LONGEST_NAME + "d"], 2, None, None),
    (["/GATEWAY=" + "a" * 256], 2, None, None),
    (["/GATEWAY=256.1.1.1"], 2, None, None),
    (["/GATEWAY=192.0.2"], 2, None, None),
    (["/GATEWAY=192.0.2.1.5"], 2, None, None),
    (["/GATEWAY=192.0.02.1"], 2, None, None),
    (["/GATEWAY=gate way"], 2, None, None),
    (["/GATEWAY=gate", "way"], 2, None, None),
    (['/GATEWAY="%s"' % GATEWAY], 2, None, None),
    (["/GATEWAY=host&calc"], 2, None, None),
    (['/GATEWAY=host"'], 2, None, None),
    # MAC addresses: not of the form, or without a gateway to go with them.
    (["/MAC=%s" % MAC], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=00-11-22-33-44"], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=00-11:22-33-44-55"], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=0g-11-22-33-44-55"], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=0-11-22-33-44-55"], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=00-11-22-33-44-55 x"], 2, None, None),
    (["/GATEWAY=%s" % GATEWAY, "/MAC=00-11-22-33-44-55-66"], 2, None, None),
    # One rule for every switch: names in any case, each at most once, /D= last.
    (["/Gateway=gw", "/AutoStart"], 0, "gw", True),
    (["/ncrc", "/allowdowngrade"], 0, "", False),
    (["/S"], 2, None, None),
    (["/s"], 2, None, None),
    (["/NCRC", "/ncrc"], 2, None, None),
    (["/ALLOWDOWNGRADE", "/AllowDowngrade"], 2, None, None),
    (["/D=C:\\LinkLampHere", "/GATEWAY=%s" % GATEWAY], 2, None, None),
    (["/d=C:\\LinkLampHere", "/GATEWAY=%s" % GATEWAY], 2, None, None),
]


@pytest.mark.parametrize("options,code,arguments,autostart", SWITCH_LINES,
                         ids=[" ".join(line[0]) or "(none)" for line in SWITCH_LINES])
def test_silent_install_switch_lines(case, options, code, arguments, autostart):
    session = case.session
    before = user_files(session)
    assert install(session, *options) == code
    if code != 0:
        # Nothing changed.
        assert not os.path.exists(install_dir(session))
        assert uninstall_entry(session) is None
        assert user_files(session) == before
        return
    target = installed_target(session)
    assert shortcut(menu_shortcut(session)) == (target, arguments)
    assert shortcut(startup_shortcut(session)) == ((target, arguments) if autostart else None)
    entry = uninstall_entry(session)
    gateway, _, mac = arguments.partition(" ")
    assert (entry["Gateway"], entry["MAC"], entry["Autostart"]) == (
        gateway, mac, "1" if autostart else "0")
    uninstall(session)
    assert user_files(session) == before


@pytest.mark.parametrize("options", [["/FOO"], ["/GATEWAY=192.0.2.1/24"], ["/MAC=%s" % MAC]])
def test_refused_command_line_not_silent_says_why_in_a_message_box(case, options):
    session = case.session
    before = user_files(session)
    shown_before = case.driver.call("foreground")
    setup = subprocess.Popen(["wine", SETUP] + options, env=installer_env(session),
                             stdout=session.log, stderr=session.log, stdin=subprocess.DEVNULL)
    try:
        # The message box comes to the foreground and holds the installer until it is answered.
        box = eventually(lambda: case.driver.call("foreground") not in (shown_before, ["0"]) and
                         case.driver.call("foreground"), 20,
                         what="the message box in the foreground")[0]
        stays(lambda: setup.poll() is None, 1.0, what="the installer waiting for the answer")
        case.screen.grab(os.path.join(session.root, "refused-%d.ppm" % len(options[0])))

        # Answered as a user would: a click on its caption, then Enter for its OK (again while
        # the virtual desktop of a fresh session is still coming up and takes the first).
        def answered():
            press_enter_in_foreground(case)
            try:
                setup.wait(2)
                return True
            except subprocess.TimeoutExpired:
                return False
        eventually(answered, 30, what="the message box answered")
        assert setup.wait(30) == 2
    finally:
        if setup.poll() is None:
            setup.kill()
    assert not os.path.exists(install_dir(session))
    assert uninstall_entry(session) is None
    assert user_files(session) == before


# Command lines whose silent switch is not NSIS's own "/S": the installer is silent all the same
# and never shows a box, which nobody could answer under a deployment tool's account (a box
# holds the installer until it is answered; run() gives up after its time limit).
SILENT_IN_ANY_CASE = [
    (["/s"], 0),
    (["/s", "/GATEWAY=%s" % GATEWAY], 0),
    (["/FOO", "/s"], EXIT_REFUSED),
    (["/s", "/GATEWAY=bad/value"], EXIT_REFUSED),
    (["/s", '/GATEWAY="x"'], EXIT_REFUSED),
    (["/s", "/s"], EXIT_REFUSED),
]


@pytest.mark.parametrize("options,code", SILENT_IN_ANY_CASE,
                         ids=[" ".join(line[0]) for line in SILENT_IN_ANY_CASE])
def test_silent_switch_in_any_case_never_shows_a_box(case, options, code):
    session = case.session
    before = user_files(session)
    assert run(session, [SETUP] + options, timeout=60) == code
    if code == 0:
        assert uninstall_entry(session)["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]
        uninstall(session)
    assert user_files(session) == before


# An install over another version: (the version installed, switches, exit code). A newer one is
# not replaced by an older setup unless /ALLOWDOWNGRADE says so.
OVER_VERSIONS = [
    ("99.0.0", [], EXIT_DOWNGRADE),
    ("1.10.0", [], EXIT_DOWNGRADE),
    ("99.0.0", ["/ALLOWDOWNGRADE"], 0),
    ("0.9.0", [], 0),
    (os.environ.get("LINKLAMP_VERSION", ""), [], 0),
]


@pytest.mark.parametrize("installed,options,code", OVER_VERSIONS,
                         ids=["over %s %s" % (line[0], " ".join(line[1]))
                              for line in OVER_VERSIONS])
def test_silent_install_over_another_version(case, installed, options, code):
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY) == 0
    subprocess.run(["wine", "reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", installed,
                    "/f"], env=installer_env(session), stdout=session.log, stderr=session.log,
                   timeout=60, check=True)
    exe = os.path.join(install_dir(session), "linklamp.exe")
    mark_as_earlier_build(exe)
    installed_files = user_files(session)
    assert install(session, *options) == code
    if code == 0:
        assert not is_earlier_build(exe)
        assert uninstall_entry(session)["DisplayVersion"] == os.environ["LINKLAMP_VERSION"]
    else:
        assert is_earlier_build(exe)
        assert user_files(session) == installed_files
        assert uninstall_entry(session)["DisplayVersion"] == installed
    uninstall(session)
    assert user_files(session) == before


def run_as_written(case, command):
    """Exit code of a command line run as Windows runs it (CreateProcess), to its end."""
    session = case.session
    session.started += 1
    log = os.path.join(session.root, "command-%d.log" % session.started)
    answer = case.driver.call("spawn", harness.ansi(command).hex(),
                              harness.ansi(session.windows_path(log)).hex())
    program = wine.Program(case.driver, int(answer[0]))
    code = program.wait_exit(120)
    case.driver.call("forget", program.pid)
    assert code is not None, "%s did not end within 120 s" % command
    return code


# How a deployment tool or a script runs the silent uninstall, and what runs meanwhile. Each
# returns only once everything is gone: a detection rule or the next step of a script run
# straight after it must not see LinkLamp any more.
SILENT_UNINSTALLS = [
    pytest.param("uninstall.exe /S", None, id="uninstall.exe /S"),
    pytest.param("QuietUninstallString", None, id="the QuietUninstallString as written"),
    pytest.param("uninstall.exe /S", "lamp", id="uninstall.exe /S while LinkLamp runs"),
    pytest.param("QuietUninstallString", "lamp",
                 id="the QuietUninstallString while LinkLamp runs"),
]


@pytest.mark.parametrize("how,running", SILENT_UNINSTALLS)
def test_silent_uninstall_returns_when_everything_is_removed(case, how, running):
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY, "/AUTOSTART") == 0
    folder = install_dir(session)
    program = None
    if running:
        program = start_stand_in(case, running, 3000, os.path.join(folder, "linklamp.exe"))
    if how == "QuietUninstallString":
        started = time.monotonic()
        assert run_as_written(case, uninstall_entry(session)["QuietUninstallString"]) == 0
    else:
        started = time.monotonic()
        assert run(session, [os.path.join(folder, "uninstall.exe"), "/S"]) == 0
    took = time.monotonic() - started
    assert_removed(session, folder)
    assert not os.path.exists(startup_shortcut(session))
    assert user_files(session) == before, "left after %.1f s" % took
    if program is not None:
        assert program.wait_exit(0) is not None, "the uninstall returned before LinkLamp ended"


def test_silent_uninstall_that_cannot_move_its_own_file_says_so(case):
    """uninstall.exe runs while the uninstall does, so its file is moved away, not deleted. When
    it cannot be (another drive than the temporary folder's; here another program holds it),
    everything else is removed and the exit code says that the folder stayed, instead of 0."""
    session = case.session
    assert install(session, "/GATEWAY=%s" % GATEWAY) == 0
    folder = install_dir(session)
    exe = os.path.join(folder, "uninstall.exe")
    holder = start_stand_in(case, "holder", 0, exe)
    assert run(session, [exe, "/S"]) == EXIT_FOLDER_LEFT
    assert sorted(os.listdir(folder)) == ["uninstall.exe"]
    assert shortcut(menu_shortcut(session)) is None
    assert not os.path.exists(startup_shortcut(session))
    assert uninstall_entry(session) is None
    # What the uninstall would have removed with the folder: the folder, and the user's
    # programs folder that the install made (the next cases compare the user's files).
    end_stand_in(case, holder)
    os.remove(exe)
    os.rmdir(folder)
    programs = os.path.dirname(folder)
    if not os.listdir(programs):
        os.rmdir(programs)


def test_wizard_uninstall_from_the_apps_entry(case):
    """The UninstallString, as Settings > Apps runs it, shows the uninstaller's pages; answered
    as a user would (Uninstall, then Close), it removes everything before it ends."""
    session = case.session
    before = user_files(session)
    assert install(session, "/GATEWAY=%s" % GATEWAY) == 0
    folder = install_dir(session)
    shown_before = case.driver.call("foreground")
    session.started += 1
    log = os.path.join(session.root, "wizard-%d.log" % session.started)
    answer = case.driver.call("spawn", harness.ansi(uninstall_entry(session)["UninstallString"]).hex(),
                              harness.ansi(session.windows_path(log)).hex())
    wizard = wine.Program(case.driver, int(answer[0]))
    case.programs.append(wizard)
    eventually(lambda: case.driver.call("foreground") not in (shown_before, ["0"]), 30,
               what="the uninstaller's page in the foreground")
    case.screen.grab(os.path.join(session.root, "wizard-uninstall.ppm"))
    assert os.path.exists(folder), "the wizard removed something before it was answered"

    # Enter takes each page's default button: Uninstall on the first, Close on the last.
    def answered():
        press_enter_in_foreground(case)
        return wizard.wait_exit(2) is not None
    eventually(answered, 60, what="the uninstaller's pages answered and the uninstaller ended")
    assert wizard.wait_exit(0) == 0
    assert_removed(session, folder)
    assert user_files(session) == before


def test_silent_install_into_a_folder_given_by_d(case):
    session = case.session
    before = user_files(session)
    folder = os.path.join(session.prefix.path, "drive_c", "LinkLampHere")
    # NSIS takes /D= (the last switch, unquoted) off the command line before the switches
    # are read.
    assert install(session, "/GATEWAY=%s" % GATEWAY, "/D=C:\\LinkLampHere") == 0
    assert INSTALLED <= set(os.listdir(folder))
    assert shortcut(menu_shortcut(session)) == ("C:\\LinkLampHere\\linklamp.exe", GATEWAY)
    assert uninstall_entry(session)["InstallLocation"] == "C:\\LinkLampHere"
    assert run(session, [os.path.join(folder, "uninstall.exe"), "/S"]) == 0
    assert_removed(session, folder)
    assert user_files(session) == before
