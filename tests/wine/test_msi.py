# tests/wine/test_msi.py: the Windows Installer package (linklamp-VERSION.msi, named by
# LINKLAMP_MSI) in the suite's private Wine prefix, as a managed deployment runs it: a silent
# per-machine install with GATEWAY, MAC and AUTOSTART, upgrades that keep what they do not
# change and start a LinkLamp they closed again, properties refused with a log line and
# nothing installed, and msiexec /x leaving nothing, also while LinkLamp runs. scripts/test.sh
# builds the package with scripts/release.sh and runs these cases.
import glob
import os
import subprocess
import uuid

import pytest

from harness import eventually
from peers import GATEWAY
import test_installer
from test_installer import (IDCANCEL, LAMP_ICON, WM_COMMAND, end_stand_in, installer_env,
                            is_earlier_build, mark_as_earlier_build, run, shortcut,
                            shortcut_icon, start_installed, start_stand_in, status_window_pid,
                            taskbar)

MSI = os.environ.get("LINKLAMP_MSI")
pytestmark = pytest.mark.skipif(
    not MSI, reason="LINKLAMP_MSI names no package (scripts/release.sh builds one)")

SETTINGS_KEY = r"HKLM\Software\LinkLamp"
MAC = "00-11-22-33-44-55"
INSTALLED = {"linklamp.exe", "linklampctl.exe", "README.txt", "LICENSE"}
TARGET = "C:\\Program Files\\LinkLamp\\linklamp.exe"
UPGRADE_CODE = "{0887EAB9-4BEA-48F8-9AAC-6E56BA32A1AD}"  # packaging/windows/linklamp.wxs
# msiexec's 1603 (ERROR_INSTALL_FAILURE) as a Linux exit status carries (its low 8 bits).
INSTALL_FAILURE = (1603, 1603 & 0xFF)


def drive_c(session, *parts):
    return os.path.join(session.prefix.path, "drive_c", *parts)


def install_dir(session):
    return drive_c(session, "Program Files", "LinkLamp")


