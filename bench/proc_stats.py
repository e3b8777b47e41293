"""Readings of a running process from /proc: resident memory, CPU time, wake-ups."""

import os
import re
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def memory(pid):
    """VmRSS and its parts (kB) from /proc/PID/status, Pss (kB) from smaps_rollup, threads."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM"):
                values[key] = int(rest.split()[0])
            elif key == "Threads":
                values[key] = int(rest)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    values["Pss"] = int(line.split()[1])
    except OSError:
        pass
    return values


def _tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def cpu(pid):
    """CPU use so far.

    run_ns: nanoseconds on a CPU, summed over the threads alive now (schedstat, exact);
    ticks: user + system clock ticks of the whole process, ended threads included (coarse);
    switches: voluntary + involuntary context switches of the live threads (each wake-up of a
    sleeping thread is one voluntary switch when it sleeps again).
    """
    run_ns = 0
    switches = 0
    for task in _tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                run_ns += int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if "ctxt_switches:" in line:
                        switches += int(line.split()[-1])
        except (OSError, ValueError, IndexError):
            continue  # the thread ended between listing and reading
    with open(f"/proc/{pid}/stat") as stat:
        # The command name may hold spaces and parentheses: split after its closing one.
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return {"run_ns": run_ns, "ticks": ticks, "switches": switches, "at": time.monotonic()}


def cpu_share(before, after):
    """Share of one core used between two `cpu` readings, exact and tick-based."""
    wall = after["at"] - before["at"]
    exact = (after["run_ns"] - before["run_ns"]) / 1e9 / wall
    coarse = (after["ticks"] - before["ticks"]) / CLOCK_TICKS / wall
    wakeups = (after["switches"] - before["switches"]) / wall
    return {"share": exact, "share_ticks": coarse, "switches_per_s": wakeups, "wall_s": wall}


def children_of(pid):
    """The PIDs of the children of every thread of `pid`."""
    found = []
    for task in _tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as children:
                found.extend(int(child) for child in children.read().split())
        except OSError:
            continue
    return found


def child_of(pid, timeout=5.0):
    """The first child of `pid` (the program that /usr/bin/time started)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                listed = children.read().split()
            if listed:
                return int(listed[0])
        except OSError:
            return None
        time.sleep(0.001)
    return None


TIME_V_FIELDS = {
    "Maximum resident set size (kbytes)": "max_rss_kb",
    "User time (seconds)": "user_s",
    "System time (seconds)": "system_s",
    "Voluntary context switches": "voluntary_switches",
    "Involuntary context switches": "involuntary_switches",
    "Major (requiring I/O) page faults": "major_faults",
    "Minor (reclaiming a frame) page faults": "minor_faults",
}


def parse_time_v(path):
    """The figures of a `/usr/bin/time -v -o PATH` report."""
    found = {}
    try:
        with open(path) as report:
            for line in report:
                key, _, value = line.strip().rpartition(": ")
                if key in TIME_V_FIELDS:
                    found[TIME_V_FIELDS[key]] = float(value)
                elif re.match(r"Elapsed \(wall clock\) time", key):
                    found["elapsed"] = value
    except OSError:
        pass
    return found


def rss_by_mapping(pid):
    """Resident kB per mapped object (a library's or font's file name, [heap], [anon] …)."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                fields = line.split()
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif first == "Rss:":
                totals[name] = totals.get(name, 0) + int(line.split()[1])
    return totals
