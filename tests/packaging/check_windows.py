#!/usr/bin/python3
# tests/packaging/check_windows.py: checks the Windows release files that scripts/release.sh put
# into dist/: the zip's contents, its texts' Windows line ends, the version resources of every
# program (linklamp.exe, linklampctl.exe, the installer), that the programs import only
# Windows' own DLLs, the MSI's product properties, and the lamp icon (16 to 256 pixels at 32 bits
# a pixel) of the installer, the MSI's Apps entry and shortcuts, and the uninstaller.
# With WORK (release.sh's work folder, build/release-dist) also the programs that the installers
# carry inside: uninstall.exe, uninstall-steps.exe, settings-check.exe and msi-check.dll.
# Usage: check_windows.py DIST VERSION [WORK]
import os
import struct
import subprocess
import sys
import tempfile

# Beside this file, also when another suite loads it by its path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icon_check  # noqa: E402
import zipfile

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "wsock32.dll", "msvcrt.dll",
               "gdi32.dll", "advapi32.dll", "comctl32.dll", "ws2_32.dll"}
failures = []
passes = []


def check(what, condition):
    print(("ok: " if condition else "FAILED: ") + what)
    (passes if condition else failures).append(what)


def fixed_versions(data):
    """(file version, product version) of the VS_FIXEDFILEINFO in a PE file, as 'a.b.c.d'."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls, pms, pls = struct.unpack_from("<IIII", data, at + 8)

    def text(high, low):
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    return text(ms, ls), text(pms, pls)


def string_value(data, name):
    """The text of a StringFileInfo value of a PE file's version resource, or None."""
    key = name.encode("utf-16-le") + b"\0\0"
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def imports(data):
    with tempfile.NamedTemporaryFile(suffix=".exe") as exe:
        exe.write(data)
        exe.flush()
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe.name], check=True,
                              stdout=subprocess.PIPE).stdout.decode()
    return {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if "DLL Name:" in line}


def crlf_only(text):
    lines = text.split(b"\n")
    return lines[-1] == b"" and all(line.endswith(b"\r") for line in lines[:-1])


def check_version_resource(name, data, version, description):
    """The version resource every LinkLamp program carries."""
    four = version + ".0"
    check("%s: file and product version %s" % (name, four), fixed_versions(data) == (four, four))
    expected = {
        "ProductName": "LinkLamp",
        "FileVersion": version,
        "ProductVersion": version,
        "FileDescription": description,
        "OriginalFilename": name,
        "CompanyName": "The LinkLamp developers",
        "LegalCopyright": "Copyright (c) 2026 The LinkLamp developers, MIT licence",
    }
    for key, value in expected.items():
        found = string_value(data, key)
        check("%s: %s is %r (%r)" % (name, key, value, found), found == value)


# The supportedOS ids of Windows Vista, 7, 8, 8.1 and 10/11 in the programs' manifests.
SUPPORTED_OS = ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]


def check_manifest(name, data):
    """The program's manifest (stored as its text in the resources): asInvoker and the Windows
    versions it was made for."""
    start = data.find(b"<assembly")
    end = data.find(b"</assembly>", start)
    text = data[start:end].decode("utf-8", "replace") if start >= 0 and end > 0 else ""
    check("%s: a manifest asking for asInvoker" % name,
          'requestedExecutionLevel level="asInvoker"' in text)
    check("%s: the manifest names Windows Vista to 11 as supported" % name,
          all("{%s}" % guid in text for guid in SUPPORTED_OS))


# The lamp icon's images as res/make_icons.py draws them: (width, height, bits a pixel, form).
LAMP_ICON = [(size, size, 32, "png" if size == 256 else "bmp")
             for size in (16, 20, 24, 32, 40, 48, 64, 256)]


def check_lamp_icon(name, data):
    """The program's one icon is the lamp icon at every size."""
    groups = icon_check.group_icons(data)
    check("%s has the lamp icon at 16 to 256 pixels, 32 bits a pixel: %s" % (name, groups),
          groups == [LAMP_ICON])