def resolved_folders(session, log):
    """{property: unix path} of ProgramMenuFolder and StartupFolder as the install resolved them
    (its verbose log). For a per-machine install Windows gives the All Users folders; Wine 8
    gives the current user's, so the cases check the shortcuts where the install put them."""
    with open(log, "rb") as handle:
        data = handle.read()
    text = data.decode("utf-16-le" if data[:2] == b"\xff\xfe" else "latin-1", "replace")
    folders = {}
    for line in text.splitlines():
        for name in ("ProgramMenuFolder", "StartupFolder"):
            prefix = "Property(S): %s = " % name
            if line.startswith(prefix) and line[len(prefix):].upper().startswith("C:\\"):
                relative = line[len(prefix) + 3:].rstrip("\\").split("\\")
                folders[name] = drive_c(session, *relative)
    assert set(folders) == {"ProgramMenuFolder", "StartupFolder"}, folders
    common = drive_c(session, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")
    assert folders["ProgramMenuFolder"] == common or folders["ProgramMenuFolder"].startswith(
        drive_c(session, "users")), folders
    return folders


def settings(session):
    """{value name: data} of the package's HKLM key, or None when there is none."""
    result = subprocess.run(["wine", "reg", "query", SETTINGS_KEY], env=installer_env(session),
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


def machine_files(session):
    """Every path under Program Files, ProgramData and the users' folders."""
    found = set()
    for top in (drive_c(session, "Program Files"), drive_c(session, "ProgramData"),
                drive_c(session, "users")):
        for folder, dirs, files in os.walk(top):
            # The temporary folders, where msiexec unpacks its custom actions.
            dirs[:] = [name for name in dirs if name != "Temp"]
            found.update(os.path.join(folder, name) for name in dirs + files)
    return found


@pytest.fixture(autouse=True)
def leaves_nothing_installed(session):
    """After each case: a package a failed case left installed is removed."""
    yield
    for package in [MSI] + sorted(glob.glob(os.path.join(session.root, "linklamp-*.msi"))):
        if os.path.exists(install_dir(session)):
            msiexec(session, "/x", session.windows_path(package), "/qn")


def msiexec(session, *arguments, log=None):
    """Exit code of msiexec with these arguments (and a verbose log into the file log)."""
    argv = ["msiexec"] + list(arguments)
    if log:
        argv += ["/l*v", session.windows_path(log)]
    return run(session, argv, timeout=180)


def upgrade_package(session, version):
    """A copy of the package made a later version (own product and package codes, upgrade
    table of that version), as the next release's package would be."""
    path = os.path.join(session.root, "linklamp-%s.msi" % version)
    with open(MSI, "rb") as original, open(path, "wb") as copy:
        copy.write(original.read())
    product = "{%s}" % str(uuid.uuid4()).upper()
    queries = [
        "UPDATE `Property` SET `Value`='%s' WHERE `Property`='ProductVersion'" % version,
        "UPDATE `Property` SET `Value`='%s' WHERE `Property`='ProductCode'" % product,
        # Versions are part of the Upgrade table's key: its rows are made again.
        "DELETE FROM `Upgrade` WHERE `ActionProperty`='WIX_UPGRADE_DETECTED'",
        "DELETE FROM `Upgrade` WHERE `ActionProperty`='WIX_DOWNGRADE_DETECTED'",
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
        "VALUES ('%s', '%s', 1, 'WIX_UPGRADE_DETECTED')" % (UPGRADE_CODE, version),
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `Attributes`, `ActionProperty`) "
        "VALUES ('%s', '%s', 2, 'WIX_DOWNGRADE_DETECTED')" % (UPGRADE_CODE, version),
    ]
    argv = ["msibuild", path]
    for query in queries:
        argv += ["-q", query]
    argv += ["-s", "LinkLamp %s" % version, "The LinkLamp developers", "Intel;1033",
             "{%s}" % str(uuid.uuid4()).upper()]
    subprocess.run(argv, check=True, stdout=session.log, stderr=session.log)
    return path


def check_installed(session, folders, arguments, autostart):
    assert set(os.listdir(install_dir(session))) == INSTALLED
    menu = os.path.join(folders["ProgramMenuFolder"], "LinkLamp.lnk")
    startup = os.path.join(folders["StartupFolder"], "LinkLamp.lnk")
    assert shortcut(menu) == (TARGET, arguments)
    assert shortcut(startup) == ((TARGET, arguments) if autostart else None)
    # The package's lamp icon at every size, as Windows Installer keeps it for the shortcuts.
    assert shortcut_icon(session, menu)[1] == LAMP_ICON
    if autostart:
        assert shortcut_icon(session, startup)[1] == LAMP_ICON


def log_text(log):
    with open(log, "rb") as handle:
        data = handle.read()
    return data.decode("utf-16-le" if data[:2] == b"\xff\xfe" else "latin-1", "replace")


# With LinkLamp running during the first upgrade and the removal; without a taskbar, Wine's shell
# answers the removal of the last tray icon 2 s late, and a LinkLamp that waited for the answer
# outlived its window by as much.
@pytest.mark.parametrize("shown", [True, False], ids=["with a taskbar", "without a taskbar"])
def test_msi_install_upgrades_and_removal(case, shown):
    with taskbar(case.session, shown):
        msi_install_upgrades_and_removal(case)


def msi_install_upgrades_and_removal(case):
    session = case.session
    before = machine_files(session)
    assert settings(session) is None
    log = os.path.join(session.root, "msi-install.log")
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn", "GATEWAY=%s" % GATEWAY,
                   "MAC=00:11:22:33:44:55", "AUTOSTART=1", log=log) == 0
    folders = resolved_folders(session, log)
    check_installed(session, folders, "%s %s" % (GATEWAY, MAC), True)
    kept = settings(session)
    assert (kept["Gateway"], kept["MAC"], kept["Autostart"]) == (GATEWAY, MAC, "1")

    # The installed program, started as the shortcut does, polls the gateway. It stands for an
    # earlier build, which the upgrade below must replace.
    exe = os.path.join(install_dir(session), "linklamp.exe")
    mark_as_earlier_build(exe)
    case.gateway.set(GATEWAY, "reply 1Office\n")
    program = start_installed(case, TARGET, "%s %s" % (GATEWAY, MAC))
    assert case.gateway.wait_requests(GATEWAY, 1, timeout=10)[0][1] == b"connect\x00"
    program.wait_status("Connected", timeout=10)

    # An upgrade without properties keeps them all; the running program is asked to close, and
    # its file is replaced.
    assert msiexec(session, "/i", session.windows_path(upgrade_package(session, "1.0.101")),
                   "/qn") == 0
    assert program.wait_exit(10) is not None, "the running LinkLamp was not closed"
    assert not is_earlier_build(exe), "the running program's file was not replaced"
    check_installed(session, folders, "%s %s" % (GATEWAY, MAC), True)
    # As the setup does, the closed program is started again, with the kept choices: it polls.
    restarted = eventually(lambda: status_window_pid(case), 15, what="LinkLamp started again")
    assert restarted != program.pid
    closed_last = max(t for t, _ in case.gateway.requests(GATEWAY))
    case.gateway.wait_request(GATEWAY, b"connect\x00", after=closed_last, timeout=15)

    # One that names some changes only those.
    log = os.path.join(session.root, "msi-upgrade.log")
    assert msiexec(session, "/i", session.windows_path(upgrade_package(session, "1.0.102")),
                   "/qn", "GATEWAY=gw.example", "AUTOSTART=0", log=log) == 0, log
    check_installed(session, folders, "gw.example %s" % MAC, False)

    # "-" clears a property: the MAC here.
    assert msiexec(session, "/i", session.windows_path(upgrade_package(session, "1.0.103")),
                   "/qn", "MAC=-") == 0
    check_installed(session, folders, "gw.example", False)

    # Removal while LinkLamp runs (started again by each upgrade) leaves nothing.
    eventually(lambda: status_window_pid(case), 15, what="LinkLamp started again")
    assert msiexec(session, "/x", session.windows_path(
        os.path.join(session.root, "linklamp-1.0.103.msi")), "/qn") == 0
    assert status_window_pid(case) is None, "the running LinkLamp was not closed"
    assert not os.path.exists(install_dir(session))
    assert settings(session) is None
    # Wine's msi also removes a component's folder that it leaves empty, here the Startup
    # folder (empty under Wine; Windows keeps it, with its desktop.ini): it is put back.
    startup = folders["StartupFolder"]
    if startup in before and not os.path.exists(startup):
        os.makedirs(startup)
    assert machine_files(session) == before


