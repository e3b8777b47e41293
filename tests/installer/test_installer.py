#!/usr/bin/env python3
"""The Windows installer under Wine, as a user meets it: the texts its pages can show, all in
the informal "tú"; the icon, version information and manifest of the built and the installed
executables; a silent install into a fresh prefix; the files, the Start-menu shortcut and the
"Apps & features" entry it leaves; the program started from the shortcut's target, finding its
data files (window icon from icon.ico, the Google button that only google_client.json brings);
a running copy stopping both the installer and the uninstaller before they touch anything, with
a non-zero exit code; a file in use making the uninstall fail the same way; installing again
over the closed copy, which restores the folder; and the silent uninstall that
"Apps & features" would run, which has done its work when it returns 0, removing the program,
the shortcut, the entry and the Run value and keeping the user's configuration.

  test_installer.py --installer SETUP.exe --staging FOLDER --version 1.2.0 --program EXE
                    --nsis-script orvanta-sync.nsi --file-list FILES.nsh [--artifacts DIR]

FOLDER is what the installer packaged; the installed copy must match it file for file. EXE is
the program as the build made it, FILES.nsh the uninstaller's list made for FOLDER.

Waiting for Windows programs: `wine program.exe` returns when that program ends, and gives its
exit code, so the installer is simply run to its end. QuietUninstallString runs the uninstaller
in place (`_?=<folder>`), so it too returns when its work is done. It is run as Windows would
run it, the whole command line from a batch file: Wine quotes an argument holding a space, and
NSIS takes `_?=` only unquoted, at the end of the command line.
"""
import argparse
import contextlib
import filecmp
import json
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

import installer_texts
import pe_resources
import processes
from shell_link import read_shell_link
from window_checks import find_outlined_button, ico_image, read_text, same_image
from wine_prefix import WinePrefix
from x_session import Xvfb

WINDOW_TITLE = "Orvanta — sincronizador de IP"
GOOGLE_BUTTON_TEXT = "Entrar con Google"
INFO_COLOUR = (0x22, 0xD3, 0xEE)  # the theme's `info` token, which outlines the Google button
EXE_NAME = "orvanta-sync.exe"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvantaSync"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "OrvantaSync"
ABORTED_BY_SCRIPT = 2  # NSIS's exit code when the script gives up
TOOLS = ["wine", "wineserver", "Xvfb", "xdotool", "xprop", "import", "convert", "tesseract",
         "wrestool", "makensis"]
PRODUCT_NAME = "Orvanta sync"
# What each executable we ship says of itself in Explorer's Details tab and Task Manager.
DESCRIPTIONS = {"orvanta-sync.exe": "Orvanta sync", "orvanta-syncd.exe": "Servicio de Orvanta sync"}
SPANISH_UNICODE = (0x0C0A, 1200)
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print(f"ok: {what}", flush=True)


@contextlib.contextmanager
def phase(name):
    started = time.monotonic()
    yield
    print(f"time: {name}: {time.monotonic() - started:.1f} s", flush=True)


def files_under(folder):
    return sorted(p.relative_to(folder).as_posix() for p in Path(folder).rglob("*") if p.is_file())


