"""Start-up, memory, idle CPU, result latency and UI stalls of orvanta-sync, measured from outside.

Run through bench/run, which builds what is needed and starts this inside a private D-Bus session.
Everything the benchmark starts (Xvfb, the accessibility bus, the development service, the
programs) gets a private HOME/APPDATA/XDG tree and is stopped by its PID at the end; all network
traffic stays on 127.0.0.1. Absolute times on a shared machine are noisy: the figures that count
are medians and the ratios taken within one run.
"""

import argparse
import json
import os
import platform
import queue
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import network_return
import proc_stats
from x11_probe import XProbe

WINDOW_SIZE = (440, 520)
UPDATE_TIMEOUT_S = 15.0  # the program's idle limit on an update call
DRAIN_INTERVAL_S = 1.0  # the dashboard applies queued results this often
RESULT_TEXT = re.compile(r" — \d\d:\d\d:\d\d$")
PREPARING = "Preparando…"

# The program's own cost: start-up and memory are compared with the bare window that loads the
# program's libraries (their cost is not the program's to cut on Linux), 200 rows with 20.
GOALS = {
    "login_ratio": 1.15,
    "launch_ratio": 1.3,
    "rows_200_ratio": 1.6,
    "rss_ratio": 1.15,
    "rss_per_row_kib": 48.0,
    "idle_cpu_percent": 0.1,
    "results_200_s": 1.5,
    "stall_ms": 50.0,
}


# The program's launch kinds; with --compare each also runs with the other build.
PROGRAM_KINDS = (("login", 0), ("dashboard-20", 20), ("dashboard-200", 200))
COMPARED = " (compared build)"


