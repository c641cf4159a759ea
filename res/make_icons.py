#!/usr/bin/env python3
# res/make_icons.py: writes the six traffic-light tray pictures as .ico files into a directory,
# the installer's wizard picture (wizard.bmp, 164 x 314, the lit lamp large) and the lamp icon
# of the installers, the uninstaller and the shortcuts (linklamp.ico).
#
# Each icon holds one 32 x 32 image with 16 colours (4 bits per pixel) and an all-zero AND mask,
# so no pixel is transparent. Three 28 x 8 lamps sit on a grey background at columns 2 to 29:
# the top lamp on rows 2 to 9 (red when lit), the middle lamp on rows 12 to 19 (yellow), the
# bottom lamp on rows 22 to 29 (green); an unlit lamp is light grey.
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32

# The standard 16-colour palette, so that every colour used maps exactly on any display.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BACKGROUND = PALETTE.index((128, 128, 128))
UNLIT = PALETTE.index((192, 192, 192))

# (first row, last row, palette index when lit) for the top, middle and bottom lamp.
LAMPS = [
    (2, 9, PALETTE.index((255, 0, 0))),
    (12, 19, PALETTE.index((255, 255, 0))),
    (22, 29, PALETTE.index((0, 255, 0))),
]
LAMP_FIRST_COLUMN, LAMP_LAST_COLUMN = 2, 29

# File name and which of the top, middle and bottom lamps are lit.
ICONS = [
    ("icon1_linklamp.ico", (True, True, True)),
    ("icon2_nat.ico", (True, True, True)),
    ("icon3_off.ico", (True, False, False)),
    ("icon4_on.ico", (False, False, True)),
    ("icon5_busy.ico", (False, True, False)),
    ("icon6_dial.ico", (True, True, False)),
]


def picture(lit):
    """Palette indices of the picture, rows top to bottom."""
    rows = [[BACKGROUND] * SIZE for _ in range(SIZE)]
    for (first, last, colour), on in zip(LAMPS, lit):
        for y in range(first, last + 1):
            for x in range(LAMP_FIRST_COLUMN, LAMP_LAST_COLUMN + 1):
                rows[y][x] = colour if on else UNLIT
    return rows


def icon_file(rows):
    """The .ico file bytes of one 32 x 32, 4-bit image with an all-zero AND mask."""
    xor_bytes = b""
    for row in reversed(rows):  # device-independent bitmaps are stored bottom-up
        xor_bytes += bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2))
    and_stride = ((SIZE + 31) // 32) * 4
    and_bytes = bytes(and_stride * SIZE)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    # The height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor_bytes) + len(and_bytes), 0, 0, 16, 0)
    image = header + palette + xor_bytes + and_bytes
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


WIZARD_WIDTH, WIZARD_HEIGHT = 164, 314


def wizard_picture():
    """Rows (top to bottom) of (r, g, b): the three lamps, lit, in a dark housing on white."""
    white, housing = (255, 255, 255), (64, 64, 64)
    rows = [[white] * WIZARD_WIDTH for _ in range(WIZARD_HEIGHT)]
    left, right, top, bottom = 42, 121, 32, 281  # the housing, inclusive
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            rows[y][x] = housing
    # Three round lamps of radius 30 at the housing's middle column, as the icons' order has.
    centre_x = (left + right) // 2
    for centre_y, (first, last, colour) in zip((82, 157, 232), LAMPS):
        r, g, b = PALETTE[colour]
        for y in range(centre_y - 30, centre_y + 31):
            for x in range(centre_x - 30, centre_x + 31):
                if (x - centre_x) ** 2 + (y - centre_y) ** 2 <= 30 * 30:
                    rows[y][x] = (r, g, b)
    return rows


def bitmap_file(rows):
    """The .bmp file bytes of a 24-bit picture, rows top to bottom."""
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):  # stored bottom-up
        line = b"".join(struct.pack("<BBB", b, g, r) for (r, g, b) in row)
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                       0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


