#!/usr/bin/python3
"""The Windows program (orvanta-sync.exe with the folder `cmake --install` makes) under Wine in a
real X session, driven from outside with the keyboard first, like the Linux first run:

first start in a new Wine prefix → login view → password login by keyboard → picker → "Sincronizar
este" → the dashboard row "IP actualizada — <address> — HH:MM:SS" with the address the service
holds; the update call names client_os=Windows; config.json holds the DPAPI form and the token in
no readable encoding; the start-with-Windows switch writes and removes the Run value, exactly
the quoted path of the exe; close → one icon in the tray → "Abrir Orvanta" shows the window
again → close → "Salir" ends with exit code 0; a second start opens on the dashboard and syncs
at once; one more start while it runs in the tray hands over to it (its window shows again) and
ends with exit code 0; a copy killed outright leaves nothing that blocks the next start; last, with no saved list, Google sign-in through the browser hand-off (Wine gives URLs to
the Linux side, where $BROWSER is a stand-in that presses "continue" on the consent page).

No accessibility bus reaches a Windows program's widgets from Linux: what the window shows is read
from its pixels (ocr.py). Expected values come from the development service, never from texts
written in here, except the program's own fixed texts.

Run by run-e2e.sh (X server, tray host, service); --app names orvanta-sync.exe in the installed
folder. Exits 0 when every step passed, 1 otherwise, naming the failed step.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import ocr  # noqa: E402
from config_file import holds_readable_token, saved_entries  # noqa: E402
from program_driver import (  # noqa: E402
    SERVICE_TIMEOUT, TITLE, UI_TIMEOUT, Program, ProgramDriver, StepFailed,
    run_scenario, wait_for)
from service_probe import ServiceProbe  # noqa: E402
from x11_session import XSession  # noqa: E402

# Where the run puts the program inside the Wine prefix: a path with a space, as under
# "Program Files", so that the Run value's quoting matters.
INSTALL_FOLDER = "Orvanta sync e2e"
EXE_NAME = "orvanta-sync.exe"
WINDOWS_EXE = f"C:\\{INSTALL_FOLDER}\\{EXE_NAME}"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "OrvantaSync"

LOGIN_HINT = "Entra con tu cuenta"
PICKER_TITLE = "Elige qué subdominio sincronizar"
STARTUP_SWITCH = "Iniciar automáticamente con Windows"
GOOGLE_BUTTON = "Entrar con Google"
UPDATED = "IP actualizada"
ROW_RESULT = re.compile(r"(?P<text>[^—]+?) — (?P<address>\d+\.\d+\.\d+\.\d+) — "
                        r"(?P<clock>\d\d:\d\d:\d\d)")
DEV_GOOGLE_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                 "devservice", "google_client.dev.json")
# The window's padding and the rows' text column, which wraps at 230 px.
ROW_TEXT_WIDTH = 28 + 240
START_TIMEOUT = 90  # a new prefix and Wine's first start of the program

WINE_ENVIRONMENT = {"WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}


def wine_program(prefix, log_path, extra_env):
    """One run of the Windows program under Wine in `prefix`. Wine drops the QT_* variables that
    Program sets for Linux runs."""
    env = dict(WINE_ENVIRONMENT, WINEPREFIX=prefix, **extra_env)
    return Program(WINDOWS_EXE, log_path, env, command=["wine", WINDOWS_EXE])


class WindowsRun(ProgramDriver):
    def __init__(self, args):
        super().__init__(XSession(), args.app, args.artifacts)
        self.args = args
        self.base_url = os.environ["ORVANTA_BASE_URL"]
        self.service = ServiceProbe(self.base_url)
        self.prefix = os.path.join(os.environ["HOME"], "wine-prefix")
        self.browser_log = os.path.join(args.artifacts, "browser.log")
        self.listed = []
        self.chosen = None

    # -- Wine and the prefix -------------------------------------------------------------------

    def wine(self, *arguments, check=True):
        env = dict(os.environ, WINEPREFIX=self.prefix, **WINE_ENVIRONMENT)
        return subprocess.run(["wine", *arguments], env=env, capture_output=True, text=True,
                              timeout=120, check=check)

    def appdata(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)):
            roaming = os.path.join(users, user, "AppData", "Roaming")
            if user != "Public" and os.path.isdir(roaming):
                return roaming
        raise StepFailed(f"no user profile with AppData\\Roaming under {users}")

    def config_path(self):
        return os.path.join(self.appdata(), "orvanta", "config.json")

    def run_value(self):
        """The Run value's data as `reg query` prints it, or None when there is none."""
        result = self.wine("reg", "query", RUN_KEY, "/v", RUN_VALUE, check=False)
        for line in result.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) == 3 and fields[0] == RUN_VALUE and fields[1] == "REG_SZ":
                return fields[2]
        return None

    # -- plumbing over ProgramDriver -----------------------------------------------------------

    def program_environment(self):
        return {"ORVANTA_GOOGLE_AUTH_ENDPOINT": f"{self.base_url}/google/o/oauth2/v2/auth",
                "ORVANTA_GOOGLE_TOKEN_ENDPOINT": f"{self.base_url}/google/token",
                "BROWSER": os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "fake_browser.py"),
                "ORVANTA_E2E_BROWSER_LOG": self.browser_log}

    def start_program(self, extra_env=None):
        self.starts += 1
        env = self.program_environment()
        env.update(extra_env or {})
        self.program = wine_program(self.prefix, self.artefact(f"program-run{self.starts}.log"),
                                    env)
        self.window = None

    def wait_for_window(self, timeout=START_TIMEOUT):
        def mapped():
            self.alive()
            window = self.x.top_level_of(self.program.pid, TITLE)
            return window if window is not None and self.x.is_viewable(window) else None

        self.window = wait_for(f"the window {TITLE!r} to appear", mapped, timeout)
        self.x.focus(self.window)

    def lines(self, width=None):
        """The lines of text the window shows now, with their boxes on the screen; with
        `width`, only of the window's left part that wide."""
        x, y, window_width, height = self.x.geometry(self.window)
        shot = self.x.screenshot().crop(x, y, width or window_width, height)
        return ocr.read_lines(shot, x, y)

    def wait_for_text(self, description, predicate, timeout=UI_TIMEOUT, width=None):
        """Waits until `predicate(lines)` is true of what the window shows (of its left part
        `width` wide, when given); returns its value."""
        seen = []

        def shows():
            self.alive()
            seen[:] = self.lines(width)
            return predicate(seen)

        return wait_for(description, shows, timeout, interval=0.3,
                        explain=lambda: f"the window shows {[line.text for line in seen]}")

    @staticmethod
    def line_with(lines, text):
        for line in lines:
            if text in line.text:
                return line
        return None

    @staticmethod
    def row_result(lines, fqdn):
        """The status under the row of `fqdn`, parsed, or None. A status may wrap over a few
        lines; read it from the rows' text column (ROW_TEXT_WIDTH), where no switch or button
        stands beside it."""
        for index, line in enumerate(lines):
            if line.text.strip() != fqdn:
                continue
            status = ""
            for following in lines[index + 1:index + 4]:
                status = f"{status} {following.text}".strip()
                found = ROW_RESULT.search(status)
                if found:
                    return found
        return None

    def wait_for_row_result(self, fqdn, timeout=SERVICE_TIMEOUT):
        return self.wait_for_text(f"the result in the row of {fqdn}",
                                  lambda lines: self.row_result(lines, fqdn), timeout,
                                  width=ROW_TEXT_WIDTH)

    def click_line(self, line, dx=None):
        """A left click on the line's middle, or `dx` pixels from its left edge."""
        x = line.x + (line.width // 2 if dx is None else dx)
        self.x.move_pointer(x, line.y + line.height // 2)
        self.x.click(1)

    def tray_icons(self):
        """Viewable windows docked in trayer's panel: Wine docks each icon of a Windows program
        there through the desktop's own explorer.exe."""
        return self.x.tray_icons_of_class("explorer.exe")

    def record_widgets(self, number):
        """Keeps the lines of text the window shows at a failure: no accessibility bus reaches a
        Windows program's widgets."""
        if self.window is None:
            return
        path = self.artefact(f"failure-step{number:02d}-text.txt")
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(line.text for line in self.lines()) + "\n")
        print(f"[e2e]   text at the failure: {path}", flush=True)

    def update_lines(self):
        with open(self.args.service_log, encoding="utf-8", errors="replace") as log:
            return [line.strip() for line in log if line.startswith("GET /api/update ")]

    # -- steps -------------------------------------------------------------------------------

    def step_prefix_and_program(self):
        wait_for("the tray host (trayer) to own the system tray", self.x.tray_host_ready,
                 UI_TIMEOUT)
        self.wine("wineboot", "--init")
        folder = os.path.join(self.prefix, "drive_c", INSTALL_FOLDER)
        shutil.copytree(os.path.dirname(os.path.abspath(self.app)), folder)
        if not os.path.isfile(os.path.join(folder, EXE_NAME)):
            raise StepFailed(f"no {EXE_NAME} in {os.path.dirname(self.app)}")
        # The development service's stand-in Google accepts only the development client.
        shutil.copyfile(DEV_GOOGLE_CLIENT, os.path.join(folder, "google_client.json"))
        if os.path.exists(self.config_path()):
            raise StepFailed("config.json exists in a new prefix")
        self.listed = self.service.account_subdomains(self.args.user, self.args.password)
        if not self.listed:
            raise StepFailed("the demo account lists no subdomains")

    def step_first_start_shows_login(self):
        self.start_program()
        self.wait_for_window()
        self.wait_for_text("the login view",
                           lambda lines: self.line_with(lines, LOGIN_HINT)
                           and self.line_with(lines, GOOGLE_BUTTON))
        self.save_shot("login")

    def step_password_login_by_keyboard(self):
        # The user field has the focus when the login view opens.
        self.x.type_text(self.args.user)
        self.x.key("Tab")
        self.x.type_text(self.args.password)
        self.x.key("Return")
        fqdns = [entry["fqdn"] for entry in self.listed]
        self.wait_for_text("the picker with the account's subdomains",
                           lambda lines: self.line_with(lines, PICKER_TITLE)
                           and all(self.line_with(lines, fqdn) for fqdn in fqdns),
                           SERVICE_TIMEOUT)
        self.save_shot("picker")

    def step_choose_first_subdomain(self):
        # The first row's "Sincronizar este" has the focus when the list arrives.
        self.chosen = self.listed[0]
        self.x.key("space")
        fqdn = self.chosen["fqdn"]
        result = self.wait_for_row_result(fqdn)
        if result["text"].strip() != UPDATED:
            raise StepFailed(f"the row shows {result.group(0)!r}, expected {UPDATED!r}")
        held = self.service.update_answer(self.chosen["token"]).split()
        if len(held) != 2 or held[1] != result["address"]:
            raise StepFailed(f"the row shows {result['address']}, the service answers {held}")
        print(f"[e2e]   row: {result.group(0)}", flush=True)
        self.save_shot("dashboard")

    def step_update_call_names_windows(self):
        lines = self.update_lines()
        from_program = [line for line in lines if "client_os=Windows" in line]
        if not from_program:
            raise StepFailed(f"no update call with client_os=Windows; the service logged {lines}")

    def step_config_holds_dpapi_form(self):
        content, entries = saved_entries(self.config_path())
        if [entry.get("fqdn") for entry in entries] != [self.chosen["fqdn"]]:
            raise StepFailed(f"config.json lists {entries}")
        token = entries[0].get("token")
        if not isinstance(token, dict) or token.get("vault") != "dpapi" or not token.get("blob"):
            raise StepFailed(f"the token is not in the DPAPI form: {token!r}")
        forms = [self.chosen["token"]]
        utf16 = self.chosen["token"].encode("utf-16-le")
        if holds_readable_token(content, self.chosen["token"]) or utf16 in content:
            raise StepFailed(f"config.json holds the token in a readable form: {forms}")

    def step_startup_switch_writes_run_value(self):
        if self.run_value() is not None:
            raise StepFailed("a Run value exists before the switch was used")
        switch = self.wait_for_text("the start-with-Windows switch",
                                    lambda lines: self.line_with(lines, STARTUP_SWITCH))
        self.click_line(switch)
        value = wait_for("the Run value", self.run_value, UI_TIMEOUT)
        expected = f'"{WINDOWS_EXE}"'
        if value != expected:
            raise StepFailed(f"the Run value is {value!r}, expected {expected!r}")
        self.save_shot("startup-on")
        self.click_line(switch)
        wait_for("the Run value to go", lambda: self.run_value() is None, UI_TIMEOUT)

    def step_close_hides_to_tray(self):
        self.close_window()
        self.wait_hidden()
        self.wait_single_tray_icon()
        self.save_shot("tray", whole_screen=True)

    def step_open_from_tray(self):
        self.choose_from_tray_menu(downs=1)
        self.wait_shown()
        self.x.focus(self.window)
        self.wait_for_row_result(self.chosen["fqdn"], UI_TIMEOUT)

    def step_quit_from_tray(self):
        self.close_window()
        self.wait_hidden()
        self.quit_from_tray()

    def step_second_start_syncs_at_once(self):
        before = len(self.update_lines())
        self.start_program()
        self.wait_for_window()
        fqdn = self.chosen["fqdn"]
        self.wait_for_row_result(fqdn)
        if len(self.update_lines()) <= before:
            raise StepFailed("the second start showed a result without a new update call")
        self.save_shot("second-start")
        self.close_window()
        self.wait_hidden()

    def step_another_start_hands_over(self):
        self.starts += 1
        other = wine_program(self.prefix, self.artefact(f"program-run{self.starts}.log"),
                             self.program_environment())
        try:
            code = wait_for("the second copy to end", lambda: other.exit_code() is not None,
                            START_TIMEOUT)
            code = other.exit_code()
        finally:
            other.stop()
        if code != 0:
            raise StepFailed(f"the second copy ended with exit code {code}, expected 0")
        self.wait_shown()
        if len(self.tray_icons()) != 1:
            raise StepFailed(f"the tray holds {len(self.tray_icons())} icons, expected one")
        self.save_shot("handed-over")

    def step_a_killed_copy_blocks_no_start(self):
        # As if it had crashed: no chance to release its lock.
        self.program.process.kill()
        self.program.process.wait()
        self.program.stop()
        self.wine("wineserver", "-k", check=False)
        self.start_program()
        self.wait_for_window()
        self.wait_for_row_result(self.chosen["fqdn"])
        self.close_window()
        self.wait_hidden()
        self.quit_from_tray()

    def step_google_sign_in_through_the_browser(self):
        os.remove(self.config_path())
        self.start_program()
        self.wait_for_window()
        button = self.wait_for_text("the Google button",
                                    lambda lines: self.line_with(lines, GOOGLE_BUTTON))
        self.click_line(button)
        fqdns = [entry["fqdn"] for entry in self.listed]
        self.wait_for_text("the picker after Google sign-in",
                           lambda lines: self.line_with(lines, PICKER_TITLE)
                           and all(self.line_with(lines, fqdn) for fqdn in fqdns),
                           SERVICE_TIMEOUT)
        with open(self.browser_log, encoding="utf-8") as log:
            visited = log.read()
        if "continued to http://127.0.0.1:" not in visited:
            raise StepFailed(f"the browser never reached the program's listener: {visited!r}")
        self.save_shot("google-picker")
        # Nothing is saved: closing the window quits.
        self.close_window()
        code = self.wait_for_exit("closing the window with nothing saved", UI_TIMEOUT)
        if code != 0:
            raise StepFailed(f"closing ended the program with exit code {code}, expected 0")

    def cleanup(self):
        # The prefix's wineserver would outlive the run; end it and what it still runs.
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                       check=False, timeout=30)


