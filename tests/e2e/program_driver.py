"""Driving one run of orvanta-sync from outside: starting it, finding its window and widgets,
waiting for what it shows, pressing keys, using its tray icon, keeping screenshots.

The scenario (which steps, what they expect) lives in e2e_first_run.py.
"""
import os
import re
import subprocess
import time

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

START_TIMEOUT = 45  # generous: sanitizer builds start slowly
SERVICE_TIMEOUT = 40  # the program's calls time out after 15 s; the result is drained in 1 s
UI_TIMEOUT = 10
# A tray menu choice takes effect at the next poll (150 ms); quitting then ends the process.
QUIT_DEADLINE = 1.5


class StepFailed(Exception):
    pass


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
    """One run of the program under test."""

    def __init__(self, path, log_path):
        env = dict(os.environ)
        # With a fixed bus address Qt 6.4 connects but never registers its widgets.
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self._log = open(log_path, "w")
        self.process = subprocess.Popen([path], env=env, stdout=self._log,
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
        self.starts = 0

    # -- plumbing ----------------------------------------------------------------------------

    def artefact(self, name):
        return os.path.join(self.artifacts, name)

    def start_program(self):
        self.starts += 1
        self.program = Program(self.app, self.artefact(f"program-run{self.starts}.log"))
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

    def save_shot(self, label, whole_screen=False, docs_name=None):
        self.shot_index += 1
        shot = self.x.screenshot() if whole_screen else self.window_shot()
        path = self.artefact(f"{self.shot_index:02d}-{label}.png")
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

    def wait_single_tray_icon(self):
        icons = wait_for("the program's icon in the tray", self.x.tray_icons, UI_TIMEOUT,
                         explain=lambda: "no window named orvanta-sync in trayer's panel")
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
        if code != 0:
            raise StepFailed(f"“Salir” ended the program with exit code {code}, expected 0")
        print(f"[e2e]   ended {time.monotonic() - started:.2f} s after “Salir”", flush=True)

    def record_failure(self, number):
        try:
            path = self.artefact(f"failure-step{number:02d}.png")
            self.x.screenshot().write_png(path)
            print(f"[e2e]   screen at the failure: {path}", flush=True)
        except Exception as failure:  # the display itself may be the problem
            print(f"[e2e]   no screenshot of the failure: {failure}", flush=True)
        if self.program is not None and self.program.exit_code() is None:
            tree = accessibility.snapshot(self.program.pid)
            if tree.children:
                path = self.artefact(f"failure-step{number:02d}-widgets.txt")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(tree.describe() + "\n")
                print(f"[e2e]   widgets at the failure: {path}", flush=True)