# The lamp icon's sizes: each drawn at its own size, the housing and lamps on whole pixels.
LAMP_ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
HOUSING = (48, 48, 48)
LAMP_COLOURS = ((228, 32, 32), (250, 196, 24), (32, 192, 64))
SAMPLES = 4  # per pixel and direction, for the edges' coverage


def lamp_geometry(size):
    """(housing left, top, width, height, corner radius, lamp diameter, gap) in pixels."""
    gap = max(1, size // 16)
    margin = size // 32
    diameter = (size - 2 * margin - 4 * gap) // 3
    height = 3 * diameter + 4 * gap
    width = diameter + 4 * gap
    return ((size - width) // 2, (size - height) // 2, width, height, 1.5 * gap, diameter, gap)


def inside_rounded(x, y, left, top, width, height, radius):
    """Whether the point (x, y) lies in the rectangle with rounded corners."""
    if not (left <= x <= left + width and top <= y <= top + height):
        return False
    cx = min(max(x, left + radius), left + width - radius)
    cy = min(max(y, top + radius), top + height - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def lamp_icon_picture(size):
    """Rows (top to bottom) of (r, g, b, a): the lit lamp drawn at size x size, on transparent."""
    left, top, width, height, radius, diameter, gap = lamp_geometry(size)
    lamp_left = left + 2 * gap
    centres = [(lamp_left + diameter / 2, top + gap + i * (diameter + gap) + diameter / 2)
               for i in range(3)]
    lamp_radius = diameter / 2
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            housing = 0
            lamps = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if not inside_rounded(x, y, left, top, width, height, radius):
                        continue
                    housing += 1
                    for i, (cx, cy) in enumerate(centres):
                        if (x - cx) ** 2 + (y - cy) ** 2 <= lamp_radius * lamp_radius:
                            lamps[i] += 1
            if housing == 0:
                row.append((0, 0, 0, 0))
                continue
            # Over the housing, the lamps' colours by their share of it; its edge by coverage.
            colour = [c * (housing - sum(lamps)) for c in HOUSING]
            for share, lamp in zip(lamps, LAMP_COLOURS):
                colour = [c + share * l for c, l in zip(colour, lamp)]
            r, g, b = (int(round(c / housing)) for c in colour)
            row.append((r, g, b, int(round(255 * housing / (SAMPLES * SAMPLES)))))
        rows.append(row)
    return rows


def png_file(rows):
    """The .png file bytes of an RGBA picture, rows top to bottom."""
    width, height = len(rows[0]), len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def dib_image(rows):
    """An icon image of 32 bits a pixel (BGRA) with its AND mask, rows top to bottom."""
    size = len(rows)
    xor_bytes = b"".join(b"".join(struct.pack("<BBBB", b, g, r, a) for (r, g, b, a) in row)
                         for row in reversed(rows))
    and_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(and_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor_bytes) + len(mask), 0, 0, 0, 0)
    return header + xor_bytes + bytes(mask)


def lamp_icon_file():
    """The .ico file bytes of the lamp icon: every size of LAMP_ICON_SIZES at 32 bits a pixel,
    256 as PNG (as Windows stores its large icons), the others as bitmaps."""
    images = []
    for size in LAMP_ICON_SIZES:
        rows = lamp_icon_picture(size)
        images.append((size, png_file(rows) if size >= 256 else dib_image(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                               offset)
        offset += len(image)
    return directory + entries + b"".join(image for _, image in images)


def write_if_changed(path, data):
    if not path.exists() or path.read_bytes() != data:
        path.write_bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_icons.py OUTPUT_DIRECTORY\n")
        return 2
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, lit in ICONS:
        write_if_changed(out / name, icon_file(picture(lit)))
    write_if_changed(out / "wizard.bmp", bitmap_file(wizard_picture()))
    write_if_changed(out / "linklamp.ico", lamp_icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main())