def main():
    # A run told to stop leaves through its cleanup, which ends Wine's processes too.
    steps = [
        ("a new Wine prefix with the program in a folder of its own",
         WindowsRun.step_prefix_and_program),
        ("first start shows the login view", WindowsRun.step_first_start_shows_login),
        ("password login by keyboard opens the picker", WindowsRun.step_password_login_by_keyboard),
        ("choosing the first subdomain shows its result", WindowsRun.step_choose_first_subdomain),
        ("the update call names Windows", WindowsRun.step_update_call_names_windows),
        ("config.json holds the DPAPI form only", WindowsRun.step_config_holds_dpapi_form),
        ("the switch writes and removes the Run value",
         WindowsRun.step_startup_switch_writes_run_value),
        ("closing hides the window to one tray icon", WindowsRun.step_close_hides_to_tray),
        ("“Abrir Orvanta” shows the window again", WindowsRun.step_open_from_tray),
        ("“Salir” ends the program with exit code 0", WindowsRun.step_quit_from_tray),
        ("a second start opens on the dashboard and syncs",
         WindowsRun.step_second_start_syncs_at_once),
        ("another start hands over to the running copy and ends with 0",
         WindowsRun.step_another_start_hands_over),
        ("a copy killed outright blocks no later start", WindowsRun.step_a_killed_copy_blocks_no_start),
        ("Google sign-in through the browser", WindowsRun.step_google_sign_in_through_the_browser),
    ]
    return run_scenario(WindowsRun, __doc__, steps)


if __name__ == "__main__":
    sys.exit(main())
