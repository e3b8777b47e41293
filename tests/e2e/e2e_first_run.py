#!/usr/bin/python3
"""The first-run path of orvanta-sync in a real X session, driven from outside like a user would.

First start without configuration → login view → password login → picker → "Sincronizar este"
→ dashboard with the row's result from the service → the update notice → close → icon in the
tray → "Abrir Orvanta" → close → "Salir" ends the process. Then the configuration file holds the
subdomain with its token protected (the secret only in the keyring), and a second start opens on
the dashboard and syncs at once.

Widgets are found and read through the accessibility bus; keys and clicks are real X input.
Expected values come from the development service itself, never from texts written in here,
except the program's own fixed texts.

Run by run-e2e.sh, which provides the X server, the tray host, the D-Bus session with its
keyring, the accessibility bus and the service. Exits 0 when every step passed, 1 otherwise,
naming the failed step; the screenshots of every step are kept in the artefact directory.
"""
import datetime
import os
import sys

# The helper modules live in the source tree, which a test run leaves as it found it.
sys.dont_write_bytecode = True

import keyring_secrets  # noqa: E402 (after the line above)
from config_file import config_path, holds_readable_token, saved_entries  # noqa: E402
from program_driver import (  # noqa: E402
    CHOOSE_BUTTON, DOWNLOAD_BUTTON, LOGIN_BUTTON, PASSWORD_FIELD, PRIMARY, SERVICE_TIMEOUT,
    START_TIMEOUT, SUCCESS, UI_TIMEOUT, USER_FIELD, WARNING, ProgramDriver, StepFailed,
    run_scenario, wait_for)
from service_probe import ServiceProbe  # noqa: E402
from x11_session import XSession  # noqa: E402

UPDATED = "IP actualizada"
UNCHANGED = "Sin cambios (la IP ya era esa)"


def seconds_of_day(clock):
    hours, minutes, seconds = (int(part) for part in clock.split(":"))
    if hours > 23 or minutes > 59 or seconds > 59:
        raise StepFailed(f"{clock!r} is not a time of day")
    return hours * 3600 + minutes * 60 + seconds


def check_recent_clock(clock, label):
    now = datetime.datetime.now()
    drift = (now.hour * 3600 + now.minute * 60 + now.second - seconds_of_day(clock)) % 86400
    if drift > 300 and drift < 86400 - 5:
        raise StepFailed(f"the time in {label!r} is not the local time of the sync "
                         f"(now {now:%H:%M:%S})")


