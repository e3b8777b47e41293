"""Processes the test starts: each is told by the kernel to end when the test itself ends, even
when the test is killed outright (a CTest timeout), and is stopped by its own id."""
import ctypes
import signal
import subprocess

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _end_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start(args, **options):
    options.setdefault("stdout", subprocess.DEVNULL)
    options.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(args, preexec_fn=_end_with_parent, **options)


def run(args, **options):
    """Runs a process to its end, like subprocess.run."""
    return subprocess.run(args, preexec_fn=_end_with_parent, **options)


def stop(process, timeout=10):
    """Ends a process started by `start`, first politely, and reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
