"""Driving one run of orvanta-sync from outside: starting it, finding its window and widgets,
waiting for what it shows, pressing keys and clicking, using its tray icon and its dialogs,
keeping screenshots, running a scenario's steps.

The scenarios (which steps, what they expect) live in e2e_<scenario>.py.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time
import traceback
from collections import namedtuple

import accessibility

TITLE = "Orvanta — sincronizador de IP"
WINDOW_SIZE = (440, 520)

# The program's own texts.
LOGIN_BUTTON = "Entrar"
USER_FIELD = "Usuario"
PASSWORD_FIELD = "Contraseña"
CHOOSE_BUTTON = "Sincronizar este"
BACK_BUTTON = "← Volver"
CHANGE_ACCOUNT_BUTTON = "Cambiar de cuenta"
DOWNLOAD_BUTTON = "Descargar →"

# Colours of the styles the checks look for, as the theme defines them.
PRIMARY = (0x8B, 0x5C, 0xF6)
SUCCESS = (0x34, 0xD3, 0x99)
WARNING = (0xFB, 0xBF, 0x24)
COLOUR_TOLERANCE = 12

# "<result> — <address> — HH:MM:SS", the row's status after a sync.
RESULT_LINE = re.compile(r"^(?P<text>.+) — (?P<address>\S+) — (?P<clock>\d\d:\d\d:\d\d)$")

# What a sanitizer build prints when it finds a fault.
SANITIZER_REPORT = re.compile(r"(Address|Leak|Thread|Memory|UndefinedBehavior)Sanitizer|"
                              r"runtime error:")

START_TIMEOUT = 45  # generous: sanitizer builds start slowly
SERVICE_TIMEOUT = 40  # the program's calls time out after 15 s; the result is drained in 1 s
UI_TIMEOUT = 10
# A tray menu choice takes effect at the next poll (150 ms); quitting then ends the process.
QUIT_DEADLINE = 1.5


# One row of the dashboard's list as the accessibility bus shows it: its fqdn, and the nodes of
# its status line, its pause switch and its remove button.
DashboardRow = namedtuple("DashboardRow", "fqdn status switch remove")


class StepFailed(Exception):
    pass


def add_common_arguments(parser):
    """The arguments that run-e2e.sh gives every scenario."""
    parser.add_argument("--app", required=True, help="the orvanta-sync executable")
    parser.add_argument("--artifacts", required=True, help="directory for screenshots and logs")
    parser.add_argument("--service", required=True,
                        help="the development service executable, for services of the "
                             "scenario's own")
    parser.add_argument("--service-log", required=True, help="the wrapper's service's log")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--docs-screenshots", help="also write the README screenshots here")


def run_scenario(scenario_class, description, steps=None):
    """The whole of a scenario script: reads the arguments of run-e2e.sh, then runs `steps`
    (default: the class's STEPS) on one instance of `scenario_class`, ending through the
    instance's cleanup, if it has one. Returns the exit code."""
    parser = argparse.ArgumentParser(description=description.strip().splitlines()[0])
    add_common_arguments(parser)
    args = parser.parse_args()
    # Told to stop (a timeout): leave through the cleanup, which ends the program under test.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    scenario = scenario_class(args)
    return scenario.run_steps(steps if steps is not None else scenario_class.STEPS,
                              cleanup=getattr(scenario, "cleanup", None))


def wait_for(description, probe, timeout, interval=0.1, explain=None):
    """Polls `probe` until it returns something true and returns that. `probe` may raise
    StepFailed to give up early when what it sees can no longer turn out right; `explain` says
    what was there instead when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            instead = f"; instead: {explain()}" if explain else ""
            raise StepFailed(f"gave up after {timeout} s waiting for {description}{instead}")
        time.sleep(interval)


class Program:
    """One run of the program under test: `path`, or `command` when a loader starts it (Wine,
    whose exit code is the program's)."""

    def __init__(self, path, log_path, extra_env=None, command=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        # With a fixed bus address Qt 6.4 connects but never registers its widgets.
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.log_path = log_path
        self._log = open(log_path, "w")
        self.process = subprocess.Popen(command or [path], env=env, stdout=self._log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.pid = self.process.pid

    def exit_code(self):
        return self.process.poll()

    def stop(self):
        """Ends the program if it still runs (a failed run), by its own PID."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


class ProgramDriver:
    def __init__(self, x_session, app, artifacts, docs_screenshots=None):
        self.x = x_session
        self.app = app
        self.artifacts = artifacts
        self.docs_screenshots = docs_screenshots
        self.program = None
        self.window = None
        self.shot_index = 0
        self.deferred_shots = []
        self.starts = 0

    # -- plumbing ----------------------------------------------------------------------------

    def artefact(self, name):
        return os.path.join(self.artifacts, name)

    def start_program(self, extra_env=None):
        """Starts a new run; `extra_env` adds to or overrides the environment of this run."""
        self.starts += 1
        self.program = Program(self.app, self.artefact(f"program-run{self.starts}.log"),
                               extra_env)
        self.window = None

    def alive(self):
        code = self.program.exit_code()
        if code is not None:
            raise StepFailed(f"the program ended unexpectedly with exit code {code} "
                             f"(see program-run{self.starts}.log)")

    def tree(self):
        self.alive()
        return accessibility.snapshot(self.program.pid)

    def wait_for_window(self):
        def mapped():
            self.alive()
            window = self.x.top_level_of(self.program.pid, TITLE)
            return window if window is not None and self.x.is_viewable(window) else None

        self.window = wait_for(f"the window {TITLE!r} to appear", mapped, START_TIMEOUT)
        size = self.x.geometry(self.window)[2:]
        if tuple(size) != WINDOW_SIZE:
            raise StepFailed(f"the window is {size[0]}×{size[1]}, expected "
                             f"{WINDOW_SIZE[0]}×{WINDOW_SIZE[1]}")

    def view_of(self, tree):
        if tree.find("push button", LOGIN_BUTTON) and tree.find("text", USER_FIELD):
            return "login"
        if tree.find("push button", BACK_BUTTON):
            return "picker"
        if tree.find("push button", CHANGE_ACCOUNT_BUTTON):
            return "dashboard"
        return None

    def wait_for_view(self, wanted, timeout, forbidden=()):
        def shown():
            tree = self.tree()
            view = self.view_of(tree)
            if view in forbidden:
                raise StepFailed(f"the {view} view showed where the {wanted} view was expected")
            if view == "login" and wanted != "login":
                error = self.login_error(tree)
                if error:
                    raise StepFailed(f"the login view shows the error {error!r}")
            return tree if view == wanted else None

        def showing():
            tree = self.tree()
            texts = [node.name for node in tree.walk()
                     if node.showing and node.name and node.role in ("label", "push button")]
            return f"the {self.view_of(tree) or 'unknown'} view, showing {texts}"

        return wait_for(f"the {wanted} view", shown, timeout, explain=showing)

    @staticmethod
    def login_error(tree):
        """The text of the login view's error line, the label between the password field and
        "Entrar", or None while it is empty."""
        password = tree.find("password text", PASSWORD_FIELD)
        button = tree.find("push button", LOGIN_BUTTON)
        if password is None or button is None or not password.extents or not button.extents:
            return None
        for node in tree.find_all("label"):
            if node.name and node.extents and (
                    password.extents[1] < node.extents[1] < button.extents[1]):
                return node.name
        return None

    def widget(self, role, name):
        """The showing widget with this role and accessible name; fails the step without one."""
        node = self.tree().find(role, name)
        if node is None:
            raise StepFailed(f"no {role} {name!r} on the screen")
        return node

    def window_shot(self):
        x, y, width, height = self.x.geometry(self.window)
        return self.x.screenshot().crop(x, y, width, height)

    def save_shot(self, label, whole_screen=False, docs_name=None, defer=False):
        """Keeps a screenshot as an artefact. With `defer` the screen is captured now and written
        when the run ends, for steps that cannot spare the time that writing takes."""
        self.shot_index += 1
        shot = self.x.screenshot() if whole_screen else self.window_shot()
        path = self.artefact(f"{self.shot_index:02d}-{label}.png")
        if defer:
            self.deferred_shots.append((path, shot))
            return
        shot.write_png(path)
        print(f"[e2e]   screenshot {path}", flush=True)
        if docs_name and self.docs_screenshots:
            docs_path = os.path.join(self.docs_screenshots, docs_name)
            shot.write_png(docs_path)
            print(f"[e2e]   README screenshot {docs_path}", flush=True)

    def wait_painted(self, node, colour, what):
        """Waits until the widget's area shows its style's colour: the style is right, and the
        screen shows what the accessibility bus already reports."""
        x, y, width, height = node.extents

        def painted():
            return self.x.screenshot().crop(x, y, width, height).has_colour(colour,
                                                                              COLOUR_TOLERANCE)

        wait_for(f"{what} to be drawn in #{bytes(colour).hex()}", painted, UI_TIMEOUT, 0.2)

    def focus_key(self, node):
        return None if node is None else (node.role, node.name, node.extents)

    def press_with_keyboard(self, description, locate, max_tabs=20):
        """Moves the focus with Tab until `locate(tree)` is the focused widget, then presses
        Space, as a keyboard user does."""
        for _ in range(max_tabs + 1):
            tree = self.tree()
            target = locate(tree)
            if target is None:
                raise StepFailed(f"{description} is not on the screen")
            focused = tree.focused_node()
            if self.focus_key(focused) == self.focus_key(target):
                self.x.key("space")
                return
            before = self.focus_key(focused)
            self.x.key("Tab")
            wait_for("the focus to move on Tab",
                     lambda: self.focus_key(self.tree().focused_node()) != before, UI_TIMEOUT)
        raise StepFailed(f"{description} never got the focus in {max_tabs} presses of Tab")

    def row_status(self, tree, fqdn):
        """The status line under `fqdn` in the dashboard, or None when there is no such row."""
        for label in tree.find_all("label", fqdn):
            others = [node for node in label.siblings() if node.role == "label"]
            if others:
                return others[0]
        return None

    @staticmethod
    def dashboard_rows(tree):
        """The dashboard's rows, top to bottom. A row holds exactly two labels (the fqdn over the
        status line), a switch and a button."""
        rows = []
        for node in tree.walk():
            if not node.showing or len(node.children) != 4:
                continue
            labels = [child for child in node.children if child.role == "label"]
            switches = [child for child in node.children if child.role == "check box"]
            buttons = [child for child in node.children if child.role == "push button"]
            if len(labels) != 2 or len(switches) != 1 or len(buttons) != 1:
                continue
            labels.sort(key=lambda label: label.extents[1] if label.extents else 0)
            rows.append(DashboardRow(labels[0].name, labels[1], switches[0], buttons[0]))
        rows.sort(key=lambda row: row.switch.extents[1] if row.switch.extents else 0)
        return rows

    def dashboard_row(self, fqdn, tree=None):
        """The showing row of `fqdn`; fails the step without one."""
        for row in self.dashboard_rows(tree or self.tree()):
            if row.fqdn == fqdn:
                return row
        raise StepFailed(f"the dashboard shows no row for {fqdn}")

    def wait_for_result(self, fqdn, expected_text):
        def result():
            status = self.row_status(self.tree(), fqdn)
            if status is None:
                return None
            match = RESULT_LINE.match(status.name)
            if match and match["text"] != expected_text:
                raise StepFailed(f"the row of {fqdn} shows {status.name!r}, expected "
                                 f"{expected_text!r} with an address and the time")
            return (status, match) if match else None

        def current():
            status = self.row_status(self.tree(), fqdn)
            return "no such row" if status is None else f"the row shows {status.name!r}"

        return wait_for(f"the sync result in the row of {fqdn}", result, SERVICE_TIMEOUT,
                        explain=current)

    def close_window(self):
        self.x.request_close(self.window)

    def wait_hidden(self):
        def hidden():
            self.alive()
            return not self.x.is_viewable(self.window)

        wait_for("the window to hide", hidden, UI_TIMEOUT)

    def wait_shown(self):
        def shown():
            self.alive()
            return self.x.is_viewable(self.window)

        wait_for("the window to show again", shown, UI_TIMEOUT)

    def tray_icons(self):
        """The program's icons in the tray host's panel."""
        return self.x.tray_icons()

    def wait_single_tray_icon(self):
        icons = wait_for("the program's icon in the tray", self.tray_icons, UI_TIMEOUT,
                         explain=lambda: "no icon of the program in trayer's panel")
        if len(icons) != 1:
            raise StepFailed(f"the tray holds {len(icons)} icons of the program, expected one")
        return icons[0]

    def choose_from_tray_menu(self, downs):
        """Right-clicks the tray icon and picks the menu item `downs` places from the top with
        the keyboard (the menu is a popup, which the accessibility bus does not list)."""
        icon = self.wait_single_tray_icon()
        before = self.x.viewable_windows_of(self.program.pid)
        point = self.x.point_on(icon)
        if point is None:
            raise StepFailed("no point of the tray icon can be clicked: something covers it")
        self.x.click(3)
        wait_for("the tray menu to open",
                 lambda: self.x.viewable_windows_of(self.program.pid) - before, UI_TIMEOUT)
        self.x.key(*(["Down"] * downs))
        chosen_at = time.monotonic()
        self.x.key("Return")
        return chosen_at

    def quit_from_tray(self):
        started = self.choose_from_tray_menu(downs=2)
        while self.program.exit_code() is None and time.monotonic() - started < QUIT_DEADLINE:
            time.sleep(0.02)
        code = self.program.exit_code()
        if code is None:
            raise StepFailed(f"the program still runs {QUIT_DEADLINE} s after “Salir”")
        # A sanitizer that found a fault ends the process too; its report says more than the code.
        self.check_no_sanitizer_report()
        if code != 0:
            raise StepFailed(f"“Salir” ended the program with exit code {code}, expected 0")
        print(f"[e2e]   ended {time.monotonic() - started:.2f} s after “Salir”", flush=True)

    def click_node(self, node, what):
        """A real left click at the middle of the widget's on-screen extents."""
        if not node.extents or node.extents[2] <= 0 or node.extents[3] <= 0:
            raise StepFailed(f"{what} has no area on the screen to click")
        x, y, width, height = node.extents
        self.x.move_pointer(x + width // 2, y + height // 2)
        self.x.click(1)

    def wait_for_dialog(self, title):
        """Waits for the program's dialog window titled `title` and its accessible node, and
        gives that window the keyboard focus (nobody else would: there is no window manager)."""
        def mapped():
            self.alive()
            window = self.x.top_level_of(self.program.pid, title)
            return window if window is not None and self.x.is_viewable(window) else None

        window = wait_for(f"the dialog {title!r} to appear", mapped, UI_TIMEOUT)
        self.x.focus(window)
        node = wait_for(f"the dialog {title!r} on the accessibility bus",
                        lambda: self.dialog_node(self.tree(), title), UI_TIMEOUT)
        return window, node

    @staticmethod
    def dialog_node(tree, title):
        for node in tree.find_all(name=title):
            if node.role in ("alert", "dialog"):
                return node
        return None

    def answer_dialog(self, window, title, answer):
        """Presses the dialog's button `answer` with the keyboard, then waits for the dialog to
        go away."""
        def button(tree):
            dialog = self.dialog_node(tree, title)
            return dialog.find("push button", answer) if dialog is not None else None

        self.press_with_keyboard(f"“{answer}” in the dialog {title!r}", button)
        wait_for(f"the dialog {title!r} to close after “{answer}”",
                 lambda: not self.x.is_viewable(window), UI_TIMEOUT)

    def wait_for_exit(self, description, timeout):
        """Waits for the program to end and returns its exit code."""
        deadline = time.monotonic() + timeout
        while self.program.exit_code() is None:
            if time.monotonic() > deadline:
                raise StepFailed(f"the program still runs {timeout} s after {description}")
            time.sleep(0.02)
        return self.program.exit_code()

    def check_no_sanitizer_report(self):
        """Fails the step when the run's output holds something like a sanitizer report."""
        with open(self.program.log_path, encoding="utf-8", errors="replace") as log:
            for line in log:
                if SANITIZER_REPORT.search(line):
                    raise StepFailed(f"the program printed a sanitizer report: {line.strip()!r} "
                                     f"(see {os.path.basename(self.program.log_path)})")

    def record_failure(self, number):
        try:
            path = self.artefact(f"failure-step{number:02d}.png")
            self.x.screenshot().write_png(path)
            print(f"[e2e]   screen at the failure: {path}", flush=True)
        except Exception as failure:  # the display itself may be the problem
            print(f"[e2e]   no screenshot of the failure: {failure}", flush=True)
        if self.program is not None and self.program.exit_code() is None:
            self.record_widgets(number)

    def record_widgets(self, number):
        """Keeps what the running program's window holds at a failure, as the accessibility bus
        lists it."""
        tree = accessibility.snapshot(self.program.pid)
        if tree.children:
            path = self.artefact(f"failure-step{number:02d}-widgets.txt")
            with open(path, "w", encoding="utf-8") as out:
                out.write(tree.describe() + "\n")
            print(f"[e2e]   widgets at the failure: {path}", flush=True)

    def run_steps(self, steps, cleanup=None):
        """Runs the (name, step) pairs in order until one fails; 0 when all passed, else 1. Every
        failure names its step and keeps the screen and the widgets as they were."""
        accessibility.read_live_values()
        try:
            for number, (name, step) in enumerate(steps, start=1):
                print(f"[e2e] step {number}: {name}", flush=True)
                started = time.monotonic()
                try:
                    step(self)
                    print(f"[e2e]   passed in {time.monotonic() - started:.1f} s", flush=True)
                except Exception as failure:
                    detail = str(failure) if isinstance(failure, StepFailed) else (
                        traceback.format_exc().rstrip())
                    print(f"[e2e] FAILED at step {number} ({name}): {detail}", flush=True)
                    self.record_failure(number)
                    return 1
            print("[e2e] all steps passed", flush=True)
            return 0
        finally:
            if self.program is not None:
                self.program.stop()
            if cleanup is not None:
                cleanup()
            for path, shot in self.deferred_shots:
                shot.write_png(path)
                print(f"[e2e]   screenshot {path}", flush=True)
