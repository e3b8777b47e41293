"""The network-return phase of the benchmark: how long after the machine's network reports online
the update call reaches the service.

The program runs with one saved subdomain against the development service and a stand-in
NetworkManager (tests/support/network_manager_standin.py) on a private system bus. Each launch
starts while the stand-in says "disconnected"; once the program's first call has been answered
and Qt's NetworkManager backend has read the state, the stand-in switches to "connected, global"
and the time until the service logs the next update call is the figure. A fresh launch per
repetition, since one program re-syncs at most once a minute. Without the re-sync the next call
would come with the five-minute schedule: up to 300 s.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

NM_DISCONNECTED = 20
NM_CONNECTED_GLOBAL = 70
GOAL_S = 3.0
WAIT_S = 20.0

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "tests", "support")


class StandInNetwork:
    """A private system bus with the stand-in NetworkManager on it, stopped by PID."""

    def __init__(self, processes):
        self._dir = tempfile.mkdtemp(prefix="orvanta-bench-bus-")
        self._processes = processes
        self.bus = processes.start(
            ["dbus-daemon", f"--config-file={os.path.join(SUPPORT, 'system-bus.conf')}",
             f"--address=unix:path={os.path.join(self._dir, 'bus')}", "--nofork",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        )
        self.address = self.bus.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the private system bus did not start")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.service = processes.start(
            ["/usr/bin/python3", os.path.join(SUPPORT, "network_manager_standin.py"),
             str(NM_DISCONNECTED)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True,
        )
        if self._line() != "ready":
            raise RuntimeError("the stand-in NetworkManager did not start")

    def _line(self):
        return self.service.stdout.readline().strip()

    def wait_for_read(self):
        """Until a client (the program's backend) has read the state."""
        while True:
            line = self._line()
            if line == "read":
                return
            if not line:
                raise RuntimeError("the stand-in NetworkManager ended")

    def set_state(self, state):
        self.service.stdin.write(f"{state}\n")
        self.service.stdin.flush()
        while True:
            line = self._line()
            if line == f"state {state}":
                return
            if not line:
                raise RuntimeError("the stand-in NetworkManager ended")

    def stop(self):
        self._processes.stop(self.service)
        self._processes.stop(self.bus)
        shutil.rmtree(self._dir, ignore_errors=True)


def _once(bench, network, service):
    network.set_state(NM_DISCONNECTED)
    env = bench.program_env(bench.sandbox.new_appdata(1), service.base_url, a11y=False)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = network.address
    before = service.answered_updates()
    program = bench.processes.start(
        [bench.args.program], env=env, stdout=subprocess.DEVNULL, stderr=bench.program_log
    )
    try:
        network.wait_for_read()
        deadline = time.monotonic() + WAIT_S
        while service.answered_updates() < before + 1:
            if time.monotonic() > deadline or program.poll() is not None:
                raise RuntimeError("the program's first update call was not answered")
            time.sleep(0.01)
        # The backend subscribes to the state's changes right after reading it.
        time.sleep(0.3)
        online_at = time.monotonic()
        network.set_state(NM_CONNECTED_GLOBAL)
        while service.answered_updates() < before + 2:
            if time.monotonic() > online_at + WAIT_S or program.poll() is not None:
                raise RuntimeError("no update call followed the network's return")
            time.sleep(0.002)
        return {"online_to_call_ms": 1000 * (time.monotonic() - online_at)}
    finally:
        bench.processes.stop(program)


def phase(bench):
    network = StandInNetwork(bench.processes)
    service = bench.service("network")
    samples = []
    try:
        for rep in range(bench.args.network_reps):
            samples.append(_once(bench, network, service))
            print(f"network rep {rep + 1}/{bench.args.network_reps}: call "
                  f"{samples[-1]['online_to_call_ms']:.0f} ms after online",
                  file=sys.stderr, flush=True)
    finally:
        service.stop()
        network.stop()
    bench.results["network_return"] = samples


def table_rows(results, row, median):
    if "network_return" not in results:
        return
    figures = [s["online_to_call_ms"] for s in results["network_return"]]
    done = median(figures)
    row("network back online → update call at the service",
        f"{done:.0f} ms (range {min(figures):.0f}–{max(figures):.0f} ms; "
        f"without it: up to 300 s)", f"≤ {GOAL_S:.0f} s", done <= 1000 * GOAL_S)
