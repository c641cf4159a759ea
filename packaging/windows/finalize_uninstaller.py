#!/usr/bin/python3
# packaging/windows/finalize_uninstaller.py: gives the uninstaller that makensis wrote
# (uninstall-steps.exe, which uninstall.exe runs) its own FileDescription and OriginalFilename
# (the stub's version resource is the installer's), in place: each new text fits in the room of the installer's, whose value length is set to it and
# the rest filled with zeros. The stub's own integrity check (a CRC-32 of the file from byte 512
# to the checksum that ends its data) is written again. Run by linklamp.nsi's !uninstfinalize
# before any signature; with CERT and KEY it then signs the uninstaller (scripts/sign-file.sh),
# and it leaves a copy of the result in COPY, for the release checks.
# Usage: finalize_uninstaller.py UNINSTALL.EXE COPY [CERT KEY]
import os
import shutil
import struct
import subprocess
import sys
import zlib

TEXTS = {"FileDescription": "LinkLamp uninstall steps", "OriginalFilename": "uninstall-steps.exe"}


def set_string(data, name, value):
    """Replaces the text of the version resource's String named name in data (a bytearray)."""
    key = name.encode("utf-16-le") + b"\0\0"
    at = data.find(key)
    if at < 6:
        raise SystemExit("finalize_uninstaller: no %s in the version resource" % name)
    start = at - 6  # wLength, wValueLength, wType, then the key
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    if kind != 1:
        raise SystemExit("finalize_uninstaller: %s is not a text" % name)
    text_at = at + len(key)
    text_at += (4 - text_at % 4) % 4
    new = value.encode("utf-16-le") + b"\0\0"
    room = value_length * 2
    if len(new) > room or text_at + room > start + length:
        raise SystemExit("finalize_uninstaller: %r does not fit in the room of %s" % (value, name))
    data[text_at:text_at + room] = new + b"\0" * (room - len(new))
    struct.pack_into("<H", data, start + 2, len(new) // 2)


def rewrite_checksum(data):
    """Writes the CRC-32 that the stub checks at its start again, after a change to data."""
    at = data.find(b"\xef\xbe\xad\xdeNullsoftInst")
    if at < 4 or (at - 4) % 512 != 0:
        raise SystemExit("finalize_uninstaller: no installer data found")
    header = at - 4  # flags, signature, magic, header length, length of all following data
    following = struct.unpack_from("<I", data, header + 24)[0]
    end = header + following - 4
    if end > len(data) - 4:
        raise SystemExit("finalize_uninstaller: the installer data is cut short")
    struct.pack_into("<I", data, end, zlib.crc32(bytes(data[512:end])) & 0xFFFFFFFF)


def main():
    if len(sys.argv) not in (3, 5):
        sys.stderr.write("usage: finalize_uninstaller.py UNINSTALL.EXE COPY [CERT KEY]\n")
        return 2
    path, copy = sys.argv[1], sys.argv[2]
    with open(path, "rb") as exe:
        data = bytearray(exe.read())
    for name, value in TEXTS.items():
        set_string(data, name, value)
    rewrite_checksum(data)
    with open(path, "wb") as exe:
        exe.write(data)
    if len(sys.argv) == 5:
        signer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                              "sign-file.sh")
        subprocess.run([signer, sys.argv[3], sys.argv[4], path], check=True)
    shutil.copyfile(path, copy)
    return 0


if __name__ == "__main__":
    sys.exit(main())
