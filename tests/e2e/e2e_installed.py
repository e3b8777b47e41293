#!/usr/bin/python3
"""The installed orvanta-sync (/usr/bin/orvanta-sync from the Debian package) in a real X session.

A saved list of one in the default configuration place (no APPDATA) → the dashboard; the window's
icon is the package's icon.ico; the row shows the result of one update call; the question of "✕"
has the toolkit's Spanish buttons from Qt's own translations; the start-at-login switch writes an
autostart entry naming /usr/bin/orvanta-sync, valid for desktop-file-validate; closing hides the
window to the tray, whose icon shows the package's image; "Salir" ends it. Then the autostart
entry is launched the way a GLib desktop session runs it (gio launch), which starts the installed
program again on the dashboard with the switch on.

Run by tests/install/run-install-test.sh through run-e2e.sh --scenario installed --app
/usr/bin/orvanta-sync. Exits 0 when every step passed, 1 otherwise, naming the failed step; the
screenshots of every step are kept in the artefact directory.
"""
import os
import signal
import subprocess
import sys
import time

# The helper modules live in the source tree, which a test run leaves as it found it.
sys.dont_write_bytecode = True

import icon_images  # noqa: E402 (after the line above)
from config_file import config_path, write_config  # noqa: E402
from program_driver import (  # noqa: E402
    PRIMARY, QUIT_DEADLINE, START_TIMEOUT, UI_TIMEOUT, ProgramDriver, StepFailed,
    run_scenario, wait_for)
from service_probe import ServiceLog, ServiceProbe  # noqa: E402
from x11_session import XSession  # noqa: E402

INSTALLED_PROGRAM = "/usr/bin/orvanta-sync"

# The program's own texts.
UPDATED = "IP actualizada"
UNCHANGED = "Sin cambios (la IP ya era esa)"
STARTUP_SWITCH = "Iniciar automáticamente al iniciar sesión"
REMOVE_TITLE = "Quitar subdominio"
# The toolkit's own buttons, in Spanish only when Qt's translations are found.
YES = "Sí"
NO = "No"

# The ">_" drawn on the icon's purple.
GLYPH = (0x0A, 0x0C, 0x12)
ICON_COLOUR_TOLERANCE = 24


class LaunchedProgram:
    """A run of the program that the session started, not we: followed by its process id. Its
    exit code goes to its parent, so once it is gone only that is known."""

    GONE = "unknown (started by the session)"

    def __init__(self, pid, log_path):
        self.pid = pid
        self.log_path = log_path

    def running(self):
        try:
            with open(f"/proc/{self.pid}/stat", encoding="ascii", errors="replace") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return False
        return state != "Z"

    def exit_code(self):
        return None if self.running() else self.GONE

    def stop(self):
        """Ends the run if it still goes on (a failed step), by its process id."""
        for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            if not self.running():
                return
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + wait
            while self.running() and time.monotonic() < deadline:
                time.sleep(0.05)