def log(message):
    print(message, file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# ---------------------------------------------------------------------------------------------
# Processes the benchmark starts, all stopped by PID


class Processes:
    def __init__(self):
        self._started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self._started.append(process)
        return process

    def stop(self, process, grace=5.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self._started:
            self._started.remove(process)

    def stop_all(self):
        for process in reversed(list(self._started)):
            self.stop(process)


class Sandbox:
    """A private HOME and XDG tree for the whole run; a fresh APPDATA for every launch."""

    def __init__(self, keep=False):
        self.root = tempfile.mkdtemp(prefix="orvanta-bench-")
        self.keep = keep
        self.home = self._dir("home")
        self.config = self._dir("home/.config")
        self.cache = self._dir("home/.cache")
        self.data = self._dir("home/.local/share")
        self.runtime = self._dir("runtime")
        os.chmod(self.runtime, 0o700)
        self._launches = 0

    def _dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def new_appdata(self, subdomains):
        """An APPDATA directory whose saved list holds `subdomains` entries (0: no file)."""
        self._launches += 1
        appdata = self._dir(f"appdata/{self._launches}")
        if subdomains:
            entries = [
                {
                    "name": f"equipo-{i}",
                    "fqdn": f"equipo-{i}.bench.orvanta.test",
                    "token": f"bench-{self._launches}-{i}-{random.getrandbits(48):012x}",
                    "enabled": True,
                }
                for i in range(subdomains)
            ]
            os.makedirs(os.path.join(appdata, "orvanta"))
            with open(os.path.join(appdata, "orvanta", "config.json"), "w") as config:
                json.dump({"subdomains": entries}, config, ensure_ascii=False, indent=2)
        return appdata

    def remove(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def free_display_number(first=140, last=240):
    for number in range(first, last):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(
            f"/tmp/.X11-unix/X{number}"
        ):
            return number
    raise RuntimeError("no free X display number")


def start_xvfb(processes):
    for _attempt in range(5):
        number = free_display_number()
        ready_read, ready_write = os.pipe()
        xvfb = processes.start(
            ["Xvfb", f":{number}", "-displayfd", str(ready_write), "-screen", "0",
             "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(ready_write,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(ready_write)
        answer = os.read(ready_read, 64)  # written once the server accepts clients
        os.close(ready_read)
        if answer.strip():
            return xvfb, f":{answer.decode().strip()}"
        processes.stop(xvfb)  # another server took the number first
    raise RuntimeError("Xvfb did not start")


class DevService:
    def __init__(self, processes, binary, args, log_path):
        self._processes = processes
        self._log_path = log_path
        self._log = open(log_path, "w")
        self.process = processes.start(
            [binary, "--accept-any-token", *args],
            stdout=subprocess.PIPE,
            stderr=self._log,
            text=True,
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("ORVANTA_BASE_URL="):
            raise RuntimeError(f"the development service did not start: {line!r}")
        self.base_url = line.split("=", 1)[1]

    def answered_updates(self):
        """How many update calls the service has answered so far (from its request log)."""
        with open(self._log_path) as lines:
            return sum(1 for line in lines if line.startswith("GET /api/update "))

    def stop(self):
        self._processes.stop(self.process)
        self._log.close()


class A11yNames:
    """The accessible-name changes printed by a11y_names.py, collected on a reader thread."""

    def __init__(self, processes, env):
        here = os.path.dirname(os.path.abspath(__file__))
        self._processes = processes
        self.process = processes.start(
            [sys.executable, os.path.join(here, "a11y_names.py")],
            stdout=subprocess.PIPE,
            env=env,
            text=True,
        )
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the accessibility listener did not start")
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            parts = line.rstrip("\n").split("\t", 3)
            if len(parts) == 4:
                self._lines.put((float(parts[0]), parts[1], parts[2], parts[3]))

    def take(self):
        taken = []
        while True:
            try:
                taken.append(self._lines.get_nowait())
            except queue.Empty:
                return taken

    def stop(self):
        self._processes.stop(self.process)


# ---------------------------------------------------------------------------------------------
# One launch


class Launch:
    def __init__(self, bench, kind, subdomains=0, base_url="", a11y=False, time_report=None):
        self.kind = kind
        env = bench.program_env(bench.sandbox.new_appdata(subdomains), base_url, a11y)
        if kind.startswith("bare+libraries"):
            command = [bench.args.bare_libraries] + (["--text"] if kind.endswith("+text") else [])
        elif kind.startswith("bare"):
            command = [bench.args.bare] + (["--text"] if kind == "bare+text" else [])
        elif kind.endswith(COMPARED):
            command = [bench.args.compare]
        else:
            command = [bench.args.program]
        if time_report:
            command = ["/usr/bin/time", "-v", "-o", time_report] + command
        bench.probe.forget_windows()
        self.started_at = time.monotonic()
        self.process = bench.processes.start(
            command, env=env, stdout=subprocess.DEVNULL, stderr=bench.program_log
        )
        self.pid = proc_stats.child_of(self.process.pid) if time_report else self.process.pid
        self._bench = bench
        self.paint = None

    def alive(self):
        return self.process.poll() is None

    def wait_for_paint(self, timeout=15.0):
        self.paint = self._bench.probe.wait_for_paint(
            WINDOW_SIZE, self.started_at + timeout, self.pid, self.alive
        )
        if self.paint is None:
            raise RuntimeError(f"{self.kind}: no window painted (exit status {self.process.poll()})")
        return self.paint

    def since_start(self, moment):
        return moment - self.started_at

    def stop(self):
        if self.pid and self.pid != self.process.pid and self.alive():
            # /usr/bin/time reports once its child, the program, has ended.
            try:
                os.kill(self.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
        self._bench.processes.stop(self.process)


# ---------------------------------------------------------------------------------------------
# The benchmark


class Bench:
    def __init__(self, args):
        self.args = args
        self.processes = Processes()
        self.sandbox = Sandbox(keep=args.keep)
        self.results = {}
        self.probe = None
        self.display = None
        self.program_log = open(os.path.join(self.sandbox.root, "programs.log"), "w")

    # -- environment ------------------------------------------------------------------------------

    def base_env(self):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": self.sandbox.home,
            "XDG_CONFIG_HOME": self.sandbox.config,
            "XDG_CACHE_HOME": self.sandbox.cache,
            "XDG_DATA_HOME": self.sandbox.data,
            "XDG_RUNTIME_DIR": self.sandbox.runtime,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            # The accessibility bus launcher reads GSettings; keep it from starting dconf.
            "GSETTINGS_BACKEND": "memory",
        }
        return env

    def program_env(self, appdata, base_url, a11y):
        # The bare window gets exactly the same environment as the program.
        env = self.base_env()
        env.update({"APPDATA": appdata, "QT_QPA_PLATFORM": "xcb"})
        if base_url:
            env["ORVANTA_BASE_URL"] = base_url
        if a11y:
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return env

    def service(self, name, *args):
        path = os.path.join(self.sandbox.root, f"service-{name}.log")
        return DevService(self.processes, self.args.service, list(args), path)

    # -- run ----------------------------------------------------------------------------------

    def start_session(self):
        """The private display and the accessibility bus that every measurement runs with."""
        _xvfb, self.display = start_xvfb(self.processes)
        self.probe = XProbe(self.display)
        # A desktop session runs the accessibility bus whether or not anyone uses it; Qt asks it
        # at start whether accessibility is on (it is not, unless a launch turns it on). Started
        # here, it is not left to D-Bus activation outside the benchmark's control.
        self.processes.start(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=self.base_env(),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        time.sleep(0.5)

    def close(self):
        if self.probe is not None:
            self.probe.close()
            self.probe = None
        self.processes.stop_all()
        self.program_log.close()
        self.sandbox.remove()

    def run(self):
        try:
            self.start_session()
            self._describe_machine()
            phases = self.args.phases
            self.results["repetitions"] = {"launch": self.args.reps, "idle": self.args.idle_reps,
                                           "rows_200": self.args.reps_200,
                                           "stall": self.args.stall_reps}
            if "launch" in phases:
                self.phase_launch()
            if "idle" in phases:
                self.phase_idle()
            if "results" in phases:
                self.phase_results()
            if "stall" in phases:
                self.phase_stall()
            if "network" in phases:
                network_return.phase(self)
            self.results["load_after"] = os.getloadavg()
        finally:
            if self.args.json:
                with open(self.args.json, "w") as out:
                    json.dump(self.results, out, indent=2, ensure_ascii=False)
            self.close()
        self.print_table()

    def _describe_machine(self):
        model = ""
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        qt = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", "libqt6widgets6"],
            capture_output=True, text=True,
        ).stdout
        self.results["machine"] = {
            "cores": os.cpu_count(),
            "cpu": model,
            "kernel": platform.release(),
            "qt": qt,
            "load_before": os.getloadavg(),
        }
        log(f"{os.cpu_count()} cores, {model}; Qt {qt}; load {os.getloadavg()}")

    # -- launch → first paint, and RSS once the first results are shown --------------------------

    def phase_launch(self):
        service = self.service("launch")
        # The goals compare the login view and the dashboard with the bare window that loads the
        # program's libraries, and 200 rows with 20; the bare window and the one with a label
        # show what Qt itself and the first text cost.
        kinds = [("bare", 0), ("dashboard-20", 20), ("bare+libraries", 0), ("login", 0),
                 ("bare+text", 0), ("dashboard-200", 200), ("bare+libraries+text", 0)]
        if self.args.compare:
            # Another build, launched in the same rounds: a before and after of the same minutes.
            kinds += [(kind + COMPARED, count) for kind, count in PROGRAM_KINDS]
        samples = {kind: [] for kind, _ in kinds}
        try:
            for kind, count in kinds:  # warm the page cache and the font caches
                self._launch_once(kind, count, service)
            for rep in range(self.args.reps):
                shift = rep % len(kinds)
                order = kinds[shift:] + kinds[:shift]  # no kind always goes first
                last = rep == self.args.reps - 1
                for kind, count in order:
                    samples[kind].append(self._launch_once(kind, count, service, last))
                log(f"launch rep {rep + 1}/{self.args.reps}: " + ", ".join(
                    f"{k} {samples[k][-1]['paint_ms']:.0f} ms" for k, _ in kinds))
        finally:
            service.stop()
        self.results["launch"] = samples

    def _launch_once(self, kind, count, service, with_mappings=False):
        answered_before = service.answered_updates()
        launch = Launch(self, kind, count, service.base_url)
        try:
            paint = launch.wait_for_paint()
            if self.args.first_frame_only:
                self.probe.pump(0.3)
                return self._launch_figures(launch, paint, None, None, None)
            # Memory "after the first results": the service has answered every call and the
            # dashboard has had two drains since, at its 1 s interval.
            settle_until = launch.started_at + self.args.memory_at
            all_answered_at = None
            while time.monotonic() < settle_until or (count and all_answered_at is None):
                if count and all_answered_at is None:
                    if service.answered_updates() - answered_before >= count:
                        all_answered_at = time.monotonic()
                        settle_until = max(settle_until, all_answered_at + 2 * DRAIN_INTERVAL_S)
                if time.monotonic() > launch.started_at + 30:
                    raise RuntimeError(f"{kind}: the update calls were not all answered")
                self.probe.pump(0.05)
            rss = proc_stats.memory(launch.pid)
            mappings = proc_stats.rss_by_mapping(launch.pid) if with_mappings else None
        finally:
            launch.stop()
        return self._launch_figures(launch, paint, rss, mappings, all_answered_at)

    @staticmethod
    def _launch_figures(launch, paint, rss, mappings, all_answered_at):
        return {
            "rss_by_mapping_kb": mappings,
            "paint_ms": 1000 * launch.since_start(paint.painted_at),
            "first_damage_ms": 1000 * launch.since_start(paint.first_damage_at),
            "map_ms": 1000 * launch.since_start(paint.mapped_at),
            "rss_kb": rss,
            "all_answered_ms": all_answered_at and 1000 * launch.since_start(all_answered_at),
        }

    # -- idle CPU over 60 s -------------------------------------------------------------------------

    def phase_idle(self):
        service = self.service("idle")
        samples = {"bare": [], "dashboard-20": []}
        try:
            for rep in range(self.args.idle_reps):
                reports = {k: os.path.join(self.sandbox.root, f"time-{k}-{rep}.txt") for k in samples}
                bare = Launch(self, "bare", time_report=reports["bare"])
                bare.wait_for_paint()
                program = Launch(self, "dashboard-20", 20, service.base_url,
                                 time_report=reports["dashboard-20"])
                launches = {"bare": bare, "dashboard-20": program}
                try:
                    self._wait_all_answered(service, 20 * (rep + 1), program)
                    settle = program.started_at + self.args.memory_at + 2.0
                    while time.monotonic() < settle:
                        self.probe.pump(0.05)
                    self.probe.forget_windows()
                    before = {k: proc_stats.cpu(l.pid) for k, l in launches.items()}
                    rss_before = {k: proc_stats.memory(l.pid) for k, l in launches.items()}
                    end = time.monotonic() + self.args.idle_seconds
                    while time.monotonic() < end:
                        self.probe.pump(min(1.0, end - time.monotonic()))
                    after = {k: proc_stats.cpu(l.pid) for k, l in launches.items()}
                    rss_after = {k: proc_stats.memory(l.pid) for k, l in launches.items()}
                finally:
                    bare.stop()
                    program.stop()
                for kind in samples:
                    share = proc_stats.cpu_share(before[kind], after[kind])
                    samples[kind].append({
                        **share,
                        "rss_before_kb": rss_before[kind],
                        "rss_after_kb": rss_after[kind],
                        "time_v": proc_stats.parse_time_v(reports[kind]),
                    })
                log(f"idle rep {rep + 1}/{self.args.idle_reps}: " + ", ".join(
                    f"{k} {100 * samples[k][-1]['share']:.4f} % core" for k in samples))
        finally:
            service.stop()
        self.results["idle"] = samples

    def _wait_all_answered(self, service, total, launch, timeout=30.0):
        launch.wait_for_paint()
        deadline = launch.started_at + timeout
        while service.answered_updates() < total:
            if time.monotonic() > deadline:
                raise RuntimeError("the update calls were not all answered")
            self.probe.pump(0.05)

    # -- 200 subdomains, service answering after 200 ms -------------------------------------------

    def phase_results(self):
        service = self.service("results", "--delay-ms", "200")
        names = A11yNames(self.processes, self.base_env())
        samples = []
        try:
            for rep in range(self.args.reps_200):
                samples.append(self._results_once(service, names))
                log(f"results rep {rep + 1}/{self.args.reps_200}: all 200 after "
                    f"{samples[-1]['all_results_ms']:.0f} ms")
        finally:
            names.stop()
            service.stop()
        self.results["results_200"] = samples

    def _results_once(self, service, names, count=200):
        names.take()
        launch = Launch(self, "dashboard-200", count, service.base_url, a11y=True)
        shown = {}  # object path -> (time, text) of a status label's first result
        preparing = set()
        try:
            paint = launch.wait_for_paint()
            deadline = launch.started_at + 30
            while len(shown) < count and time.monotonic() < deadline and launch.alive():
                self.probe.pump(0.005)
                for at, _sender, path, text in names.take():
                    if at < launch.started_at:
                        continue
                    if text == PREPARING:
                        preparing.add(path)
                    elif RESULT_TEXT.search(text) and path not in shown:
                        shown[path] = (at, text)
        finally:
            launch.stop()
        if len(shown) < count:
            raise RuntimeError(f"only {len(shown)} of {count} rows showed a result")
        times = sorted(at for at, _ in shown.values())
        texts = {}
        for _, text in shown.values():
            key = RESULT_TEXT.sub("", text).split(" — ")[0]
            texts[key] = texts.get(key, 0) + 1
        return {
            "all_results_ms": 1000 * launch.since_start(times[-1]),
            "first_result_ms": 1000 * launch.since_start(times[0]),
            "paint_ms": 1000 * launch.since_start(paint.painted_at),
            "result_kinds": texts,
        }

    # -- UI stalls while 200 calls hang until their timeout ---------------------------------------

    def phase_stall(self):
        samples = []
        for rep in range(self.args.stall_reps):
            samples.append(self._stall_once(rep, a11y=False))
            log(f"stall rep {rep + 1}/{self.args.stall_reps}: longest "
                f"{samples[-1]['program']['max_ms']:.1f} ms "
                f"(bare window {samples[-1]['bare']['max_ms']:.1f} ms)")
        self.results["stall_200"] = samples
        # One more run with the accessibility bridge on: it shows that the 200 rows really
        # turned to their failure texts within the pinged span, and what the bridge adds.
        self.results["stall_200_a11y"] = self._stall_once(self.args.stall_reps, a11y=True)
        log(f"stall with accessibility: longest "
            f"{self.results['stall_200_a11y']['program']['max_ms']:.1f} ms")

    def _stall_once(self, rep, a11y, count=200):
        # A fresh service each time: every hung call holds one of its workers until it stops.
        service = self.service(f"stall-{rep}", "--hang-update")
        names = A11yNames(self.processes, self.base_env()) if a11y else None
        bare = program = None
        try:
            bare = Launch(self, "bare")
            bare_paint = bare.wait_for_paint()
            program = Launch(self, "dashboard-200", count, service.base_url, a11y=a11y)
            paint = program.wait_for_paint()
            # Ping from the first frame until the timeouts have fired and their results have
            # been applied: the calls start right after the dashboard is built and fail
            # UPDATE_TIMEOUT_S later; the next drain comes within DRAIN_INTERVAL_S.
            until = program.started_at + UPDATE_TIMEOUT_S + 2 * DRAIN_INTERVAL_S + 1.5
            logs = self.probe.ping_windows(
                [bare_paint.window_id, paint.window_id],
                until - time.monotonic(),
                self.args.ping_interval,
            )
            shown = {}
            if names:
                for at, _sender, path, text in names.take():
                    if at >= program.started_at and RESULT_TEXT.search(text):
                        shown.setdefault(path, (at, text))
        finally:
            for launch in (program, bare):
                if launch:
                    launch.stop()
            if names:
                names.stop()
            service.stop()
        sample = {
            "program": self._stall_figures(logs[paint.window_id], program),
            "bare": self._stall_figures(logs[bare_paint.window_id], program),
            "paint_ms": 1000 * program.since_start(paint.painted_at),
        }
        if names:
            times = sorted(at for at, _ in shown.values())
            sample["rows_with_result"] = len(shown)
            if times:
                sample["first_result_ms"] = 1000 * program.since_start(times[0])
                sample["all_results_ms"] = 1000 * program.since_start(times[-1])
                sample["example_result"] = next(iter(shown.values()))[1]
        return sample

    @staticmethod
    def _stall_figures(ping_log, program):
        delays = [d for d in ping_log.delays if d is not None]
        lost = sum(1 for d in ping_log.delays if d is None)
        if not delays:
            return {"max_ms": None, "lost": lost}
        worst = max(range(len(ping_log.delays)), key=lambda i: ping_log.delays[i] or 0)
        ordered = sorted(delays)
        return {
            "max_ms": 1000 * ordered[-1],
            "max_at_ms": 1000 * program.since_start(ping_log.sent[worst]),
            "p99_ms": 1000 * ordered[int(0.99 * (len(ordered) - 1))],
            "median_ms": 1000 * statistics.median(ordered),
            "over_16ms": sum(1 for d in delays if d > 0.016),
            "pings": len(ping_log.delays),
            "lost": lost,
        }

    # -- report -------------------------------------------------------------------------------

    def print_table(self):
        print_table(self.results, self.args)


def print_table(r, args):
    """The table of one run's results (`r`, as written to the JSON file)."""
    rows = []

    def row(what, measured, goal, met):
        verdict = "" if met is None else ("met" if met else "MISSED")
        rows.append((what, measured, goal, verdict))

    if "launch" in r:
        launch = r["launch"]
        paint = {k: median([s["paint_ms"] for s in v]) for k, v in launch.items()}
        rss = {k: median([s["rss_kb"]["VmRSS"] for s in v]) for k, v in launch.items()
               if all(s["rss_kb"] for s in v)}  # none with --first-frame-only
        base = "bare+libraries"
        row("launch → first frame, bare window", f"{paint['bare']:.1f} ms", "", None)
        row("launch → first frame, bare window + the program's libraries",
            f"{paint[base]:.1f} ms = {paint[base] / paint['bare']:.2f}× bare", "", None)
        row("launch → first frame, bare window with one label",
            f"{paint['bare+text']:.1f} ms = {paint['bare+text'] / paint['bare']:.2f}× bare",
            "", None)
        labelled = "bare+libraries+text"
        if labelled in paint:  # runs before this kind existed lack it
            row("launch → first frame, bare window + the program's libraries + one label",
                f"{paint[labelled]:.1f} ms = {paint[labelled] / paint[base]:.2f}× bare + libraries",
                "", None)
        for suffix in ("", COMPARED):
            if "login" + suffix not in paint:
                continue
            for kind, what, goal in (("login", "login view (nothing saved)", "login_ratio"),
                                     ("dashboard-20", "dashboard (20 saved)", "launch_ratio")):
                kind += suffix
                ratios = [a["paint_ms"] / b["paint_ms"]
                          for a, b in zip(launch[kind], launch[base])]
                ratio = paint[kind] / paint[base]
                beside = (f", {paint[kind] / paint[labelled]:.2f}× with one label"
                          if labelled in paint else "")
                row(f"launch → first frame, {what}{suffix}",
                    f"{paint[kind]:.1f} ms = {ratio:.2f}× bare + libraries{beside} "
                    f"(per-launch {min(ratios):.2f}–{max(ratios):.2f})",
                    f"≤ {GOALS[goal]}×", ratio <= GOALS[goal])
            ratio = paint["dashboard-200" + suffix] / paint["dashboard-20" + suffix]
            row(f"launch → first frame, dashboard (200 saved){suffix}",
                f"{paint['dashboard-200' + suffix]:.1f} ms = {ratio:.2f}× dashboard (20 saved)",
                f"≤ {GOALS['rows_200_ratio']}×", ratio <= GOALS["rows_200_ratio"])
        if "bare" in rss:
            row("RSS, bare window", f"{rss['bare'] / 1024:.1f} MiB", "", None)
            row("RSS, bare window + the program's libraries",
                f"{rss[base] / 1024:.1f} MiB = {rss[base] / rss['bare']:.2f}× bare", "", None)
        for kind, what in (("bare+text", "bare window with one label"),
                           (labelled, "bare window + the program's libraries + one label"),
                           ("login", "login view"), ("login" + COMPARED, "login view" + COMPARED)):
            if kind in rss:
                row(f"RSS, {what}",
                    f"{rss[kind] / 1024:.1f} MiB = {rss[kind] / rss[base]:.2f}× bare + libraries",
                    "", None)
        for suffix in ("", COMPARED):
            if "dashboard-20" + suffix not in rss:
                continue
            rss_ratio = rss["dashboard-20" + suffix] / rss[base]
            row(f"RSS, dashboard (20 saved) after the first results{suffix}",
                f"{rss['dashboard-20' + suffix] / 1024:.1f} MiB = {rss_ratio:.2f}× bare + libraries",
                f"≤ {GOALS['rss_ratio']}×", rss_ratio <= GOALS["rss_ratio"])
            per_row = (rss["dashboard-200" + suffix] - rss["dashboard-20" + suffix]) / 180
            row(f"RSS, dashboard (200 saved){suffix}",
                f"{rss['dashboard-200' + suffix] / 1024:.1f} MiB, "
                f"{per_row:.0f} KiB per extra subdomain",
                f"≤ {GOALS['rss_per_row_kib']:.0f} KiB", per_row <= GOALS["rss_per_row_kib"])
    if "idle" in r:
        cpu = {k: median([s["share"] for s in v]) for k, v in r["idle"].items()}
        wake = {k: median([s["switches_per_s"] for s in v]) for k, v in r["idle"].items()}
        seconds = median([s["wall_s"] for s in r["idle"]["dashboard-20"]])
        percent = 100 * cpu["dashboard-20"]
        row(f"idle CPU over {seconds:.0f} s, dashboard (20 saved)",
            f"{percent:.4f} % of a core, {wake['dashboard-20']:.1f} wake-ups/s "
            f"(bare {100 * cpu['bare']:.4f} %, {wake['bare']:.1f}/s)",
            f"≤ {GOALS['idle_cpu_percent']} %", percent <= GOALS["idle_cpu_percent"])
    if "results_200" in r:
        done = median([s["all_results_ms"] for s in r["results_200"]]) / 1000
        row("launch → all 200 rows show a result (service 200 ms)",
            f"{done:.2f} s", f"≤ {GOALS['results_200_s']} s", done <= GOALS["results_200_s"])
    if "stall_200" in r:
        worst = median([s["program"]["max_ms"] for s in r["stall_200"]])
        bare = median([s["bare"]["max_ms"] for s in r["stall_200"]])
        row("longest UI-thread stall, 200 calls hanging to their timeout",
            f"{worst:.1f} ms (bare window pinged alongside: {bare:.1f} ms)",
            f"≤ {GOALS['stall_ms']:.0f} ms", worst <= GOALS["stall_ms"])
    if "stall_200_a11y" in r:
        worst = r["stall_200_a11y"]["program"]["max_ms"]
        row("the same with the accessibility bridge on (one run)",
            f"{worst:.1f} ms, {r['stall_200_a11y'].get('rows_with_result', 0)} rows changed",
            f"≤ {GOALS['stall_ms']:.0f} ms", worst <= GOALS["stall_ms"])
    network_return.table_rows(r, row, median)
    machine = r.get("machine", {})
    print(f"\nMachine: {machine.get('cores')} cores ({machine.get('cpu')}), "
          f"kernel {machine.get('kernel')}, Qt {machine.get('qt')}, "
          f"load average {machine.get('load_before')} → {r.get('load_after')}")
    reps = r.get("repetitions", {})
    print(f"Repetitions: launch {reps.get('launch')}, idle {reps.get('idle')}, "
          f"200 rows {reps.get('rows_200')}, stall {reps.get('stall')}; medians shown.\n")
    print("| Measurement | Measured | Goal | |")
    print("|---|---|---|---|")
    for what, measured, goal, verdict in rows:
        print(f"| {what} | {measured} | {goal} | {verdict} |")


def parse_args():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build/dev/bin/orvanta-sync"))
    parser.add_argument("--compare", metavar="PROGRAM",
                        help="another build of the program, launched in the same rounds")
    parser.add_argument("--bare", default=os.path.join(root, "build/bench/bin/bare_window"))
    parser.add_argument("--bare-libraries",
                        default=os.path.join(root, "build/bench/bin/bare_window_libraries"))
    parser.add_argument("--service",
                        default=os.path.join(root, "build/dev/tools/devservice/orvanta-devservice"))
    parser.add_argument("--phases", nargs="+",
                        default=["launch", "idle", "results", "stall", "network"],
                        choices=["launch", "idle", "results", "stall", "network"])
    parser.add_argument("--reps", type=int, default=9, help="launches of each kind")
    parser.add_argument("--first-frame-only", action="store_true",
                        help="launch phase: stop each launch right after its first frame, "
                             "without waiting to read its memory (more launches per minute)")
    parser.add_argument("--idle-reps", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--reps-200", type=int, default=7)
    parser.add_argument("--stall-reps", type=int, default=3)
    parser.add_argument("--network-reps", type=int, default=7)
    parser.add_argument("--ping-interval", type=float, default=0.005, help="seconds")
    parser.add_argument("--memory-at", type=float, default=3.0,
                        help="earliest age (s) at which resident memory is read")
    parser.add_argument("--json", default=os.path.join(root, "build/bench/results.json"))
    parser.add_argument("--keep", action="store_true", help="keep the private directories")
    parser.add_argument("--report", metavar="JSON",
                        help="only print the table of an earlier run's results file")
    return parser.parse_args()


if __name__ == "__main__":
    arguments = parse_args()
    if arguments.report:
        with open(arguments.report) as results:
            print_table(json.load(results), arguments)
    else:
        Bench(arguments).run()
