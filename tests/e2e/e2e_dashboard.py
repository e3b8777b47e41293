#!/usr/bin/python3
"""The dashboard of orvanta-sync from a saved list, and quitting with calls in flight, driven from
outside in a real X session.

First run: a hand-written configuration (in a private APPDATA) with three entries and plain
tokens, one of them paused → the dashboard; the enabled entries call the service at once and
their rows show the results with the time, the paused one never calls; a click on a row's switch
pauses it (the file is rewritten, every token protected), a second click resumes it; the
start-at-login switch writes and removes the autostart entry; "✕" asks before it removes a row.
Second run: a file in the older single-subdomain form and a hand-made autostart entry → one row,
the switch on; removing that row saves an empty list, and closing the window then ends the
program. Third run: a service whose update calls never answer; with the calls open, closing
hides to the tray and "Salir" ends the process at once and cleanly.

Widgets are found and read through the accessibility bus; keys and clicks are real X input.
Expected values come from the development service itself, never from texts written in here,
except the program's own fixed texts.

Run by run-e2e.sh --scenario dashboard, whose service must list at least four subdomains and
should answer slowly enough that "Preparando…" stays in view for a moment
(--service-arg --subdomains=4 --service-arg --delay-ms=1500). Exits 0 when every step passed, 1
otherwise, naming the failed step; the screenshots of every step are kept in the artefact
directory.
"""
import datetime
import math
import os
import sys
import time

# The helper modules live in the source tree, which a test run leaves as it found it.
sys.dont_write_bytecode = True

import accessibility  # noqa: E402 (after the line above)
import keyring_secrets  # noqa: E402
import net_connections  # noqa: E402
from config_file import (  # noqa: E402
    config_path, holds_readable_token, read_config, saved_entries, write_config)
from program_driver import (  # noqa: E402
    RESULT_LINE, SERVICE_TIMEOUT, START_TIMEOUT, UI_TIMEOUT, ProgramDriver, StepFailed,
    run_scenario, wait_for)
from service_probe import DevServiceProcess, ServiceLog, ServiceProbe  # noqa: E402
from x11_session import XSession  # noqa: E402

# The program's own texts.
UPDATED = "IP actualizada"
UNCHANGED = "Sin cambios (la IP ya era esa)"
PAUSED = "En pausa"
PREPARING = "Preparando…"
EMPTY_LIST = "No estás sincronizando ningún subdominio todavía."
STARTUP_SWITCH = "Iniciar automáticamente al iniciar sesión"
REMOVE_TITLE = "Quitar subdominio"
REMOVE_QUESTION = "¿Dejar de sincronizar {fqdn}?"
YES = "Sí"
NO = "No"
NOTICE = "Hay una versión nueva ({version})."
HISTORY_HEADING = "Últimos resultados (el más reciente primero):"

# A reply reaches its row at the next drain of the report queue, at most a second later; the
# rest is room for a loaded machine.
REPORT_DEADLINE = 2.0
# How long the paused entry is watched, after the others' calls arrived, for a call of its own.
PAUSED_QUIET = 5.0
# An entry without "enabled" in check_saved's expectations.
NO_MEMBER = "(no member)"
# The program gives up on a call after 15 s without reply data; the calls in flight must still
# be open when "Salir" is chosen.
CALL_IDLE_TIMEOUT = 15


def seconds_of_day(clock):
    hours, minutes, seconds = (int(part) for part in clock.split(":"))
    if hours > 23 or minutes > 59 or seconds > 59:
        raise StepFailed(f"{clock!r} is not a time of day")
    return hours * 3600 + minutes * 60 + seconds


def check_clock_between(clock, earliest_wall, latest_wall, label):
    """The row's time must be the local time of a moment between the two wall-clock readings
    (a second of slack either side for the rounding to whole seconds)."""
    earliest = datetime.datetime.fromtimestamp(math.floor(earliest_wall) - 1)
    span = math.ceil(latest_wall) + 1 - (math.floor(earliest_wall) - 1)
    start = earliest.hour * 3600 + earliest.minute * 60 + earliest.second
    if (seconds_of_day(clock) - start) % 86400 > span:
        latest = datetime.datetime.fromtimestamp(latest_wall)
        raise StepFailed(f"the time in {label!r} is not the local time at which the result was "
                         f"shown (between {earliest:%H:%M:%S} and {latest:%H:%M:%S})")