def installed_runs(home):
    """Process ids of the running installed program whose HOME is this run's private one."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != INSTALLED_PROGRAM:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                variables = environ.read().split(b"\0")
        except OSError:
            continue
        if f"HOME={home}".encode() in variables and LaunchedProgram(int(entry), "").running():
            found.append(int(entry))
    return found


class Installed(ProgramDriver):
    def __init__(self, args):
        super().__init__(XSession(), args.app, args.artifacts, args.docs_screenshots)
        self.args = args
        self.service = ServiceProbe(os.environ["ORVANTA_BASE_URL"])
        self.log = ServiceLog(args.service_log)
        # No APPDATA: an installed copy keeps its list in $XDG_CONFIG_HOME/orvanta.
        self.config = config_path()
        config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"],
                                                                        ".config")
        self.autostart = os.path.join(config_home, "autostart", "orvanta-sync.desktop")
        self.icon_file = os.path.normpath(os.path.join(os.path.dirname(args.app), "..", "share",
                                                       "orvanta-sync", "icon.ico"))
        # Learnt on the way.
        self.entry = None
        self.address = None

    def cleanup(self):
        """Ends every run of the installed program that this scenario started, also those that
        the session's launcher started and a failed step lost track of."""
        for pid in installed_runs(os.environ["HOME"]):
            LaunchedProgram(pid, "").stop()

    # -- helpers -----------------------------------------------------------------------------

    def only_row(self, tree=None):
        rows = self.dashboard_rows(tree or self.tree())
        if [row.fqdn for row in rows] != [self.entry["fqdn"]]:
            raise StepFailed(f"the dashboard shows the rows {[row.fqdn for row in rows]}, the "
                             f"file holds [{self.entry['fqdn']!r}]")
        return rows[0]

    def startup_switch(self, tree=None):
        node = (tree or self.tree()).find("check box", STARTUP_SWITCH)
        if node is None:
            raise StepFailed(f"the dashboard has no switch “{STARTUP_SWITCH}”")
        return node

    def program_env(self):
        """What the program needs to be driven here, also when the session starts it."""
        env = dict(os.environ)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        return env

    def hide_to_tray(self, label):
        self.close_window()
        self.wait_hidden()
        icon = self.wait_single_tray_icon()
        self.save_shot(label, whole_screen=True)
        return icon

    # -- steps -------------------------------------------------------------------------------

    def step_environment_ready(self):
        if os.path.realpath(self.args.app) != INSTALLED_PROGRAM:
            raise StepFailed(f"this scenario drives {INSTALLED_PROGRAM}, not {self.args.app}")
        if "APPDATA" in os.environ:
            raise StepFailed("APPDATA is set; the installed copy must use its default place")
        wait_for("the tray host (trayer) to own the system tray", self.x.tray_host_ready,
                 UI_TIMEOUT)
        listed = self.service.account_subdomains(self.args.user, self.args.password)
        if not listed:
            raise StepFailed("the service lists no subdomain for the demo account")
        first = listed[0]
        self.entry = {"name": first["name"], "fqdn": first["fqdn"], "token": first["token"],
                      "enabled": True}
        write_config(self.config, {"subdomains": [self.entry]})
        if os.path.exists(self.autostart):
            raise StepFailed(f"{self.autostart} exists before the first start")

    def step_start_opens_dashboard(self):
        self.start_program()
        self.wait_for_window()
        tree = self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        self.only_row(tree)
        self.save_shot("installed-dashboard")

    def step_window_icon(self):
        shown = icon_images.window_icons(self.x.display, self.window)
        if not shown:
            raise StepFailed("the window has no icon (_NET_WM_ICON is missing): the program did "
                             f"not find {self.icon_file}")
        frames = icon_images.ico_frames(self.icon_file)
        compared = sorted(set(shown) & set(frames))
        if not compared:
            raise StepFailed(f"the window's icon has the sizes {sorted(shown)}, none of which "
                             f"{self.icon_file} holds ({sorted(frames)})")
        for size in compared:
            if not icon_images.same_image(shown[size], frames[size]):
                raise StepFailed(f"the window's {size[0]}×{size[1]} icon is not the image of "
                                 f"that size in {self.icon_file}")
        print(f"[e2e]   window icon sizes {compared} match {self.icon_file}", flush=True)

    def step_one_update_call(self):
        status, match = self.wait_for_result(self.entry["fqdn"], UPDATED)
        # A reply is logged just after it is sent, so its line can trail the row by a moment.
        wait_for("the update reply in the service's log", self.log.update_count, UI_TIMEOUT)
        calls = self.log.update_count()
        if calls != 1:
            raise StepFailed(f"the service answered {calls} update calls for one entry")
        self.address = match["address"]
        answer = self.service.update_answer(self.entry["token"])
        if answer != f"nochg {self.address}":
            raise StepFailed(f"the row shows {status.name!r}, the service answers {answer!r} for "
                             "the entry's token")
        self.save_shot("installed-result")

    def step_question_in_spanish(self):
        before = open(self.config, "rb").read()
        self.click_node(self.only_row().remove, f"the “✕” of {self.entry['fqdn']}")
        window, dialog = self.wait_for_dialog(REMOVE_TITLE)
        buttons = sorted(node.name for node in dialog.find_all("push button"))
        self.save_shot("remove-question", whole_screen=True)
        if buttons != sorted([YES, NO]):
            raise StepFailed(f"the question offers the buttons {buttons}, expected “{YES}” and "
                             f"“{NO}” (Qt's Spanish translations, qt6-translations-l10n)")
        self.answer_dialog(window, REMOVE_TITLE, NO)
        self.only_row()
        if open(self.config, "rb").read() != before:
            raise StepFailed(f"after “{NO}” the configuration file changed")

    def step_startup_names_installed_program(self):
        self.click_node(self.startup_switch(), f"“{STARTUP_SWITCH}”")
        wait_for(f"{self.autostart} to be written", lambda: os.path.exists(self.autostart),
                 UI_TIMEOUT)
        wait_for(f"“{STARTUP_SWITCH}” to show on", lambda: self.startup_switch().checked,
                 UI_TIMEOUT)
        with open(self.autostart, encoding="utf-8", errors="replace") as entry:
            exec_lines = [line.rstrip("\n") for line in entry if line.startswith("Exec=")]
        expected = f'Exec="{INSTALLED_PROGRAM}"'
        if exec_lines != [expected]:
            raise StepFailed(f"the autostart entry's Exec lines are {exec_lines}, expected "
                             f"[{expected!r}]")
        checked = subprocess.run(["desktop-file-validate", self.autostart], capture_output=True,
                                 text=True, timeout=30)
        if checked.returncode != 0 or "error:" in checked.stdout:
            raise StepFailed(f"desktop-file-validate rejects the autostart entry: "
                             f"{(checked.stdout + checked.stderr).strip()}")

    def step_tray_icon_and_quit(self):
        icon = self.hide_to_tray("installed-tray")
        geometry = self.x.geometry(icon)
        if geometry is None:
            raise StepFailed("the tray icon went away")
        shot = self.x.screenshot().crop(*geometry)
        # The stand-in for a missing icon.ico is a flat square of the primary colour.
        if not shot.has_colour(PRIMARY, ICON_COLOUR_TOLERANCE):
            raise StepFailed("the tray icon shows no purple: it is not the package's icon")
        # The balloon that the first hide shows may point its dark tip over the icon: only
        # dark pixels inside the purple count.
        if icon_images.enclosed_pixels(shot, GLYPH, PRIMARY, ICON_COLOUR_TOLERANCE) < 3:
            raise StepFailed("the tray icon shows no “>_” inside its purple: it is the flat "
                             "stand-in, not the package's icon")
        shot.write_png(self.artefact("tray-icon.png"))
        self.quit_from_tray()

    def step_session_autostart(self):
        home = os.environ["HOME"]
        if installed_runs(home):
            raise StepFailed("the installed program still runs after “Salir”")
        log_path = self.artefact("program-autostart.log")
        with open(log_path, "w") as log:
            # GLib's launcher, which GNOME's session also uses for autostart entries.
            launched = subprocess.run(["gio", "launch", self.autostart], env=self.program_env(),
                                      stdout=log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, timeout=30)
        if launched.returncode != 0:
            raise StepFailed(f"gio launch {self.autostart} failed with exit code "
                             f"{launched.returncode} (see {os.path.basename(log_path)})")

        def started():
            pids = installed_runs(home)
            return pids if pids else None

        pids = wait_for(f"{INSTALLED_PROGRAM} to run after gio launch", started, START_TIMEOUT)
        self.starts += 1
        self.program = LaunchedProgram(pids[0], log_path)
        if len(pids) != 1:
            raise StepFailed(f"gio launch started {len(pids)} copies of the program")
        self.wait_for_window()
        tree = self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        self.only_row(tree)
        if not self.startup_switch(tree).checked:
            raise StepFailed(f"“{STARTUP_SWITCH}” is off in the run that its entry started")
        status, match = self.wait_for_result(self.entry["fqdn"], UNCHANGED)
        if match["address"] != self.address:
            raise StepFailed(f"the row shows {status.name!r}, the service holds {self.address}")
        self.save_shot("autostarted-dashboard")

    def step_autostarted_run_quits(self):
        self.hide_to_tray("autostarted-tray")
        started = self.choose_from_tray_menu(downs=2)
        while self.program.exit_code() is None and time.monotonic() - started < QUIT_DEADLINE:
            time.sleep(0.02)
        if self.program.exit_code() is None:
            raise StepFailed(f"the program still runs {QUIT_DEADLINE} s after “Salir”")
        self.check_no_sanitizer_report()

    STEPS = [
        ("the tray host, the service and a saved list of one are ready", step_environment_ready),
        ("the installed program opens on the dashboard", step_start_opens_dashboard),
        ("the window's icon is the package's icon.ico", step_window_icon),
        ("the row shows the result of one update call", step_one_update_call),
        ("“✕” asks with the toolkit's Spanish buttons", step_question_in_spanish),
        ("start at login writes an autostart entry naming the installed program",
         step_startup_names_installed_program),
        ("the tray icon shows the package's image; “Salir” ends the program",
         step_tray_icon_and_quit),
        ("the session's launcher starts the installed program from the autostart entry",
         step_session_autostart),
        ("that run hides to the tray and quits from there", step_autostarted_run_quits),
    ]


if __name__ == "__main__":
    sys.exit(run_scenario(Installed, __doc__))