class FirstRun(ProgramDriver):
    def __init__(self, args):
        super().__init__(XSession(), args.app, args.artifacts, args.docs_screenshots)
        self.args = args
        self.service = ServiceProbe(os.environ["ORVANTA_BASE_URL"])
        # Learnt on the way.
        self.listed = []
        self.chosen = None
        self.published = None
        self.first_status = None
        self.address = None
        self.tray_icon_id = None

    def update_calls_logged(self):
        with open(self.args.service_log, encoding="utf-8", errors="replace") as log:
            return sum(1 for line in log if line.startswith("GET /api/update "))

    # -- steps -------------------------------------------------------------------------------

    def step_environment_ready(self):
        wait_for("the tray host (trayer) to own the system tray", self.x.tray_host_ready,
                 UI_TIMEOUT)
        if os.path.exists(config_path()):
            raise StepFailed(f"{config_path()} exists before the first start")
        self.listed = self.service.account_subdomains(self.args.user, self.args.password)
        if not self.listed:
            raise StepFailed("the service lists no subdomains for the demo account")
        self.chosen = self.listed[0]
        self.published = self.service.published_version()

    def step_first_start_shows_login(self):
        self.start_program()
        self.wait_for_window()
        tree = self.wait_for_view("login", START_TIMEOUT, forbidden=("dashboard", "picker"))
        # There is no window manager to hand the new window the keyboard focus.
        self.x.focus(self.window)
        wait_for("the focus in the user name field",
                 lambda: self.widget("text", USER_FIELD).focused, UI_TIMEOUT)
        self.wait_painted(tree.find("push button", LOGIN_BUTTON), PRIMARY, "the login button")
        self.save_shot("login", docs_name="login.png")

    def step_password_login(self):
        self.x.type_text(self.args.user)
        wait_for(f"the user name field to read {self.args.user!r}",
                 lambda: self.widget("text", USER_FIELD).text() == self.args.user,
                 UI_TIMEOUT)
        self.x.key("Return")
        wait_for("Enter to move the focus to the password field",
                 lambda: self.widget("password text", PASSWORD_FIELD).focused, UI_TIMEOUT)
        # The masked field tells the bus nothing of its content; the login's outcome shows it.
        self.x.type_text(self.args.password)
        self.x.key("Return")
        self.wait_for_view("picker", SERVICE_TIMEOUT)

    def step_picker_lists_the_account(self):
        def rows():
            # The picker fills its list in one go: once one row shows, all do.
            tree = self.tree()
            buttons = tree.find_all("push button", CHOOSE_BUTTON)
            if not buttons:
                return None
            found = []
            for button in sorted(buttons, key=lambda node: node.extents[1]):
                labels = [node.name for node in button.siblings() if node.role == "label"]
                found.append(labels[0] if labels else None)
            return tree, found

        def status_line():
            labels = [node.name for node in self.tree().find_all("label") if node.name]
            return f"the picker shows {labels}"

        tree, shown = wait_for("rows with “Sincronizar este”", rows, SERVICE_TIMEOUT,
                               explain=status_line)
        expected = [entry["fqdn"] for entry in self.listed]
        if shown != expected:
            raise StepFailed(f"the picker offers {shown}, the service lists {expected}")
        self.wait_painted(tree.find("push button", CHOOSE_BUTTON), PRIMARY,
                          "the “Sincronizar este” button")
        self.save_shot("picker", docs_name="picker.png")

    def step_choose_first_subdomain(self):
        fqdn = self.chosen["fqdn"]

        def choose_button(tree):
            for label in tree.find_all("label", fqdn):
                for node in label.siblings():
                    if node.role == "push button" and node.name == CHOOSE_BUTTON:
                        return node
            return None

        self.press_with_keyboard(f"“Sincronizar este” in the row of {fqdn}", choose_button)
        self.wait_for_view("dashboard", UI_TIMEOUT)

    def step_dashboard_shows_service_result(self):
        fqdn = self.chosen["fqdn"]
        status, match = self.wait_for_result(fqdn, UPDATED)
        answer = self.service.update_answer(self.chosen["token"])
        if answer != f"nochg {match['address']}":
            raise StepFailed(f"the row shows {status.name!r}, but the service answers "
                             f"{answer!r} for that subdomain's token")
        check_recent_clock(match["clock"], status.name)
        self.wait_painted(status, SUCCESS, "the result line")
        self.first_status = status.name
        self.address = match["address"]

    def step_update_notice(self):
        notice_text = f"Hay una versión nueva ({self.published})."

        def notice():
            tree = self.tree()
            label = tree.find("label", notice_text)
            return label if label and tree.find("push button", DOWNLOAD_BUTTON) else None

        label = wait_for(f"the notice {notice_text!r} with “{DOWNLOAD_BUTTON}”", notice,
                         SERVICE_TIMEOUT)
        self.wait_painted(label, WARNING, "the update notice")
        self.save_shot("dashboard", docs_name="dashboard.png")

    def step_close_hides_to_tray(self):
        self.close_window()
        self.wait_hidden()
        self.tray_icon_id = self.wait_single_tray_icon().id
        self.save_shot("tray", whole_screen=True)

    def step_tray_open_shows_dashboard(self):
        self.choose_from_tray_menu(downs=1)
        self.wait_shown()
        tree = self.wait_for_view("dashboard", UI_TIMEOUT)
        status = self.row_status(tree, self.chosen["fqdn"])
        if status is None or status.name != self.first_status:
            shown = None if status is None else status.name
            raise StepFailed(f"after reopening, the row shows {shown!r}, before hiding it showed "
                             f"{self.first_status!r}")
        if tree.find("push button", DOWNLOAD_BUTTON) is None:
            raise StepFailed("after reopening, the update notice is gone")
        self.save_shot("reopened")

    def step_close_again_keeps_one_icon(self):
        self.close_window()
        self.wait_hidden()
        icon = self.wait_single_tray_icon()
        if icon.id != self.tray_icon_id:
            raise StepFailed("hiding again made a new tray icon instead of keeping the first")

    def step_tray_quit_ends_program(self):
        self.quit_from_tray()

    def step_file_holds_protected_token(self):
        path = config_path()
        content, entries = saved_entries(path)
        if len(entries) != 1:
            raise StepFailed(f"{path} does not hold exactly the one chosen subdomain")
        entry = entries[0]
        expected = {"name": self.chosen["name"], "fqdn": self.chosen["fqdn"], "enabled": True}
        got = {key: entry.get(key) for key in expected}
        if got != expected:
            raise StepFailed(f"the saved entry holds {got}, expected {expected}")
        if not entry.get("token"):
            raise StepFailed("the saved entry has no token member")
        token = self.chosen["token"]
        if holds_readable_token(content, token):
            raise StepFailed(f"{path} holds the update token in a form readable without "
                             "the keyring")
        if token.encode("utf-8") not in keyring_secrets.all_secrets():
            raise StepFailed("the keyring holds no item whose secret is the update token")

    def step_second_start_syncs_at_once(self):
        calls_before = self.update_calls_logged()
        self.start_program()
        self.wait_for_window()
        self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        fqdn = self.chosen["fqdn"]
        status, match = self.wait_for_result(fqdn, UNCHANGED)
        if match["address"] != self.address:
            raise StepFailed(f"the row shows {status.name!r}, the service recorded "
                             f"{self.address}")
        check_recent_clock(match["clock"], status.name)
        if self.update_calls_logged() <= calls_before:
            raise StepFailed("the service saw no update call from the second start")
        self.save_shot("second-start")

    def step_second_run_quits_from_tray(self):
        self.close_window()
        self.wait_hidden()
        self.quit_from_tray()

    STEPS = [
        ("the tray host and the service are ready", step_environment_ready),
        ("the first start opens the login view", step_first_start_shows_login),
        ("a password login opens the picker", step_password_login),
        ("the picker offers the account's subdomains", step_picker_lists_the_account),
        ("“Sincronizar este” opens the dashboard", step_choose_first_subdomain),
        ("the dashboard row shows the service's result", step_dashboard_shows_service_result),
        ("the dashboard shows the update notice", step_update_notice),
        ("closing the dashboard hides it to the tray", step_close_hides_to_tray),
        ("“Abrir Orvanta” shows the dashboard again", step_tray_open_shows_dashboard),
        ("closing again keeps the one tray icon", step_close_again_keeps_one_icon),
        ("“Salir” ends the program", step_tray_quit_ends_program),
        ("the file holds the subdomain, its token in the keyring only",
         step_file_holds_protected_token),
        ("a second start opens on the dashboard and syncs at once",
         step_second_start_syncs_at_once),
        ("the second run quits from the tray as well", step_second_run_quits_from_tray),
    ]


if __name__ == "__main__":
    sys.exit(run_scenario(FirstRun, __doc__))
