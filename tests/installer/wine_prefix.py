"""A private Wine prefix for one test run: its own HOME (Wine links the profile's Desktop and
Documents to HOME's), the environment every Wine call gets, registry access through `reg`, and
the mapping from Windows paths under C: to files in the prefix."""
import os
import re
import subprocess
from pathlib import Path, PureWindowsPath

import processes

REG_LINE = re.compile(r"^ {4}(.+?) {4}(REG_[A-Z_]+) {4}(.*)$")


class WinePrefix:
    def __init__(self, root, display):
        self.path = Path(root) / "prefix"
        home = Path(root) / "home"
        home.mkdir(parents=True)
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith(("XDG_", "WINE", "QT_", "ORVANTA_"))}
        self.env.update(HOME=str(home), WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        DISPLAY=display)

    def create(self):
        self.run(["wineboot", "--init"], timeout=120)

    def run(self, args, timeout=60, extra_env=None):
        """Runs one Windows program to its end; `wine` returns when the program does."""
        env = dict(self.env, **(extra_env or {}))
        return processes.run(["wine", *args], env=env, capture_output=True, timeout=timeout)

    def start(self, args, cwd, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return processes.start(["wine", *args], env=env, cwd=cwd)

    def wait_until_idle(self, timeout=60):
        """Waits until no Windows program of this prefix runs any more: the wineserver ends a
        few seconds after its last client."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout, check=True)

    def shut_down(self):
        """Ends what is left of this prefix's Windows programs (all of them started by this
        test: the prefix is its own) and its wineserver."""
        if self.path.exists():
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                           stderr=subprocess.DEVNULL)
            # The server saves the registry into the prefix on its way out: let it finish
            # before the prefix is removed.
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=30,
                           stderr=subprocess.DEVNULL)

    def unix_path(self, windows_path):
        path = PureWindowsPath(windows_path)
        if path.drive.upper() != "C:":
            raise ValueError(f"not a path on C: {windows_path}")
        return self.path.joinpath("drive_c", *path.parts[1:])

    def user_profile(self):
        users = [p for p in (self.path / "drive_c" / "users").iterdir() if p.name != "Public"]
        if len(users) != 1:
            raise RuntimeError(f"expected one user profile in the prefix, found {users}")
        return users[0]

    def reg_query(self, key):
        """The values of a registry key as {name: (type, data)}, or None when it is missing."""
        result = self.run(["reg", "query", key])
        output = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0:
            if "Unable to find the specified registry key" in output:
                return None
            raise RuntimeError(f"reg query {key} failed ({result.returncode}): {output.strip()} "
                               f"{result.stderr.decode('utf-8', 'replace').strip()}")
        values = {}
        for line in output.splitlines():
            match = REG_LINE.match(line.rstrip("\r"))
            if match:
                values[match[1]] = (match[2], match[3])
        return values

    def reg_add(self, key, name, data):
        result = self.run(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"])
        if result.returncode != 0:
            raise RuntimeError(f"reg add {key} {name} failed: {result.stderr!r}")