class Run:
    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.xvfb = Xvfb()
        self.wine = None
        self.program = None
        self.profile = None

    # Paths as Windows sees them, from the prefix's one user profile.
    def windows_profile(self):
        return PureWindowsPath("C:/users", self.profile.name)

    def install_dir(self):
        return self.windows_profile() / "AppData/Local/Programs/Orvanta sync"

    def shortcut(self):
        return (self.profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
                / "Orvanta sync.lnk")

    def config_file(self):
        return self.profile / "AppData/Roaming/orvanta/config.json"

    def setup(self):
        display = self.xvfb.start()
        self.wine = WinePrefix(self.work, display)
        self.wine.create()
        self.profile = self.wine.user_profile()

    def cleanup(self):
        if self.program:
            processes.stop(self.program)
        if self.wine:
            self.wine.shut_down()
        self.xvfb.stop()

    def install(self):
        result = self.wine.run([str(self.options.installer), "/S"], timeout=120)
        check(result.returncode == 0, f"silent install exits 0 (got {result.returncode})")
        installed = self.wine.unix_path(self.install_dir())
        expected = files_under(self.options.staging) + ["uninstall.exe"]
        check(files_under(installed) == sorted(expected),
              f"{self.install_dir()} holds the packaged files and the uninstaller")
        same = all(filecmp.cmp(self.options.staging / name, installed / name, shallow=False)
                   for name in files_under(self.options.staging))
        check(same, "every installed file is the packaged one")

    def check_shortcut(self):
        check(self.shortcut().is_file(), "the Start-menu shortcut \"Orvanta sync\" exists")
        link = read_shell_link(self.shortcut())
        folder = str(self.install_dir())
        check(link.target == rf"{folder}\{EXE_NAME}", f"the shortcut targets {link.target}")
        check(link.working_dir == folder and link.arguments == "",
              "the shortcut starts the program without arguments in its own folder")
        check(link.icon_location == rf"{folder}\icon.ico" and link.icon_index == 0,
              "the shortcut shows icon.ico")
        return link

    def check_uninstall_entry(self):
        values = self.wine.reg_query(UNINSTALL_KEY)
        check(values is not None, "the \"Apps & features\" entry exists")
        folder = str(self.install_dir())
        uninstaller = rf"{folder}\uninstall.exe"
        expected = {
            "DisplayName": ("REG_SZ", "Orvanta sync"),
            "DisplayVersion": ("REG_SZ", self.options.version),
            "Publisher": ("REG_SZ", "Orvanta"),
            "DisplayIcon": ("REG_SZ", rf"{folder}\icon.ico"),
            "InstallLocation": ("REG_SZ", folder),
            "UninstallString": ("REG_SZ", f'"{uninstaller}"'),
            "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S _?={folder}'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        for name, value in expected.items():
            check(values.get(name) == value, f"{name} is {value[1]} (got {values.get(name)})")
        kind, size = values.get("EstimatedSize", ("", "0"))
        installed = self.wine.unix_path(self.install_dir())
        actual_kib = sum(p.stat().st_size for p in installed.rglob("*") if p.is_file()) // 1024
        check(kind == "REG_DWORD" and abs(int(size, 16) - actual_kib) <= actual_kib // 50 + 4,
              f"EstimatedSize is the installed size ({int(size, 16)} KiB, {actual_kib} on disk)")
        return values

    def start_program(self, link, dead_port):
        self.program = self.wine.start(
            [link.target], cwd=self.wine.unix_path(link.working_dir),
            extra_env={"ORVANTA_BASE_URL": f"http://127.0.0.1:{dead_port}"})
        window = self.xvfb.find_window(WINDOW_TITLE, self.program.pid, timeout=90)
        if window is None:
            status = self.program.poll()
            state = "still runs" if status is None else f"ended with exit code {status}"
            raise Failure(f"the installed program (pid {self.program.pid}, {state}) opened no "
                          f"window \"{WINDOW_TITLE}\"; windows:\n{self.xvfb.describe_windows()}")
        check(True, f"the installed program opens \"{WINDOW_TITLE}\"")
        return window

    def check_window_icon(self, window):
        icon = self.wine.unix_path(self.install_dir() / "icon.ico")
        check(icon.is_file(), "icon.ico is installed")
        shown = self.xvfb.window_icons(window).get((32, 32))
        check(shown is not None and same_image(shown, ico_image(icon, 32)),
              "the window icon is the installed icon.ico")

    def check_google_button(self, window, timeout=20):
        deadline = time.monotonic() + timeout
        box = None
        while box is None and time.monotonic() < deadline:
            shot = self.xvfb.screenshot(window)
            box = find_outlined_button(shot, INFO_COLOUR, min_width=shot.width // 2)
            if box is None:
                time.sleep(0.5)
        if self.options.artifacts:
            self.options.artifacts.mkdir(parents=True, exist_ok=True)
            subprocess.run(["convert", "ppm:-", str(self.options.artifacts / "login-view.png")],
                           input=shot.to_ppm(), check=True)
        check(box is not None, "the login view shows an outlined button in the info colour")
        text = read_text(shot.crop(box.x, box.y, box.width, box.height))
        check(GOOGLE_BUTTON_TEXT in text,
              f"that button reads \"{GOOGLE_BUTTON_TEXT}\": google_client.json was read "
              f"(read \"{text}\")")

    def check_running_copy_blocks(self, entry):
        installed = self.wine.unix_path(self.install_dir())
        before = {name: (installed / name).stat().st_mtime_ns for name in files_under(installed)}
        result = self.wine.run([str(self.options.installer), "/S"], timeout=120)
        check(result.returncode == ABORTED_BY_SCRIPT,
              f"the installer gives up while the program runs (exit {result.returncode})")
        status = self.run_command_line(entry["QuietUninstallString"][1])
        check(status == ABORTED_BY_SCRIPT,
              f"QuietUninstallString gives up while the program runs (exit {status})")
        after = {name: (installed / name).stat().st_mtime_ns for name in files_under(installed)}
        check(after == before and self.shortcut().is_file()
              and self.wine.reg_query(UNINSTALL_KEY) is not None,
              "neither touched a file, the shortcut or the entry")

    def check_file_in_use_fails(self, entry):
        """A file of the folder that another program holds open (cmd's input redirection
        refuses deletion to others): the quiet uninstall fails with a non-zero exit code and
        keeps what another try needs."""
        held = self.install_dir() / "libcurl.dll"
        batch = self.wine.unix_path("C:/orvanta-hold.bat")
        batch.write_bytes(f'@notepad < "{held}"\r\n'.encode("ascii"))
        holder = self.wine.start(["cmd", "/c", r"C:\orvanta-hold.bat"], cwd=self.work)
        try:
            # Renaming needs the right to delete, which the holder's handle denies.
            deadline = time.monotonic() + 30
            while self.run_command_line(f'ren "{held}" {held.name}') == 0:
                if time.monotonic() > deadline:
                    raise Failure(f"{held} was never held open")
                time.sleep(0.5)
            status = self.run_command_line(entry["QuietUninstallString"][1])
            check(status == ABORTED_BY_SCRIPT,
                  f"QuietUninstallString fails while {held.name} is in use (exit {status})")
            installed = self.wine.unix_path(self.install_dir())
            check((installed / "uninstall.exe").is_file() and (installed / held.name).is_file()
                  and self.shortcut().is_file()
                  and self.wine.reg_query(UNINSTALL_KEY) is not None,
                  "the uninstaller, the file in use, the shortcut and the entry stay")
        finally:
            self.wine.run(["taskkill", "/f", "/im", "notepad.exe"])
            holder.wait(timeout=30)

    def run_command_line(self, command):
        """Runs a Windows command line as it is, the way cmd would, and gives its exit code."""
        batch = self.wine.unix_path("C:/orvanta-command.bat")
        status = self.wine.unix_path("C:/orvanta-command.status")
        status.unlink(missing_ok=True)
        batch.write_bytes(f"@{command}\r\n"
                          f"@>C:\\orvanta-command.status echo %ERRORLEVEL%\r\n".encode("ascii"))
        self.wine.run(["cmd", "/c", r"C:\orvanta-command.bat"], timeout=120)
        return int(status.read_text().strip())

    def reinstall(self):
        """Over a copy that is not running, the installer updates it in place."""
        uninstaller = self.wine.unix_path(self.install_dir() / "uninstall.exe")
        before = uninstaller.stat().st_mtime_ns
        result = self.wine.run([str(self.options.installer), "/S"], timeout=120)
        check(result.returncode == 0 and uninstaller.stat().st_mtime_ns != before,
              f"installing again over the closed program succeeds (exit {result.returncode})")
        installed = self.wine.unix_path(self.install_dir())
        check(files_under(installed) == sorted(files_under(self.options.staging)
                                               + ["uninstall.exe"]),
              "the folder still holds exactly the packaged files and the uninstaller")

    def stop_program(self):
        # `wine` is the Windows process itself: once it is reaped, the program is gone.
        processes.stop(self.program)
        self.program = None

    def leave_user_state(self):
        """What the program leaves behind for the uninstaller: its Run value (next to another
        program's) and the user's settings."""
        self.wine.reg_add(RUN_KEY, RUN_VALUE, f'"{self.install_dir()}\\{EXE_NAME}"')
        self.wine.reg_add(RUN_KEY, "SomeOtherProgram", r'"C:\other\other.exe"')
        config = self.config_file()
        config.parent.mkdir(parents=True, exist_ok=True)
        config.write_text(json.dumps({"subdomains": [
            {"name": "casa", "fqdn": "casa.orvanta.test", "token": "AQAAANCMnd8BFdERjHoAwE",
             "enabled": True}]}), encoding="utf-8")
        check(RUN_VALUE in (self.wine.reg_query(RUN_KEY) or {}), "the Run value is set")
        return config.read_bytes()

    def uninstall(self, entry, config_before):
        status = self.run_command_line(entry["QuietUninstallString"][1])
        check(status == 0, f"the QuietUninstallString command succeeds (exit {status})")
        # Checked as soon as the command returns, as a deployment tool would: only the
        # uninstaller itself, still running until then, may be left for its copy in %TEMP%.
        installed = self.wine.unix_path(self.install_dir())
        left = files_under(installed) if installed.exists() else []
        check(left in ([], ["uninstall.exe"]),
              f"the program's files are gone when the command returns (left: {left})")
        self.wine.wait_until_idle()
        check(not installed.exists(), f"{self.install_dir()} is gone")
        check(not self.shortcut().exists(), "the shortcut is gone")
        check(self.wine.reg_query(UNINSTALL_KEY) is None, "the \"Apps & features\" entry is gone")
        run_values = self.wine.reg_query(RUN_KEY) or {}
        check(RUN_VALUE not in run_values, "the Run value \"OrvantaSync\" is gone")
        check("SomeOtherProgram" in run_values, "another program's Run value stays")
        check(self.config_file().is_file() and self.config_file().read_bytes() == config_before,
              "%APPDATA%\\orvanta\\config.json stays as it was")

    def check_texts(self):
        built_in = installer_texts.built_in_strings(
            installer_texts.nsis_dir() / "Contrib" / "Language files" / "Spanish.nlf")
        check(installer_texts.formal(built_in["^ClickNext"]) is not None,
              "the check sees NSIS's own \"Presione Siguiente\" as formal")
        defines = {"VERSION": self.options.version, "STAGING_DIR": self.options.staging,
                   "FILE_LIST": self.options.file_list, "OUTFILE": self.work / "unused.exe",
                   "ICON_FILE": self.options.staging / "icon.ico"}
        texts = installer_texts.shown_texts(self.options.nsis_script, defines)
        check(texts.get("^ClickNext") not in (None, built_in["^ClickNext"]),
              "the script replaces NSIS's own texts of its pages")
        formal = {name: installer_texts.formal(text) for name, text in texts.items()
                  if installer_texts.formal(text)}
        check(not formal, f"no text of the pages says \"usted\" ({len(texts)} texts; "
                          f"formal: {formal})")

    def check_identity(self, exe):
        """The icon, version information and manifest an executable of ours carries."""
        name = exe.name
        groups = pe_resources.icon_groups(exe)
        check(groups[:1] == ["IDI_ICON1"], f"{name}: its first icon group is IDI_ICON1 ({groups})")
        images = pe_resources.icon_group_images(exe, "IDI_ICON1")
        expected = pe_resources.ico_file_images(self.options.staging / "icon.ico")
        check(images == expected,
              f"{name}: the icon group holds the images of icon.ico "
              f"({[i[:3] for i in images]})")

        info = pe_resources.version_info(exe)
        check(info is not None, f"{name}: has version information")
        numbers = tuple(int(n) for n in self.options.version.split(".")) + (0,)
        check(info["FileVersion"] == numbers and info["ProductVersion"] == numbers,
              f"{name}: its binary versions are {numbers} ({info['FileVersion']}, "
              f"{info['ProductVersion']})")
        check(info["Translation"] == [SPANISH_UNICODE],
              f"{name}: its texts are Spanish, UTF-16 ({info['Translation']})")
        strings = info["strings"].get("%04x%04x" % SPANISH_UNICODE, {})
        expected_strings = {
            "FileDescription": DESCRIPTIONS[name], "ProductName": PRODUCT_NAME,
            "CompanyName": "Orvanta", "FileVersion": self.options.version,
            "ProductVersion": self.options.version, "OriginalFilename": name,
            "InternalName": exe.stem, "LegalCopyright": "© Orvanta"}
        for key, value in expected_strings.items():
            check(strings.get(key) == value, f"{name}: {key} is \"{value}\" "
                                             f"(got {strings.get(key)!r})")

        settings = pe_resources.manifest(exe)
        check(settings is not None, f"{name}: has an application manifest")
        expected_settings = {"executionLevel": "asInvoker", "uiAccess": "false",
                             "dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2",
                             "activeCodePage": "UTF-8"}
        for key, value in expected_settings.items():
            check(settings[key] == value, f"{name}: the manifest's {key} is {value} "
                                          f"(got {settings[key]})")
        check(settings["supportedOS"] == {WINDOWS_10_AND_11},
              f"{name}: the manifest names Windows 10 and 11 ({settings['supportedOS']})")

    def check_installed_identities(self):
        installed = self.wine.unix_path(self.install_dir())
        programs = sorted(p.name for p in installed.glob("*.exe") if p.name != "uninstall.exe")
        check(programs == sorted(DESCRIPTIONS),
              f"the installed programs are {sorted(DESCRIPTIONS)} ({programs})")
        for name in programs:
            self.check_identity(installed / name)

    def uninstall_through_uninstall_string(self, entry):
        """The interactive command, silenced the way some tools do (`UninstallString /S`): NSIS
        runs a copy from %TEMP% and the first process ends at once, so the test waits for the
        prefix to be idle."""
        status = self.run_command_line(f'{entry["UninstallString"][1]} /S')
        check(status == 0, f"UninstallString /S starts the uninstall (exit {status})")
        self.wine.wait_until_idle()
        check(not self.wine.unix_path(self.install_dir()).exists()
              and self.wine.reg_query(UNINSTALL_KEY) is None,
              "UninstallString /S removes the folder and the entry")

    def scenario(self):
        with phase("the texts of the pages"):
            self.check_texts()
        with phase("the built program's resources"):
            self.check_identity(self.options.program)
        with phase("Xvfb and a new Wine prefix"):
            self.setup()
        with phase("silent install and its checks"):
            self.install()
            self.check_installed_identities()
            link = self.check_shortcut()
            entry = self.check_uninstall_entry()
        # A port that is bound but never listens refuses every connection: the update check
        # fails at once.
        with socket.socket() as dead:
            dead.bind(("127.0.0.1", 0))
            with phase("the program's window"):
                window = self.start_program(link, dead.getsockname()[1])
                self.check_window_icon(window)
                self.check_google_button(window)
            with phase("installer and uninstaller with the program running"):
                self.check_running_copy_blocks(entry)
                self.stop_program()
        with phase("uninstalling with a file in use"):
            self.check_file_in_use_fails(entry)
        with phase("installing again"):
            self.reinstall()
        with phase("silent uninstall and its checks"):
            config_before = self.leave_user_state()
            self.uninstall(entry, config_before)
        with phase("installing again, and UninstallString"):
            self.install()
            self.uninstall_through_uninstall_string(entry)


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--installer", type=Path, required=True)
    parser.add_argument("--staging", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--program", type=Path, required=True)
    parser.add_argument("--nsis-script", type=Path, required=True)
    parser.add_argument("--file-list", type=Path, required=True)
    parser.add_argument("--artifacts", type=Path)
    return parser.parse_args()


def main():
    options = parse_options()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"FAIL: missing tools: {' '.join(missing)} (Debian packages wine, xvfb, xdotool, "
              "x11-utils, imagemagick, tesseract-ocr, tesseract-ocr-spa, icoutils, nsis)", file=sys.stderr)
        return 1
    if not options.installer.is_file():
        print(f"FAIL: no installer at {options.installer}", file=sys.stderr)
        return 1
    # A termination (CTest's timeout, Ctrl+C) still runs the cleanup below.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))

    started = time.monotonic()
    work = Path(tempfile.mkdtemp(prefix="orvanta-installer-test."))
    run = Run(options, work)
    try:
        run.scenario()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        run.cleanup()
        shutil.rmtree(work, ignore_errors=True)
    print(f"installer test passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
