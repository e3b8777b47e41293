"""One launch of orvanta-sync (or the bare window) under a profiler, in the benchmark's setting.

    bench/run-profile [--subdomains N] [--delay-ms N] [--hang] [--seconds S] -- PROFILER ARGS…

The profiler command is put before the program, e.g.
    -- perf record -F 10000 -g --call-graph dwarf -o /tmp/startup.data
    -- strace -f -tt -T -o /tmp/startup.strace
    -- valgrind --tool=massif --massif-out-file=/tmp/massif.out
The program is stopped (SIGTERM to the program itself, not to the profiler) S seconds after its
first frame, so the profile covers start-up, the first results and a little idle time.
"""

import argparse
import os
import sys
import time

import orvanta_bench
import proc_stats


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build/dev/bin/orvanta-sync"))
    parser.add_argument("--bare", action="store_true", help="profile the bare window instead")
    parser.add_argument("--service",
                        default=os.path.join(root, "build/dev/tools/devservice/orvanta-devservice"))
    parser.add_argument("--subdomains", type=int, default=20)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--hang", action="store_true", help="update calls hang until timeout")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--paint-timeout", type=float, default=60.0)
    parser.add_argument("profiler", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    profiler = args.profiler[1:] if args.profiler[:1] == ["--"] else args.profiler

    bench_args = argparse.Namespace(keep=False, program=args.program, service=args.service,
                                    bare=os.path.join(root, "build/bench/bin/bare_window"))
    bench = orvanta_bench.Bench(bench_args)
    try:
        bench.start_session()
        service_args = []
        if args.delay_ms:
            service_args += ["--delay-ms", str(args.delay_ms)]
        if args.hang:
            service_args.append("--hang-update")
        service = bench.service("profile", *service_args)
        count = 0 if args.bare else args.subdomains
        env = bench.program_env(bench.sandbox.new_appdata(count), service.base_url, False)
        binary = bench_args.bare if args.bare else args.program
        started = time.monotonic()
        wrapper = bench.processes.start(profiler + [binary], env=env)
        if os.path.basename(profiler[0]) == "valgrind":
            pid = wrapper.pid  # valgrind runs the program in its own process
        else:
            pid = find_program(wrapper.pid, os.path.basename(binary))
        paint = bench.probe.wait_for_paint(orvanta_bench.WINDOW_SIZE,
                                           started + args.paint_timeout, pid,
                                           lambda: wrapper.poll() is None)
        if paint is None:
            raise SystemExit("no window was painted")
        print(f"first frame {1000 * (paint.painted_at - started):.1f} ms after launch "
              f"(pid {pid})", file=sys.stderr)
        bench.probe.pump(args.seconds)
        os.kill(pid, 15)
        wrapper.wait(60)
    finally:
        bench.close()


def find_program(pid, name, timeout=30.0):
    """The program's PID below the profiler's: the first descendant that runs `name`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for candidate in descendants(pid):
            try:
                with open(f"/proc/{candidate}/comm") as comm:
                    if comm.read().strip() == name[:15]:
                        return candidate
            except OSError:
                continue
        time.sleep(0.0005)
    raise SystemExit(f"{name} did not start under the profiler")


def descendants(pid):
    found = [pid]
    for parent in found:
        child = proc_stats.children_of(parent)
        found.extend(child)
    return found


if __name__ == "__main__":
    main()
