"""The X side of an end-to-end run: finding the program's windows and the tray icon, real input
through XTEST (xdotool), and screenshots written as PNG files.

There is no window manager under Xvfb: top-level windows are direct children of the root and
keep the position the program gave them, and nobody gives a window the keyboard focus but us.
"""
import struct
import subprocess
import zlib

from Xlib import X, display, error

import x11_close

TRAY_ICON_NAME = "orvanta-sync"


class Screenshot:
    """One capture of the whole screen, RGB, with the pixel lookups the checks need."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def crop(self, x, y, width, height):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        rows = [self.rgb[(row * self.width + x0) * 3:(row * self.width + x1) * 3]
                for row in range(y0, y1)]
        return Screenshot(x1 - x0, y1 - y0, b"".join(rows))

    def has_colour(self, colour, tolerance):
        """Whether any pixel is within `tolerance` of `colour` in every channel."""
        r, g, b = colour
        data = self.rgb
        for i in range(0, len(data), 3):
            if (abs(data[i] - r) <= tolerance and abs(data[i + 1] - g) <= tolerance
                    and abs(data[i + 2] - b) <= tolerance):
                return True
        return False

    def write_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        stride = self.width * 3
        # Filter "Sub" on every row: flat UI colours then compress to a few kilobytes.
        raw = bytearray()
        for row in range(self.height):
            line = self.rgb[row * stride:(row + 1) * stride]
            raw.append(1)
            raw += line[:3]
            raw += bytes((line[i] - line[i - 3]) & 0xFF for i in range(3, stride))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                      + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class XSession:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        # Windows vanish while we walk the tree (a menu closes); those errors mean "gone".
        self.display.set_error_handler(lambda *args: None)
        self._pid_atom = self.display.intern_atom("_NET_WM_PID")
        self._tray_selection = self.display.intern_atom(
            f"_NET_SYSTEM_TRAY_S{self.display.get_default_screen()}")

    # -- windows ---------------------------------------------------------------------------

    def _children(self, window):
        try:
            return window.query_tree().children
        except error.XError:
            return []

    def _pid_of(self, window):
        try:
            prop = window.get_full_property(self._pid_atom, X.AnyPropertyType)
        except error.XError:
            return None
        return prop.value[0] if prop is not None and len(prop.value) else None

    def _class_of(self, window):
        try:
            return window.get_wm_class()
        except error.XError:
            return None

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def geometry(self, window):
        """(x, y, width, height) of the window in root coordinates, or None when it is gone."""
        try:
            geometry = window.get_geometry()
            origin = window.translate_coords(self.root, 0, 0)
        except error.XError:
            return None
        return -origin.x, -origin.y, geometry.width, geometry.height

    def top_level_of(self, pid, title):
        """The top-level window of process `pid` titled `title`, mapped or not, or None."""
        for window in self._children(self.root):
            if self._pid_of(window) == pid and x11_close.window_title(self.display, window) == title:
                return window
        return None

    def viewable_windows_of(self, pid):
        """Ids of the process's top-level windows that are mapped now (menus, balloons too)."""
        return {window.id for window in self._children(self.root)
                if self._pid_of(window) == pid and self.is_viewable(window)}

    def request_close(self, window):
        x11_close.request_close(self.display, window)

    # -- the tray --------------------------------------------------------------------------

    def tray_host_ready(self):
        """Whether a tray host owns the system-tray selection of this screen."""
        return self.display.get_selection_owner(self._tray_selection) != X.NONE

    def _docked_windows(self, wanted):
        """The viewable windows inside trayer's panel for which `wanted(window)` holds."""
        found = []

        def walk(window, inside_panel):
            if inside_panel and self.is_viewable(window) and wanted(window):
                found.append(window)
            for child in self._children(window):
                wm_class = self._class_of(child)
                walk(child, inside_panel or (wm_class is not None and "trayer" in wm_class))

        walk(self.root, False)
        return found

    def tray_icons(self):
        """The viewable windows named like the program's tray icon inside trayer's panel."""
        return self._docked_windows(
            lambda window: x11_close.window_title(self.display, window) == TRAY_ICON_NAME)

    def tray_icons_of_class(self, name):
        """The viewable windows inside trayer's panel whose WM_CLASS names `name`: Wine docks a
        Windows program's icons there through its own explorer.exe, under that class."""
        return self._docked_windows(
            lambda window: name in (self._class_of(window) or ()))

    def _deepest_under_pointer(self):
        window = self.root
        while True:
            try:
                child = window.query_pointer().child
            except error.XError:
                return None
            if child == X.NONE or child == 0:
                return window
            window = child

    def point_on(self, window):
        """A point of `window` at which it, not something stacked above it (such as a balloon
        pointing at the icon), receives the pointer; None when no probed point works."""
        geometry = self.geometry(window)
        if geometry is None:
            return None
        x, y, width, height = geometry
        fractions = (0.5, 0.25, 0.75, 0.1, 0.9)
        for fy in fractions:
            for fx in fractions:
                point = (x + int(width * fx), y + int(height * fy))
                self.move_pointer(*point)
                under = self._deepest_under_pointer()
                if under is not None and under.id == window.id:
                    return point
        return None

    # -- input -----------------------------------------------------------------------------

    @staticmethod
    def _xdotool(*args):
        subprocess.run(["xdotool", *args], check=True, timeout=20)

    def focus(self, window):
        """Gives the window the keyboard focus, as a window manager would when it maps it."""
        self._xdotool("windowfocus", "--sync", str(window.id))

    def move_pointer(self, x, y):
        # A warp is done once the server answered the sync; "xdotool mousemove --sync" waits
        # seconds when the pointer already is at that place.
        self.root.warp_pointer(x, y)
        self.display.sync()

    def click(self, button):
        self._xdotool("click", str(button))

    def key(self, *names):
        self._xdotool("key", "--delay", "40", *names)

    def type_text(self, text):
        self._xdotool("type", "--delay", "40", "--", text)

    # -- screenshots -----------------------------------------------------------------------

    def screenshot(self):
        geometry = self.root.get_geometry()
        width, height = geometry.width, geometry.height
        image = self.root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        if isinstance(data, str):
            data = data.encode("latin-1")
        # 24-bit TrueColor under Xvfb comes as BGRX, four bytes a pixel.
        rgb = bytearray(width * height * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Screenshot(width, height, bytes(rgb))