def put_back_startup_folders(before):
    """Wine's msi removes a Startup folder that it leaves empty (see above): put back those of
    the paths before."""
    for path in before:
        if os.path.basename(path).lower() == "startup" and not os.path.exists(path):
            os.makedirs(path)


def msi_table(package, table):
    """[{column: value}] of a table of the package (msiinfo export)."""
    text = subprocess.run(["msiinfo", "export", package, table], check=True,
                          stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
    lines = text.split("\r\n" if "\r\n" in text else "\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def test_msi_apps_entry_and_file_versions(case):
    """The Apps entry of the package: where it is installed, its help and about links, Repair
    offered; and the programs' versions in the File table, which Windows Installer compares."""
    session = case.session
    four = os.environ["LINKLAMP_VERSION"] + ".0"
    versions = {row["FileName"]: row["Version"] for row in msi_table(MSI, "File")}
    assert versions["linklamp.exe"] == four, versions
    assert versions["linklampctl.exe"] == four, versions
    product = {row["Property"]: row["Value"] for row in msi_table(MSI, "Property")}
    assert "ARPNOREPAIR" not in product
    before = machine_files(session)
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn", "GATEWAY=%s" % GATEWAY) == 0
    key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\%s" % product[
        "ProductCode"]
    result = subprocess.run(["wine", "reg", "query", key], env=installer_env(session),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 0
    entry = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            entry[parts[0]] = parts[2] if len(parts) > 2 else ""
    folder = "C:\\Program Files\\LinkLamp\\"
    assert entry.get("InstallLocation") == folder, entry
    assert entry.get("HelpLink") == folder + "README.txt", entry
    assert entry.get("URLInfoAbout") == folder + "README.txt", entry
    assert entry.get("NoRepair", "0x0") == "0x0", entry
    assert msiexec(session, "/x", session.windows_path(MSI), "/qn") == 0
    put_back_startup_folders(before)
    assert machine_files(session) == before


EXIT_OTHER_PACKAGE = 6  # the setup's (packaging/windows/linklamp.nsi, the README)


@pytest.mark.skipif(not test_installer.SETUP, reason="LINKLAMP_SETUP names no installer")
def test_msi_and_the_per_user_setup_refuse_to_go_beside_each_other(case):
    session = case.session
    before = machine_files(session)
    # The setup's install first: the package refuses, with its log line.
    assert test_installer.install(session, "/GATEWAY=%s" % GATEWAY) == 0
    with_setup = machine_files(session)
    log = os.path.join(session.root, "msi-beside.log")
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn", log=log) in INSTALL_FAILURE
    assert "LinkLamp: refused: LinkLamp is installed for this user" in log_text(log)
    assert not os.path.exists(install_dir(session))
    assert machine_files(session) == with_setup
    test_installer.uninstall(session)
    # The package's install first: the setup refuses, with its exit code.
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn", "GATEWAY=%s" % GATEWAY) == 0
    with_msi = machine_files(session)
    assert test_installer.install(session, "/GATEWAY=%s" % GATEWAY) == EXIT_OTHER_PACKAGE
    assert test_installer.uninstall_entry(session) is None
    assert machine_files(session) == with_msi
    assert msiexec(session, "/x", session.windows_path(MSI), "/qn") == 0
    put_back_startup_folders(before)
    assert machine_files(session) == before


# (properties, what the log line names)
REFUSED = [
    (["GATEWAY=192.0.2.1/24"], "GATEWAY refused"),
    (["GATEWAY=-h"], "GATEWAY refused"),
    (["GATEWAY=a..b-"], "GATEWAY refused"),
    (["GATEWAY=" + "a" * 254], "GATEWAY refused"),
    (["MAC=%s" % MAC], "MAC refused"),
    (["GATEWAY=%s" % GATEWAY, "MAC=00-11-22-33-44"], "MAC refused"),
    (["GATEWAY=%s" % GATEWAY, "AUTOSTART=yes"], "AUTOSTART refused"),
    (["GATEWAY=%s" % GATEWAY, "AUTOSTART=10"], "AUTOSTART refused"),
]


@pytest.mark.parametrize("properties,reason", REFUSED,
                         ids=[" ".join(line[0])[:40] for line in REFUSED])
def test_msi_refuses_bad_properties(case, properties, reason):
    session = case.session
    before = machine_files(session)
    log = os.path.join(session.root, "msi-refused.log")
    if os.path.exists(log):
        os.remove(log)
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn", *properties,
                   log=log) in INSTALL_FAILURE
    with open(log, "rb") as handle:
        data = handle.read()
    text = data.decode("utf-16-le" if data[:2] == b"\xff\xfe" else "latin-1", "replace")
    assert "LinkLamp: " + reason in text
    assert not os.path.exists(install_dir(session))
    assert settings(session) is None
    assert machine_files(session) == before


# What runs while an upgrade and then a removal run: (what, how long its process outlives its
# window in ms, whether both succeed, what the log line names when they fail). The package waits
# for the process itself, up to 20 s; past that, or while another program holds linklamp.exe,
# it fails (1603) with nothing changed.
WHILE_RUNNING = [
    pytest.param("lamp", 3000, None, id="a LinkLamp that ends 3 s after its window"),
    pytest.param("hung", 0, "LinkLamp: refused: LinkLamp still runs",
                 id="a LinkLamp that never answers Exit"),
    pytest.param("holder", 0, "LinkLamp: refused: linklamp.exe is in use",
                 id="another program holding linklamp.exe"),
]


@pytest.mark.parametrize("mode,linger_ms,refusal", WHILE_RUNNING)
def test_msi_upgrade_and_removal_while_linklamp_runs(case, mode, linger_ms, refusal):
    session = case.session
    before = machine_files(session)
    assert msiexec(session, "/i", session.windows_path(MSI), "/qn",
                   "GATEWAY=%s" % GATEWAY) == 0
    exe = os.path.join(install_dir(session), "linklamp.exe")
    mark_as_earlier_build(exe)
    installed = machine_files(session)
    kept = settings(session)
    upgrade = session.windows_path(upgrade_package(session, "1.0.101"))

    running = start_stand_in(case, mode, linger_ms, exe)
    log = os.path.join(session.root, "msi-while-running.log")
    code = msiexec(session, "/i", upgrade, "/qn", log=log)
    if refusal is None:
        assert code == 0, log
        assert running.wait_exit(1) is not None, "the upgrade did not wait for LinkLamp to end"
        assert not is_earlier_build(exe), "linklamp.exe was not replaced"
        # The closed program was started again; the removal meets one that, too, ends only
        # 3 s after its window.
        eventually(lambda: status_window_pid(case), 15, what="LinkLamp started again")
        case.driver.call("post", hex(WM_COMMAND), IDCANCEL, 0)
        eventually(lambda: status_window_pid(case) is None, 10, what="LinkLamp closed")
        running = start_stand_in(case, mode, linger_ms, exe)
        assert msiexec(session, "/x", upgrade, "/qn") == 0
        assert running.wait_exit(1) is not None, "the removal did not wait for LinkLamp to end"
        assert not os.path.exists(install_dir(session))
        assert settings(session) is None
        put_back_startup_folders(before)
        assert machine_files(session) == before
        return
    # Nothing changed, the reason is in the log, and the program still runs.
    assert code in INSTALL_FAILURE
    assert refusal in log_text(log)
    assert is_earlier_build(exe)
    assert machine_files(session) == installed
    assert settings(session) == kept
    # The removal, too.
    os.remove(log)
    assert msiexec(session, "/x", session.windows_path(MSI), "/qn", log=log) in INSTALL_FAILURE
    assert refusal in log_text(log)
    assert machine_files(session) == installed
    assert settings(session) == kept
    assert running.running()
    end_stand_in(case, running)
    assert msiexec(session, "/x", session.windows_path(MSI), "/qn") == 0
    assert not os.path.exists(install_dir(session))
