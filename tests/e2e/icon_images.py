"""The program's icon as the X server holds it (the window's _NET_WM_ICON) and as the icon file
holds it, so that a check can tell the installed icon.ico from the toolkit's default or the tray's
flat stand-in."""
import subprocess

from Xlib import X, error

from program_driver import StepFailed

# Colour differences within this count as the same pixel: a scaled or premultiplied copy of an
# image differs from it by a step or two in a channel.
PIXEL_TOLERANCE = 8


def window_icons(display, window):
    """{(width, height): RGBA bytes} of every image in the window's _NET_WM_ICON; empty when the
    window has none."""
    try:
        prop = window.get_full_property(display.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    except error.XError:
        return {}
    if prop is None:
        return {}
    values = list(prop.value)
    images = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) != width * height:
            raise StepFailed(f"the window's _NET_WM_ICON holds a malformed {width}×{height} image")
        rgba = bytearray()
        for argb in pixels:
            rgba += bytes(((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                           (argb >> 24) & 0xFF))
        images[(width, height)] = bytes(rgba)
        values = values[2 + width * height:]
    return images


def ico_frames(path):
    """{(width, height): RGBA bytes} of every image in an .ico file, decoded by ImageMagick."""
    listing = subprocess.run(["identify", "-format", "%p %w %h\n", path], check=True,
                             capture_output=True, text=True, timeout=30).stdout
    frames = {}
    for line in listing.splitlines():
        index, width, height = (int(part) for part in line.split())
        rgba = subprocess.run(["convert", f"{path}[{index}]", "-depth", "8", "rgba:-"],
                              check=True, capture_output=True, timeout=30).stdout
        if len(rgba) != width * height * 4:
            raise StepFailed(f"ImageMagick decoded image {index} of {path} to {len(rgba)} bytes, "
                             f"expected {width * height * 4}")
        frames[(width, height)] = rgba
    return frames


def same_image(first, second):
    """Whether two RGBA images of one size show the same picture: alpha alike everywhere, colour
    alike wherever a pixel is not fully transparent."""
    for i in range(0, len(first), 4):
        alpha_a, alpha_b = first[i + 3], second[i + 3]
        if abs(alpha_a - alpha_b) > PIXEL_TOLERANCE:
            return False
        # The colour of a nearly transparent pixel does not survive the toolkit's premultiplied
        # copy; faint edge pixels keep only a rough one.
        if min(alpha_a, alpha_b) < 32:
            continue
        tolerance = PIXEL_TOLERANCE if min(alpha_a, alpha_b) >= 128 else 4 * PIXEL_TOLERANCE
        for channel in range(3):
            if abs(first[i + channel] - second[i + channel]) > tolerance:
                return False
    return True


def enclosed_pixels(shot, inner, outer, tolerance):
    """How many pixels of the screenshot are of colour `inner` and have a pixel of colour `outer`
    somewhere to their left, right, top and bottom: a mark drawn inside a shape, as opposed to
    something of that colour beside it (a balloon's pointer over a tray icon)."""
    def near(x, y, colour):
        i = (y * shot.width + x) * 3
        return all(abs(shot.rgb[i + c] - colour[c]) <= tolerance for c in range(3))

    count = 0
    for y in range(shot.height):
        for x in range(shot.width):
            if not near(x, y, inner):
                continue
            if (any(near(left, y, outer) for left in range(x))
                    and any(near(right, y, outer) for right in range(x + 1, shot.width))
                    and any(near(x, top, outer) for top in range(y))
                    and any(near(x, bottom, outer) for bottom in range(y + 1, shot.height))):
                count += 1
    return count
