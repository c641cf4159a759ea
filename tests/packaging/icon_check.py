# tests/packaging/icon_check.py: reads the images of an .ico file and the icon groups in a
# Windows program's resources, for the release checks and the icon's own test.
import struct

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RT_ICON, RT_GROUP_ICON = 3, 14


def image_form(image):
    """(width, height, bits a pixel, "png" or "bmp") read from an icon image's own header."""
    if image.startswith(PNG_SIGNATURE):
        width, height, depth, kind = struct.unpack_from(">IIBB", image, 16)
        # Colour type 6 is RGBA: four channels of depth bits.
        return width, height, depth * 4 if kind == 6 else depth, "png"
    size, width, height, _, bits = struct.unpack_from("<IiiHH", image)
    if size != 40:
        raise ValueError("an icon image with a %d-byte header" % size)
    # The height counts the colour image and the AND mask together.
    return width, height // 2, bits, "bmp"


def ico_images(data):
    """[(directory entry (width, height, bits), image bytes)] of an .ico file; 0 is 256."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    found = []
    for index in range(count):
        width, height, _, _, _, bits, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index)
        found.append(((width or 256, height or 256, bits), data[offset:offset + length]))
    return found


def resources(data):
    """{type: {id: bytes}} of a PE file's resources (the first language of each)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rva = struct.unpack_from("<I", data, directories + 8 * 2)[0]
    if rva == 0:
        return {}
    table = optional + optional_size
    spans = []
    for index in range(sections):
        size, address, _, raw = struct.unpack_from("<IIII", data, table + 40 * index + 8)
        spans.append((address, max(size, 1), raw))

    def at(address):
        for start, size, raw in spans:
            if start <= address < start + size:
                return raw + address - start
        raise ValueError("address %#x is in no section" % address)
    base = at(rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", data, base + offset)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * index)
            yield name, target

    found = {}
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(names & 0x7FFFFFFF):
                address, size = struct.unpack_from("<II", data, base + leaf)
                found.setdefault(kind, {})[name] = data[at(address):at(address) + size]
                break
    return found


def group_icons(data):
    """[[(width, height, bits, form)]] of every icon group of a PE file, each image as its own
    header gives it ("png" or "bmp" as the form)."""
    found = resources(data)
    icons = found.get(RT_ICON, {})
    groups = []
    for _, group in sorted(found.get(RT_GROUP_ICON, {}).items()):
        count = struct.unpack_from("<HHH", group)[2]
        images = []
        for index in range(count):
            icon_id = struct.unpack_from("<H", group, 6 + 14 * index + 12)[0]
            images.append(image_form(icons[icon_id]))
        groups.append(images)
    return groups
