"""What the installed program's window shows: whether its icon is the image of an .ico file, and
where an outlined button of one colour is and what it says."""
import struct
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

# Without a usable icon.ico, Wine still gives the window its own stock icon, so the test must
# compare pixels rather than just see an icon. Qt and Wine hand the image on premultiplied,
# which can move a colour channel of a nearly transparent pixel a long way: colours are
# compared after premultiplying.
ALPHA_TOLERANCE = 2
PREMULTIPLIED_TOLERANCE = 3


def ico_image(path, size):
    """The ARGB pixels of the `size`×`size` image in an .ico file, top row first."""
    data = Path(path).read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1:
        raise ValueError(f"{path} is not an .ico file")
    for index in range(count):
        width = data[6 + 16 * index] or 256
        if width == size:
            rgba = subprocess.run(["convert", f"{path}[{index}]", "-depth", "8", "rgba:-"],
                                  capture_output=True, check=True).stdout
            return [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
    raise ValueError(f"{path} holds no {size}×{size} image")


def _channels(argb):
    return [(argb >> shift) & 0xFF for shift in (24, 16, 8, 0)]


def same_image(shown, expected):
    """Whether two ARGB images of one size show the same picture."""
    if len(shown) != len(expected):
        return False
    for a, b in zip(shown, expected):
        (alpha_a, *rgb_a), (alpha_b, *rgb_b) = _channels(a), _channels(b)
        if abs(alpha_a - alpha_b) > ALPHA_TOLERANCE:
            return False
        for ca, cb in zip(rgb_a, rgb_b):
            if abs(ca * alpha_a - cb * alpha_b) / 255 > PREMULTIPLIED_TOLERANCE:
                return False
    return True


@dataclass
class Box:
    x: int
    y: int
    width: int
    height: int


def _longest_run(shot, y, colour, tolerance):
    best_start, best_length, start = 0, 0, None
    for x in range(shot.width + 1):
        inside = x < shot.width and all(
            abs(c - t) <= tolerance for c, t in zip(shot.pixel(x, y), colour))
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            if x - start > best_length:
                best_start, best_length = start, x - start
            start = None
    return best_start, best_length


def find_outlined_button(shot, colour, min_width, tolerance=40):
    """The box inside a button drawn as an outline in `colour`: two horizontal lines of that
    colour, at least `min_width` long, that start and end at the same columns. Labels and links
    in the same colour never draw such lines."""
    lines = []
    for y in range(shot.height):
        start, length = _longest_run(shot, y, colour, tolerance)
        if length >= min_width:
            lines.append((y, start, length))
    for i, (top, start, length) in enumerate(lines):
        for bottom, other_start, other_length in lines[i + 1:]:
            if 10 <= bottom - top <= 80 and abs(start - other_start) <= 2 \
                    and abs(length - other_length) <= 2:
                return Box(start, top + 1, length, bottom - top - 1)
    return None


def read_text(shot):
    """The text of one line of light text on a dark background (tesseract, Spanish)."""
    with tempfile.TemporaryDirectory() as work:
        raw, ready = Path(work) / "line.ppm", Path(work) / "line.png"
        raw.write_bytes(shot.to_ppm())
        subprocess.run(["convert", str(raw), "-colorspace", "Gray", "-negate", "-resize", "400%",
                        "-level", "20%,80%", str(ready)], check=True)
        result = subprocess.run(["tesseract", str(ready), "-", "-l", "spa", "--psm", "7"],
                                capture_output=True, check=True)
    return " ".join(result.stdout.decode("utf-8", "replace").split())
