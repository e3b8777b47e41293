"""A private X server (Xvfb on a display number it picks itself, so that it never lands on
another run's display) and what the test reads from it: windows by title, their icons and
their pixels."""
import os
import re
import select
import subprocess
import time

import processes


def _ere_literal(text):
    """`text` as a POSIX extended regular expression that matches only itself (xdotool's)."""
    return re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", text)


class Screenshot:
    """The pixels of one window, RGB, top row first."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @classmethod
    def from_ppm(cls, data):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        if not match:
            raise ValueError("not an 8-bit PPM image")
        width, height = int(match[1]), int(match[2])
        return cls(width, height, data[match.end():match.end() + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        rows = [self.rgb[((y + row) * self.width + x) * 3:((y + row) * self.width + x + width) * 3]
                for row in range(height)]
        return Screenshot(width, height, b"".join(rows))

    def to_ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb


class Xvfb:
    def __init__(self):
        self.process = None
        self.display = None

    def start(self, timeout=20):
        read_end, write_end = os.pipe()
        self.process = processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        try:
            ready, _, _ = select.select([read_end], [], [], timeout)
            number = os.read(read_end, 32).decode().strip() if ready else ""
        finally:
            os.close(read_end)
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        return self.display

    def stop(self):
        if self.process:
            processes.stop(self.process)

    def _run(self, args, **options):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(args, env=env, capture_output=True, timeout=30, **options)

    def find_window(self, title, pid, timeout):
        """The id of the visible top-level window of process `pid` whose title is exactly
        `title`, waiting up to `timeout` seconds for it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self._run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                               f"^{_ere_literal(title)}$"])
            for window in found.stdout.decode().split():
                if self.window_title(window) == title:
                    return window
            time.sleep(0.5)
        return None

    def describe_windows(self):
        """Every named window with its process id, for a failure message."""
        found = self._run(["xdotool", "search", "--name", "."])
        lines = []
        for window in found.stdout.decode().split():
            pid = self._run(["xdotool", "getwindowpid", window]).stdout.decode().strip()
            lines.append(f"{window} pid {pid or '?'}: {self.window_title(window)}")
        return "\n".join(lines) or "(no windows)"

    def window_title(self, window):
        result = self._run(["xprop", "-id", window, "-notype", "_NET_WM_NAME"])
        match = re.search(r'= "(.*)"$', result.stdout.decode("utf-8", "replace").strip())
        return match[1] if match else None

    def window_icons(self, window):
        """The window's _NET_WM_ICON images as {(width, height): [ARGB, …]}."""
        result = self._run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"])
        text = result.stdout.decode()
        if "=" not in text:
            return {}
        numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[1])]
        icons = {}
        while len(numbers) >= 2:
            width, height = numbers[0], numbers[1]
            icons[(width, height)] = numbers[2:2 + width * height]
            numbers = numbers[2 + width * height:]
        return icons

    def screenshot(self, window):
        result = self._run(["import", "-window", window, "-depth", "8", "ppm:-"])
        if result.returncode != 0:
            raise RuntimeError(f"no screenshot of {window}: {result.stderr.decode().strip()}")
        return Screenshot.from_ppm(result.stdout)