def main():
    dist, version = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile("%s/linklamp-%s-win32.zip" % (dist, version)) as archive:
        names = set(archive.namelist())
        expected = {"linklamp.exe", "README.txt", "LICENSE"}
        check("the zip holds linklamp.exe, README.txt, LICENSE (and linklampctl.exe): %s"
              % sorted(names), expected <= names <= expected | {"linklampctl.exe"})
        readme = archive.read("README.txt")
        check("README.txt has Windows line ends", crlf_only(readme))
        check("README.txt names the version", version.encode() in readme)
        check("LICENSE has Windows line ends and is the MIT licence",
              crlf_only(archive.read("LICENSE")) and b"MIT License" in archive.read("LICENSE"))
        exe = archive.read("linklamp.exe")
        ctl = archive.read("linklampctl.exe") if "linklampctl.exe" in names else None

    programs = [("linklamp.exe", exe, "LinkLamp gateway status in the notification area")]
    if ctl is not None:
        programs.append(("linklampctl.exe", ctl, "LinkLamp command-line client"))
    with open("%s/linklamp-%s-setup.exe" % (dist, version), "rb") as setup:
        programs.append(("linklamp-%s-setup.exe" % version, setup.read(),
                         "LinkLamp installer %s" % version))
    if len(sys.argv) > 3:
        work = sys.argv[3]
        for path, name, description in (
                ("uninstall.exe", "uninstall.exe", "LinkLamp uninstaller"),
                ("uninstall-steps.exe", "uninstall-steps.exe", "LinkLamp uninstall steps"),
                ("settings-check.exe", "settings-check.exe",
                 "LinkLamp installer's check of the gateway and MAC address"),
                ("msi/msi-check.dll", "msi-check.dll",
                 "LinkLamp MSI's check of GATEWAY, MAC and AUTOSTART")):
            with open("%s/%s" % (work, path), "rb") as helper:
                data = helper.read()
            check_version_resource(name, data, version, description)
            if name in ("settings-check.exe", "uninstall.exe"):
                check_manifest(name, data)
            if name in ("uninstall.exe", "uninstall-steps.exe"):
                check_lamp_icon(name, data)
            found = imports(data)
            check("%s imports only Windows' own DLLs: %s" % (name, sorted(found)),
                  found and found <= SYSTEM_DLLS | {"msi.dll", "ole32.dll"})
    for name, data, description in programs:
        check_version_resource(name, data, version, description)
    check_lamp_icon(programs[-1][0], programs[-1][1])
    groups = icon_check.group_icons(exe)
    check("linklamp.exe keeps its six tray icons, each 32 x 32 of 16 colours: %s" % groups,
          groups == [[(32, 32, 4, "bmp")]] * 6)
    for name, data, _ in programs[:-1]:
        check_manifest(name, data)
        found = imports(data)
        check("%s imports only Windows' own DLLs: %s" % (name, sorted(found)),
              found and found <= SYSTEM_DLLS)
    check("linklamp.exe stays within 65 536 bytes (%d)" % len(exe), len(exe) <= 65536)

    msi = "%s/linklamp-%s.msi" % (dist, version)
    dump = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    properties = dict(line.split("\t", 1) for line in dump.splitlines() if "\t" in line)
    for key, value in (("ProductName", "LinkLamp"), ("ProductVersion", version),
                       ("Manufacturer", "The LinkLamp developers"), ("ALLUSERS", "1")):
        check("the MSI: %s is %r (%r)" % (key, value, properties.get(key)),
              properties.get(key) == value)
    # The icon of the Apps entry and the shortcuts (the Icon table's one stream).
    with tempfile.TemporaryDirectory() as folder:
        icon = os.path.join(folder, "icon.ico")
        subprocess.run(["msiinfo", "extract", msi, "Icon.LinkLampIcon"], check=True,
                       stdout=open(icon, "wb"))
        with open(icon, "rb") as ico:
            images = [icon_check.image_form(image) for _, image in icon_check.ico_images(ico.read())]
    check("the MSI: the Apps entry's and shortcuts' icon is the lamp icon at every size: %s"
          % images, images == LAMP_ICON)
    secure = set(properties.get("SecureCustomProperties", "").split(";"))
    check("the MSI: GATEWAY, MAC and AUTOSTART are secure properties",
          {"GATEWAY", "MAC", "AUTOSTART"} <= secure)

    print("check_windows: %d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
