# tests/packaging/test_lamp_icon.py: the icons that res/make_icons.py draws: the lamp icon of the
# installers, the uninstaller and the shortcuts holds every size from 16 to 256 pixels at 32 bits
# a pixel (256 as PNG, the others as bitmaps whose AND mask matches their alpha), each drawn at
# its size; linklamp.exe's six tray icons stay one 32 x 32 image of 16 colours each.
import os
import struct
import subprocess
import sys
import zlib

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icon_check  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
TRAY_ICONS = ["icon1_linklamp.ico", "icon2_nat.ico", "icon3_off.ico", "icon4_on.ico",
              "icon5_busy.ico", "icon6_dial.ico"]


@pytest.fixture(scope="module")
def drawn(tmp_path_factory):
    out = tmp_path_factory.mktemp("icons")
    subprocess.run([sys.executable, os.path.join(ROOT, "res", "make_icons.py"), str(out)],
                   check=True)
    return out


@pytest.fixture(scope="module")
def lamp_images(drawn):
    with open(drawn / "linklamp.ico", "rb") as ico:
        return {entry[0]: (entry, image) for entry, image in icon_check.ico_images(ico.read())}


def bitmap_pixels(image, size):
    """(alpha of each pixel, AND mask bit of each pixel), rows bottom-up, of a 32-bit DIB."""
    pixels = image[40:40 + 4 * size * size]
    alpha = [pixels[4 * i + 3] for i in range(size * size)]
    stride = (size + 31) // 32 * 4
    mask = image[40 + 4 * size * size:]
    bits = [(mask[y * stride + x // 8] >> (7 - x % 8)) & 1 for y in range(size) for x in range(size)]
    return alpha, bits


def png_pixels(image):
    """The RGBA bytes of each row of a PNG that make_icons.py wrote (filter 0 throughout)."""
    at, data, width = 8, b"", 0
    while at < len(image):
        length, kind = struct.unpack_from(">I4s", image, at)
        body = image[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width = struct.unpack_from(">I", body)[0]
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw = zlib.decompress(data)
    stride = 1 + 4 * width
    assert all(raw[y * stride] == 0 for y in range(len(raw) // stride))
    return [raw[y * stride + 1:(y + 1) * stride] for y in range(len(raw) // stride)]


def test_lamp_icon_has_exactly_the_sizes(lamp_images):
    assert sorted(lamp_images) == SIZES


@pytest.mark.parametrize("size", SIZES)
def test_lamp_icon_size_is_32_bits_with_transparency(lamp_images, size):
    (width, height, bits), image = lamp_images[size]
    assert (width, height, bits) == (size, size, 32)
    assert icon_check.image_form(image) == (size, size, 32, "png" if size == 256 else "bmp")
    if size == 256:
        rows = png_pixels(image)
        alpha = [row[4 * x + 3] for row in rows for x in range(size)]
    else:
        alpha, mask = bitmap_pixels(image, size)
        # The AND mask, which older readers use, is set exactly where the picture is clear.
        assert mask == [1 if a == 0 else 0 for a in alpha]
    # Clear corners around an opaque lamp.
    assert alpha[0] == 0 and alpha[-1] == 0
    assert 0.3 < sum(1 for a in alpha if a == 255) / len(alpha) < 0.7


@pytest.mark.parametrize("size", [s for s in SIZES if s < 256])
def test_lamp_icon_is_drawn_at_each_size_on_whole_pixels(lamp_images, size):
    """The housing's straight edges lie on whole pixels at every size, so each size is sharp: the
    middle row of the picture is clear, then fully opaque, then clear again."""
    _, image = lamp_images[size]
    alpha, _ = bitmap_pixels(image, size)
    row = alpha[(size // 2) * size:(size // 2 + 1) * size]
    assert set(row) <= {0, 255}, row
    assert row[0] == 0 and row[-1] == 0 and 255 in row


@pytest.mark.parametrize("name", TRAY_ICONS)
def test_tray_icons_stay_one_32_pixel_image_of_16_colours(drawn, name):
    with open(drawn / name, "rb") as ico:
        images = icon_check.ico_images(ico.read())
    assert [(entry, icon_check.image_form(image)) for entry, image in images] == [
        ((32, 32, 4), (32, 32, 4, "bmp"))]