def entry_for_file(listed, **members):
    """A saved entry as a hand-written file holds it: the listed subdomain's texts, token plain."""
    entry = {"name": listed["name"], "fqdn": listed["fqdn"], "token": listed["token"]}
    entry.update(members)
    return entry


class Dashboard(ProgramDriver):
    def __init__(self, args):
        super().__init__(XSession(), args.app, args.artifacts, args.docs_screenshots)
        self.args = args
        self.service = ServiceProbe(os.environ["ORVANTA_BASE_URL"])
        self.log = ServiceLog(args.service_log)
        self.appdata = os.path.join(os.environ["HOME"], "appdata")
        self.config = config_path(self.appdata)
        config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"],
                                                                        ".config")
        self.autostart = os.path.join(config_home, "autostart", "orvanta-sync.desktop")
        self.hanging_service = None
        # Learnt on the way.
        self.listed = []
        self.written = []
        self.addresses = {}
        self.calls_before = 0
        self.hand_made_autostart = b""
        self.hanging_started = None

    def cleanup(self):
        if self.hanging_service is not None:
            self.hanging_service.stop()

    # -- helpers -----------------------------------------------------------------------------

    def token_of(self, fqdn):
        return next(entry["token"] for entry in self.listed if entry["fqdn"] == fqdn)

    def shown_fqdns(self, tree=None):
        return [row.fqdn for row in self.dashboard_rows(tree or self.tree())]

    def wait_for_rows(self, expected, what):
        def rows():
            shown = self.shown_fqdns()
            return shown if shown == expected else None

        wait_for(f"the dashboard to show the rows {expected} ({what})", rows, UI_TIMEOUT,
                 explain=lambda: f"it shows {self.shown_fqdns()}")

    def status_text(self, fqdn):
        """The status line of `fqdn`'s row, read again now."""
        return self.dashboard_row(fqdn).status.name

    def follow_status(self, fqdn, label):
        """The current text of a status label found earlier, or of the row's label when that
        one is gone."""
        text = accessibility.live_name(label)
        if text is None:
            label = self.dashboard_row(fqdn).status
            text = label.name
        return text, label

    def watch_first_results(self, fqdns):
        """Follows the status lines of `fqdns` and the service's update replies until every row
        shows a result, then checks that each row changed soon after a reply and shows the local
        time at which it changed. Returns {fqdn: match of RESULT_LINE}."""
        tree = self.tree()
        labels = {fqdn: self.dashboard_row(fqdn, tree).status for fqdn in fqdns}
        seen = {}
        deadline = time.monotonic() + SERVICE_TIMEOUT
        while len(seen) < len(fqdns):
            self.log.poll()
            for fqdn in fqdns:
                if fqdn in seen:
                    continue
                text, labels[fqdn] = self.follow_status(fqdn, labels[fqdn])
                match = RESULT_LINE.match(text)
                if match:
                    seen[fqdn] = (match, time.monotonic(), time.time())
                elif text != PREPARING:
                    raise StepFailed(f"the row of {fqdn} shows {text!r}, expected "
                                     f"“{PREPARING}” until its result")
            if time.monotonic() > deadline:
                waiting = [fqdn for fqdn in fqdns if fqdn not in seen]
                raise StepFailed(f"gave up after {SERVICE_TIMEOUT} s waiting for the results "
                                 f"of {waiting}; the service answered "
                                 f"{self.log.update_count() - self.calls_before} update calls")
            self.alive()
            time.sleep(0.05)
        # A reply is logged just after it is sent, so its line can trail the row by a moment.
        def replies_logged():
            replies = self.log.updates()[self.calls_before:]
            return replies if len(replies) >= len(fqdns) else None

        replies = wait_for(f"{len(fqdns)} update replies in the service's log", replies_logged,
                           UI_TIMEOUT)
        rows_in_order = sorted(seen.items(), key=lambda item: item[1][1])
        for (fqdn, (match, row_seen, row_wall)), (reply_seen, _, before_wall) in zip(
                rows_in_order, replies):
            if row_seen - reply_seen > REPORT_DEADLINE:
                raise StepFailed(f"the row of {fqdn} showed {match.group(0)!r} "
                                 f"{row_seen - reply_seen:.1f} s after the service's reply, "
                                 f"more than {REPORT_DEADLINE} s")
            check_clock_between(match["clock"], before_wall, row_wall, match.group(0))
            print(f"[e2e]   {fqdn}: {match.group(0)!r}, "
                  f"{max(0.0, row_seen - reply_seen):.2f} s after the reply", flush=True)
        return {fqdn: value[0] for fqdn, value in seen.items()}

    def check_saved(self, expected):
        """The file holds exactly `expected` as [(fqdn, enabled or NO_MEMBER)], the names as
        written, and no token that can be read without the keyring."""
        content, entries = saved_entries(self.config)
        shown = [(entry.get("fqdn"), entry.get("enabled", NO_MEMBER)) for entry in entries]
        if shown != expected:
            raise StepFailed(f"the file holds (fqdn, enabled) {shown}, expected {expected}")
        for entry in entries:
            written = next(item for item in self.written if item["fqdn"] == entry["fqdn"])
            if entry.get("name") != written["name"]:
                raise StepFailed(f"the entry of {entry['fqdn']} is saved with the name "
                                 f"{entry.get('name')!r}, the file had {written['name']!r}")
            if not entry.get("token"):
                raise StepFailed(f"the entry of {entry['fqdn']} is saved without a token")
        for listed in self.listed:
            if holds_readable_token(content, listed["token"]):
                raise StepFailed(f"{self.config} holds the update token of {listed['fqdn']} in a "
                                 "form readable without the keyring")
        secrets = keyring_secrets.all_secrets()
        for fqdn, _ in expected:
            if self.token_of(fqdn).encode("utf-8") not in secrets:
                raise StepFailed(f"the keyring holds no item whose secret is the update token of "
                                 f"{fqdn}")
        return content

    def wait_for_file_change(self, before, what):
        def changed():
            try:
                with open(self.config, "rb") as file:
                    return file.read() != before
            except OSError:
                return False

        wait_for(f"the program to rewrite the configuration file ({what})", changed, UI_TIMEOUT)

    def startup_switch(self, tree=None):
        node = (tree or self.tree()).find("check box", STARTUP_SWITCH)
        if node is None:
            raise StepFailed(f"the dashboard has no switch “{STARTUP_SWITCH}”")
        return node

    def ask_to_remove(self, fqdn):
        """Presses the row's "✕" with the mouse and returns the question that opens."""
        self.click_node(self.dashboard_row(fqdn).remove, f"the “✕” of {fqdn}")
        window, dialog = self.wait_for_dialog(REMOVE_TITLE)
        question = REMOVE_QUESTION.format(fqdn=fqdn)
        if dialog.find("label", question) is None:
            texts = [node.name for node in dialog.find_all("label") if node.name]
            raise StepFailed(f"the dialog {REMOVE_TITLE!r} asks {texts}, expected {question!r}")
        buttons = sorted(node.name for node in dialog.find_all("push button"))
        if buttons != sorted([YES, NO]):
            raise StepFailed(f"the dialog offers the buttons {buttons}, expected “{YES}” and "
                             f"“{NO}”")
        return window

    def program_env(self, **extra):
        return {"APPDATA": self.appdata, **extra}

    def calls_open(self):
        return net_connections.established_to(self.program.pid, self.hanging_service.port)

    # -- first run: a saved list of three ---------------------------------------------------

    def step_environment_ready(self):
        wait_for("the tray host (trayer) to own the system tray", self.x.tray_host_ready,
                 UI_TIMEOUT)
        self.listed = self.service.account_subdomains(self.args.user, self.args.password)
        if len(self.listed) < 4:
            raise StepFailed(f"the service lists {len(self.listed)} subdomains, this scenario "
                             "needs four (run-e2e.sh --service-arg --subdomains=4)")
        if os.path.exists(self.autostart):
            raise StepFailed(f"{self.autostart} exists before the first start")
        first, paused, third = self.listed[:3]
        # The third has no "enabled" member: it counts as enabled, and stays without one.
        self.written = [entry_for_file(first, enabled=True),
                        entry_for_file(paused, enabled=False), entry_for_file(third)]
        write_config(self.config, {"subdomains": self.written})

    def step_start_opens_dashboard(self):
        self.calls_before = self.log.update_count()
        self.start_program(self.program_env())
        self.wait_for_window()
        tree = self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        replied = self.log.update_count() > self.calls_before
        rows = self.dashboard_rows(tree)
        expected = [entry["fqdn"] for entry in self.written]
        if [row.fqdn for row in rows] != expected:
            raise StepFailed(f"the dashboard shows the rows {[row.fqdn for row in rows]}, the "
                             f"file holds {expected}")
        switches = [row.switch.checked for row in rows]
        if switches != [True, False, True]:
            raise StepFailed(f"the rows' switches are {switches} (on = True), the file says "
                             "[True, False, True]")
        if rows[1].status.name != PAUSED:
            raise StepFailed(f"the paused row shows {rows[1].status.name!r}, expected "
                             f"“{PAUSED}”")
        for row in (rows[0], rows[2]):
            # Before any reply no result can exist.
            if not replied and row.status.name != PREPARING:
                raise StepFailed(f"before any reply the row of {row.fqdn} shows "
                                 f"{row.status.name!r}, expected “{PREPARING}”")
        if self.startup_switch(tree).checked:
            raise StepFailed(f"“{STARTUP_SWITCH}” is on without an autostart entry")
        self.save_shot("dashboard-start")

    def step_enabled_rows_show_results(self):
        enabled = [self.written[0]["fqdn"], self.written[2]["fqdn"]]
        results = self.watch_first_results(enabled)
        for fqdn, match in results.items():
            if match["text"] != UPDATED:
                raise StepFailed(f"the first call of {fqdn} shows {match.group(0)!r}, expected "
                                 f"“{UPDATED}” with the address and the time")
            self.addresses[fqdn] = match["address"]
            # A keyboard user reaches the row at its switch, which reads out its last results.
            described = self.dashboard_row(fqdn).switch.description
            expected = f"{HISTORY_HEADING}\n{match['clock']} — {UPDATED} — {match['address']}"
            if described != expected:
                raise StepFailed(f"the switch of {fqdn} is described as {described!r}, "
                                 f"expected {expected!r}")
        paused = self.status_text(self.written[1]["fqdn"])
        if paused != PAUSED:
            raise StepFailed(f"the paused row now shows {paused!r}, expected “{PAUSED}”")
        self.save_shot("dashboard-results")

    def step_paused_entry_never_calls(self):
        quiet_until = self.log.updates()[-1][0] + PAUSED_QUIET
        while time.monotonic() < quiet_until:
            calls = self.log.update_count() - self.calls_before
            if calls > 2:
                raise StepFailed(f"the service answered {calls} update calls for two enabled "
                                 "entries and a paused one")
            self.alive()
            time.sleep(0.2)
        # The service records a token's address at its first call: an answer of "good" means
        # the program never called with that token.
        paused = self.written[1]
        answer = self.service.update_answer(paused["token"])
        if not answer.startswith("good "):
            raise StepFailed(f"the service answers {answer!r} for the paused entry's token: the "
                             "program called it")
        for fqdn, address in self.addresses.items():
            answer = self.service.update_answer(self.token_of(fqdn))
            if answer != f"nochg {address}":
                raise StepFailed(f"the row of {fqdn} shows the address {address}, the service "
                                 f"answers {answer!r} for its token")

    def step_pause_by_click(self):
        fqdn = self.written[0]["fqdn"]
        original = read_config(self.config)[0]
        self.click_node(self.dashboard_row(fqdn).switch, f"the switch of {fqdn}")

        def paused():
            row = self.dashboard_row(fqdn)
            return row if not row.switch.checked and row.status.name == PAUSED else None

        wait_for(f"the row of {fqdn} to show “{PAUSED}” with its switch off", paused,
                 UI_TIMEOUT, explain=lambda: f"it shows {self.status_text(fqdn)!r}")
        self.wait_for_file_change(original, f"{fqdn} paused")
        self.check_saved([(fqdn, False), (self.written[1]["fqdn"], False),
                          (self.written[2]["fqdn"], NO_MEMBER)])
        self.save_shot("paused")

    def step_resume_by_click(self):
        fqdn = self.written[0]["fqdn"]
        calls_before = self.log.update_count()
        saved = read_config(self.config)[0]
        label = self.dashboard_row(fqdn).status
        clicked_wall = time.time()
        self.click_node(self.dashboard_row(fqdn).switch, f"the switch of {fqdn}")

        def preparing():
            nonlocal label
            text, label = self.follow_status(fqdn, label)
            if RESULT_LINE.match(text):
                raise StepFailed(f"the resumed row went to {text!r} without showing "
                                 f"“{PREPARING}” first")
            return text == PREPARING

        wait_for(f"the resumed row of {fqdn} to show “{PREPARING}”", preparing, UI_TIMEOUT,
                 interval=0.03, explain=lambda: f"it shows {self.status_text(fqdn)!r}")
        if not self.dashboard_row(fqdn).switch.checked:
            raise StepFailed(f"the switch of {fqdn} is off after the click that resumes it")
        self.save_shot("resumed")

        def result():
            nonlocal label
            text, label = self.follow_status(fqdn, label)
            match = RESULT_LINE.match(text)
            return (match, time.time()) if match else None

        match, seen_wall = wait_for(f"a new result in the row of {fqdn}", result,
                                    SERVICE_TIMEOUT, explain=lambda: self.status_text(fqdn))
        if match["text"] != UNCHANGED or match["address"] != self.addresses[fqdn]:
            raise StepFailed(f"the resumed row shows {match.group(0)!r}, expected "
                             f"“{UNCHANGED}” with {self.addresses[fqdn]} (the service already "
                             "holds that address)")
        check_clock_between(match["clock"], clicked_wall, seen_wall, match.group(0))
        if self.log.update_count() <= calls_before:
            raise StepFailed("the row shows a new result, but the service saw no new update call")
        self.wait_for_file_change(saved, f"{fqdn} resumed")
        self.check_saved([(fqdn, True), (self.written[1]["fqdn"], False),
                          (self.written[2]["fqdn"], NO_MEMBER)])

    def step_startup_switch(self):
        if os.path.exists(self.autostart):
            raise StepFailed(f"{self.autostart} exists before the switch was turned on")
        self.click_node(self.startup_switch(), f"“{STARTUP_SWITCH}”")
        wait_for(f"{self.autostart} to be written", lambda: os.path.exists(self.autostart),
                 UI_TIMEOUT)
        wait_for(f"“{STARTUP_SWITCH}” to show on", lambda: self.startup_switch().checked,
                 UI_TIMEOUT)
        with open(self.autostart, encoding="utf-8", errors="replace") as entry:
            exec_lines = [line.rstrip("\n") for line in entry if line.startswith("Exec=")]
        expected = f'Exec="{os.path.realpath(self.args.app)}"'
        if exec_lines != [expected]:
            raise StepFailed(f"the autostart entry's Exec lines are {exec_lines}, expected "
                             f"[{expected!r}]")
        self.save_shot("startup-on")
        self.click_node(self.startup_switch(), f"“{STARTUP_SWITCH}”")
        wait_for(f"{self.autostart} to be deleted", lambda: not os.path.exists(self.autostart),
                 UI_TIMEOUT)
        wait_for(f"“{STARTUP_SWITCH}” to show off", lambda: not self.startup_switch().checked,
                 UI_TIMEOUT)

    def step_remove_answered_no(self):
        fqdn = self.written[2]["fqdn"]
        rows = self.shown_fqdns()
        status = self.status_text(fqdn)
        content = read_config(self.config)[0]
        window = self.ask_to_remove(fqdn)
        self.save_shot("remove-question")
        self.answer_dialog(window, REMOVE_TITLE, NO)
        if self.shown_fqdns() != rows:
            raise StepFailed(f"after “{NO}” the dashboard shows {self.shown_fqdns()}, before it "
                             f"showed {rows}")
        if self.status_text(fqdn) != status:
            raise StepFailed(f"after “{NO}” the row of {fqdn} shows {self.status_text(fqdn)!r}, "
                             f"before it showed {status!r}")
        if read_config(self.config)[0] != content:
            raise StepFailed(f"after “{NO}” the configuration file changed")

    def step_remove_answered_yes(self):
        fqdn = self.written[2]["fqdn"]
        content = read_config(self.config)[0]
        window = self.ask_to_remove(fqdn)
        self.answer_dialog(window, REMOVE_TITLE, YES)
        remaining = [entry["fqdn"] for entry in self.written[:2]]
        self.wait_for_rows(remaining, f"{fqdn} removed")
        self.wait_for_file_change(content, f"{fqdn} removed")
        self.check_saved([(remaining[0], True), (remaining[1], False)])
        self.save_shot("removed-one")

    def step_first_run_quits_from_tray(self):
        self.close_window()
        self.wait_hidden()
        self.wait_single_tray_icon()
        self.quit_from_tray()

    # -- second run: the older single-subdomain form ----------------------------------------

    def step_older_form_start(self):
        older = self.listed[3]
        self.written = [entry_for_file(older)]
        write_config(self.config, self.written[0])
        os.makedirs(os.path.dirname(self.autostart), exist_ok=True)
        # Made by hand, pointing somewhere else: only its existence counts.
        self.hand_made_autostart = ("[Desktop Entry]\nType=Application\nName=Orvanta sync\n"
                                    "Exec=\"/opt/elsewhere/orvanta-sync\"\n").encode()
        with open(self.autostart, "wb") as entry:
            entry.write(self.hand_made_autostart)
        self.calls_before = self.log.update_count()
        self.start_program(self.program_env())
        self.wait_for_window()
        tree = self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        rows = self.dashboard_rows(tree)
        if [row.fqdn for row in rows] != [older["fqdn"]]:
            raise StepFailed(f"the dashboard shows the rows {[row.fqdn for row in rows]}, the "
                             f"file in the older form names {older['fqdn']}")
        if not rows[0].switch.checked:
            raise StepFailed("the row of the older form's subdomain is paused; it counts as "
                             "enabled")
        if not self.startup_switch(tree).checked:
            raise StepFailed(f"“{STARTUP_SWITCH}” is off although {self.autostart} exists")
        match = self.watch_first_results([older["fqdn"]])[older["fqdn"]]
        answer = self.service.update_answer(older["token"])
        if match["text"] != UPDATED or answer != f"nochg {match['address']}":
            raise StepFailed(f"the row shows {match.group(0)!r}, the service answers {answer!r} "
                             "for the older form's token")
        with open(self.autostart, "rb") as entry:
            if entry.read() != self.hand_made_autostart:
                raise StepFailed("starting the program rewrote the autostart entry")
        self.save_shot("older-form")

    def step_remove_last_row(self):
        fqdn = self.written[0]["fqdn"]
        content = read_config(self.config)[0]
        window = self.ask_to_remove(fqdn)
        self.answer_dialog(window, REMOVE_TITLE, YES)

        def empty():
            tree = self.tree()
            return tree if not self.dashboard_rows(tree) and tree.find("label", EMPTY_LIST) \
                else None

        wait_for(f"the empty-list text “{EMPTY_LIST}”", empty, UI_TIMEOUT,
                 explain=lambda: f"rows {self.shown_fqdns()}")
        self.wait_for_file_change(content, "the last row removed")
        content, document = read_config(self.config)
        if document != {"subdomains": []} or b'"subdomains": []' not in content:
            raise StepFailed(f"after removing the last row the file holds {content!r}, expected "
                             "the object with “\"subdomains\": []”")
        self.save_shot("empty-list")

    def step_close_with_empty_list_quits(self):
        self.close_window()
        code = self.wait_for_exit("the close request with an empty list", UI_TIMEOUT)
        self.check_no_sanitizer_report()
        if code != 0:
            raise StepFailed(f"closing the window ended the program with exit code {code}, "
                             "expected 0")

    # -- third run: quitting with calls in flight -------------------------------------------

    def step_calls_hang_at_the_service(self):
        self.hanging_service = DevServiceProcess(
            self.args.service, ["--user", self.args.user, "--password", self.args.password,
                                "--hang-update"],
            self.artefact("service-hanging.log"), START_TIMEOUT)
        probe = ServiceProbe(self.hanging_service.base_url)
        listed = probe.account_subdomains(self.args.user, self.args.password)
        version = probe.published_version()
        if len(listed) < 3:
            raise StepFailed(f"the hanging service lists {len(listed)} subdomains, expected 3")
        self.written = [entry_for_file(listed[0], enabled=True),
                        entry_for_file(listed[1], enabled=True),
                        entry_for_file(listed[2], enabled=False)]
        write_config(self.config, {"subdomains": self.written})
        self.hanging_started = time.monotonic()
        self.start_program(self.program_env(ORVANTA_BASE_URL=self.hanging_service.base_url))
        self.wait_for_window()
        self.wait_for_view("dashboard", START_TIMEOUT, forbidden=("login", "picker"))
        notice = NOTICE.format(version=version)
        # Once the notice shows, the version call is over: every connection left to the service
        # is an update call.
        wait_for(f"the notice {notice!r}", lambda: self.tree().find("label", notice),
                 SERVICE_TIMEOUT)
        wait_for("the two enabled entries' update calls to be open at the service",
                 lambda: self.calls_open() == 2, UI_TIMEOUT,
                 explain=lambda: f"{self.calls_open()} connections to the service are open")
        hanging_log = ServiceLog(self.artefact("service-hanging.log"))
        if hanging_log.update_count():
            raise StepFailed("the hanging service answered an update call")
        for row in self.dashboard_rows(self.tree()):
            expected = PAUSED if row.fqdn == self.written[2]["fqdn"] else PREPARING
            if row.status.name != expected:
                raise StepFailed(f"with the calls unanswered the row of {row.fqdn} shows "
                                 f"{row.status.name!r}, expected “{expected}”")
        self.save_shot("calls-in-flight", defer=True)

    def step_close_hides_with_calls_pending(self):
        self.close_window()
        self.wait_hidden()
        self.wait_single_tray_icon()
        open_calls = self.calls_open()
        if open_calls != 2:
            raise StepFailed(f"after hiding, {open_calls} update calls are open, expected 2")
        self.save_shot("tray-calls-in-flight", whole_screen=True, defer=True)

    def step_quit_with_calls_in_flight(self):
        open_calls = self.calls_open()
        elapsed = time.monotonic() - self.hanging_started
        if open_calls != 2:
            raise StepFailed(f"{open_calls} update calls are still open {elapsed:.0f} s after the "
                             f"start, expected 2 (the program gives up on a call after "
                             f"{CALL_IDLE_TIMEOUT} s without reply data)")
        print(f"[e2e]   {open_calls} update calls open {elapsed:.1f} s after the start",
              flush=True)
        self.quit_from_tray()

    STEPS = [
        ("the tray host, the service and the saved list of three are ready",
         step_environment_ready),
        ("a start with the saved list opens the dashboard with its three rows",
         step_start_opens_dashboard),
        ("each enabled row shows its call's result and time soon after the reply",
         step_enabled_rows_show_results),
        ("the paused entry never calls the service", step_paused_entry_never_calls),
        ("a click on a row's switch pauses it and saves the list with every token protected",
         step_pause_by_click),
        ("a second click resumes it: “Preparando…”, then a new result",
         step_resume_by_click),
        ("the start-at-login switch writes and removes the autostart entry",
         step_startup_switch),
        ("answering “No” to “✕” changes nothing", step_remove_answered_no),
        ("answering “Sí” to “✕” removes the row and saves the rest", step_remove_answered_yes),
        ("the first run hides to the tray and quits from there",
         step_first_run_quits_from_tray),
        ("a file in the older form and a hand-made autostart entry give one synced row and "
         "the switch on", step_older_form_start),
        ("removing the last row saves an empty list", step_remove_last_row),
        ("closing the window with an empty list ends the program with exit code 0",
         step_close_with_empty_list_quits),
        ("against a service that never answers, the update calls stay open",
         step_calls_hang_at_the_service),
        ("closing hides the window to the tray while the calls are pending",
         step_close_hides_with_calls_pending),
        ("“Salir” ends the process at once and cleanly with the calls in flight",
         step_quit_with_calls_in_flight),
    ]


if __name__ == "__main__":
    sys.exit(run_scenario(Dashboard, __doc__))
