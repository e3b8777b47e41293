#!/usr/bin/env python3
"""orvanta-syncd as real processes against the development service, on 127.0.0.1 only.

usage: daemon_processes.py --daemon ORVANTA_SYNCD --devservice ORVANTA_DEVSERVICE

add with a password (with spaces) on standard input, the errors of add, list, pause, resume and
remove, `run` calling at once with the saved token, a change picked up without a restart, SIGHUP,
SIGTERM ending it within 2 s, the modes of the state files, an unreadable config.json set aside,
$STATE_DIRECTORY, and that no output of any of it holds a token or the password.
"""
import argparse
import html
import http.cookiejar
import json
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

USER = "ana maría"
PASSWORD = "una clave  con espacios"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FQDNS = ["casa.orvanta.test", "oficina.orvanta.test", "nas.orvanta.test"]
COMMAND_LIMIT = 30
outputs = []  # every text any of our programs printed, searched for secrets at the end


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print(f"ok: {message}")


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    fail(f"waited {seconds} s for {what}")


class DevService:
    def __init__(self, executable, work):
        self.log_path = os.path.join(work, "devservice.log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [executable, "--user", USER, "--password", PASSWORD, "--seed", "11"],
            stdout=subprocess.PIPE, stderr=self._log, text=True)
        first = self.process.stdout.readline()
        if not first.startswith("ORVANTA_BASE_URL="):
            fail(f"the development service printed {first!r}")
        self.base_url = first.strip().split("=", 1)[1]

    def log(self):
        with open(self.log_path) as log:
            return log.read()

    def update_calls(self):
        return self.log().count("GET /api/update")

    def tokens(self):
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        body = json.dumps({"username": USER, "password": PASSWORD}).encode()
        request = urllib.request.Request(self.base_url + "/api/login", data=body,
                                         headers={"Content-Type": "application/json"})
        opener.open(request, timeout=10).read()
        listed = json.loads(opener.open(self.base_url + "/api/subdomains", timeout=10).read())
        return {s["fqdn"]: s["token"] for s in listed["subdomains"]}

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


class Daemon:
    def __init__(self, executable, state, base_url):
        self.executable = executable
        self.state = state
        self.env = dict(os.environ, ORVANTA_BASE_URL=base_url)
        self.env.pop("STATE_DIRECTORY", None)

    def command(self, *args, stdin="", env=None, state=True):
        prefix = ["--state-dir", self.state] if state else []
        done = subprocess.run([self.executable, *prefix, *args], input=stdin, text=True,
                              capture_output=True, env=env or self.env, timeout=COMMAND_LIMIT)
        outputs.extend([done.stdout, done.stderr])
        return done

    def start_run(self, log_path):
        self._log = open(log_path, "w")
        self.log_path = log_path
        return subprocess.Popen([self.executable, "--state-dir", self.state, "run"],
                                stdout=self._log, stderr=subprocess.STDOUT, env=self.env)

    def run_log(self):
        with open(self.log_path) as log:
            return log.read()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def check_add(daemon, service):
    wrong = daemon.command("add", "--user", USER, FQDNS[0], stdin="otra\n")
    check(wrong.returncode == 1 and wrong.stderr.strip(), "a wrong password fails add, saying so")
    check(not os.path.exists(os.path.join(daemon.state, "config.json")),
          "a failed sign-in saves nothing")
    unchosen = daemon.command("add", "--user", USER, stdin=PASSWORD + "\n")
    check(unchosen.returncode != 0 and all(f in unchosen.stdout for f in FQDNS),
          "add without fqdns and without a terminal lists the account's and fails")
    check("indica qué subdominios" in unchosen.stderr, "… and says what to do")
    stranger = daemon.command("add", "--user", USER, FQDNS[0], "otro.orvanta.test",
                              stdin=PASSWORD + "\n")
    check(stranger.returncode == 1 and "otro.orvanta.test" in stranger.stderr,
          "an fqdn outside the account is an error that names it")
    check(not os.path.exists(os.path.join(daemon.state, "config.json")),
          "… and nothing of that add is saved")
    added = daemon.command("add", "--user", USER, FQDNS[0], stdin=PASSWORD + "\nresto\n")
    check(added.returncode == 0 and f"Guardado: {FQDNS[0]}" in added.stdout,
          f"add with the password on standard input saves {FQDNS[0]}")
    again = daemon.command("add", "--user", USER, FQDNS[0], stdin=PASSWORD)
    check(again.returncode == 0 and "Ya estaba guardado" in again.stdout,
          "the same fqdn again is not added twice (password without a line end)")
    with open(os.path.join(daemon.state, "config.json")) as config:
        saved = json.load(config)["subdomains"]
    check([s["fqdn"] for s in saved] == [FQDNS[0]], "config.json holds it once")
    check(saved[0]["token"]["vault"] == "file", "its token is kept by the file vault")


def check_modes(state):
    check(mode(state) == 0o700, "the state folder made by --state-dir has mode 0700")
    check(mode(os.path.join(state, "config.json")) == 0o600, "config.json has mode 0600")
    tokens = os.path.join(state, "tokens")
    check(mode(tokens) == 0o700, "the token folder has mode 0700")
    files = os.listdir(tokens)
    check(files and all(mode(os.path.join(tokens, f)) == 0o600 for f in files),
          "every token file has mode 0600")


def check_run(daemon, service, work):
    calls_before = service.update_calls()
    started = time.monotonic()
    run = daemon.start_run(os.path.join(work, "run.log"))
    wait_for(lambda: service.update_calls() > calls_before, 5, "the first update call")
    check(time.monotonic() - started < 5, "run calls the service at once with the saved token")
    wait_for(lambda: f"{FQDNS[0]}: IP actualizada" in daemon.run_log(), 5, "the result's log line")
    check("badauth" not in service.log(), "the service accepted the saved token")
    wait_for(lambda: "IP actualizada" in daemon.command("list").stdout, 5, "list to show it")
    listed = daemon.command("list").stdout
    check(f"{FQDNS[0]} (activo): IP actualizada" in listed, "list shows the last result")
    check("/" in listed.split("(", 2)[2], "… with its time")

    added = daemon.command("add", "--user", USER, FQDNS[1], stdin=PASSWORD + "\n")
    check(added.returncode == 0, f"add {FQDNS[1]} while the service runs")
    wait_for(lambda: f"{FQDNS[1]}: IP actualizada" in daemon.run_log(), 10,
             "the new subdomain's first call")
    check(run.poll() is None, "the running service took the change without a restart")
    paused = daemon.command("pause", FQDNS[0])
    check(paused.returncode == 0, "pause")
    wait_for(lambda: "activos: 1" in daemon.run_log(), 10, "the service to see the pause")
    check("en pausa" in daemon.command("list").stdout, "list shows the pause")
    check(daemon.command("resume", FQDNS[0]).returncode == 0, "resume")
    wait_for(lambda: daemon.run_log().count("activos: 2") >= 2, 10, "the service to see it")
    removed = daemon.command("remove", FQDNS[1])
    check(removed.returncode == 0 and daemon.command("remove", FQDNS[1]).returncode == 1,
          "remove, and a second remove of the same fqdn fails")
    wait_for(lambda: FQDNS[1] not in daemon.command("list").stdout, 10, "the removal in list")
    check(len(os.listdir(os.path.join(daemon.state, "tokens"))) == 1,
          "the removed subdomain's token file is gone")

    lines = daemon.run_log().count("Subdominios guardados")
    run.send_signal(signal.SIGHUP)
    wait_for(lambda: daemon.run_log().count("Subdominios guardados") > lines, 5, "SIGHUP's read")
    started = time.monotonic()
    run.send_signal(signal.SIGTERM)
    status = run.wait(5)
    took = time.monotonic() - started
    check(took < 2 and status == 0, f"SIGTERM ends it cleanly within 2 s ({took:.2f} s)")
    outputs.append(daemon.run_log())


def check_unreadable_and_defaults(daemon, work):
    state = os.path.join(work, "broken")
    broken = Daemon(daemon.executable, state, daemon.env["ORVANTA_BASE_URL"])
    os.makedirs(state, mode=0o700)
    with open(os.path.join(state, "config.json"), "w") as config:
        config.write('{"subdomains": [ roto')
    listed = broken.command("list")
    check(listed.returncode == 1 and "no se pudo leer" in listed.stderr,
          "list says that config.json cannot be read")
    check(broken.command("pause", FQDNS[0]).returncode == 1, "pause on it fails")
    with open(os.path.join(state, "config.json")) as config:
        check(config.read() == '{"subdomains": [ roto', "… and leaves the file as it was")
    added = broken.command("add", "--user", USER, FQDNS[2], stdin=PASSWORD + "\n")
    aside = [f for f in os.listdir(state) if f.startswith("config.json.unreadable-")]
    check(added.returncode == 0 and len(aside) == 1, "add sets the unreadable file aside")
    with open(os.path.join(state, aside[0])) as kept:
        check(kept.read() == '{"subdomains": [ roto', "… with its content")

    systemd_dir = os.path.join(work, "systemd-state", "orvanta-sync")
    env = dict(daemon.env, STATE_DIRECTORY=systemd_dir)
    check(broken.command("list", env=env, state=False).returncode == 0 and
          mode(systemd_dir) == 0o700, "$STATE_DIRECTORY is used, created with mode 0700")


CONTINUE_LINK = re.compile(r"id='continue' href='([^']+)'")


def browse(url):
    """What the person does with the printed address: opens it and presses "continue" on the
    development service's Google page, which sends the browser to the loopback listener."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    page = opener.open(url, timeout=20).read().decode()
    target = html.unescape(CONTINUE_LINK.search(page).group(1))
    opener.open(target, timeout=20).read()


def check_google(executable, service, work):
    """add --google with the program where an installation puts it, google_client.json in its
    resource directory: the address printed, the browser elsewhere, the subdomain saved."""
    tree = os.path.join(work, "google-tree")
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "share", "orvanta-sync"))
    shutil.copy(executable, os.path.join(tree, "bin", "orvanta-syncd"))
    shutil.copy(os.path.join(SOURCE_DIR, "tools", "devservice", "google_client.dev.json"),
                os.path.join(tree, "share", "orvanta-sync", "google_client.json"))
    daemon = Daemon(os.path.join(tree, "bin", "orvanta-syncd"), os.path.join(work, "google"),
                    service.base_url)
    daemon.env["ORVANTA_GOOGLE_AUTH_ENDPOINT"] = service.base_url + "/google/o/oauth2/v2/auth"
    daemon.env["ORVANTA_GOOGLE_TOKEN_ENDPOINT"] = service.base_url + "/google/token"
    process = subprocess.Popen([daemon.executable, "--state-dir", daemon.state, "add", "--google",
                                FQDNS[2]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=daemon.env)
    # Read through the one buffered file object: communicate() would read the descriptor itself
    # and miss what the buffer already holds.
    printed = []
    for line in iter(process.stdout.readline, ""):
        printed.append(line)
        if line.strip().startswith("http://127.0.0.1"):
            browse(line.strip())
    errors = process.stderr.read()
    process.wait(COMMAND_LIMIT)
    outputs.extend(printed + [errors])
    text = "".join(printed)
    check("ssh -L" in text, "add --google says how to forward the loopback port")
    check(process.returncode == 0 and f"Guardado: {FQDNS[2]}" in text,
          f"add --google saves {FQDNS[2]} once the browser came back")


def read_until(fd, text, seconds=15):
    seen = b""
    deadline = time.monotonic() + seconds
    while text.encode() not in seen:
        if time.monotonic() > deadline:
            fail(f"waited for {text!r} on the terminal; it showed {seen.decode(errors='replace')!r}")
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen.decode(errors="replace")


def check_terminal(daemon):
    """add at a terminal: the password typed without echo, then a choice from the numbered list."""
    state = daemon.state + "-terminal"
    master, slave = pty.openpty()
    process = subprocess.Popen([daemon.executable, "--state-dir", state, "add", "--user", USER],
                               stdin=slave, stdout=slave, stderr=slave, env=daemon.env,
                               close_fds=True)
    os.close(slave)
    try:
        shown = read_until(master, "Contraseña de")
        os.write(master, (PASSWORD + "\n").encode())
        shown += read_until(master, "Números de los subdominios")
        check(f"2. {FQDNS[1]}" in shown, "at a terminal add shows the account's subdomains numbered")
        os.write(master, b"2\n")
        shown += read_until(master, f"Guardado: {FQDNS[1]}")
        check(process.wait(COMMAND_LIMIT) == 0, "… and saves the one whose number was typed")
    finally:
        os.close(master)
    outputs.append(shown)
    check(PASSWORD not in shown, "the typed password is not echoed")


def check_service_account(executable, service, run_as):
    """As systemd runs it: a state folder that root fills with add and then hands to the service's
    own account (DynamicUser=yes chowns StateDirectory at start), while that account runs it."""
    shared = tempfile.mkdtemp(prefix="orvanta-syncd-account.")
    os.chmod(shared, 0o755)  # the service's account must reach the state folder inside
    try:
        state = os.path.join(shared, "state")
        daemon = Daemon(executable, state, service.base_url)
        check(daemon.command("add", "--user", USER, FQDNS[0], stdin=PASSWORD).returncode == 0,
              "root's add into a new state folder")
        for path, folders, files in os.walk(state):
            for name in [path, *[os.path.join(path, f) for f in folders + files]]:
                os.lchown(name, run_as, run_as)
        log_path = os.path.join(shared, "run.log")
        with open(log_path, "w") as log:
            run = subprocess.Popen(["setpriv", f"--reuid={run_as}", f"--regid={run_as}",
                                    "--clear-groups", executable, "--state-dir", state, "run"],
                                   stdout=log, stderr=subprocess.STDOUT, env=daemon.env)
        try:
            daemon.log_path = log_path
            # The service has seen these tokens before: it answers "nochg" now.
            wait_for(lambda: f"{FQDNS[0]}: Sin cambios" in daemon.run_log(), 10,
                     "the service account's first call")
            check(daemon.command("add", "--user", USER, FQDNS[1], stdin=PASSWORD).returncode == 0,
                  "root's add while the service's account runs it")
            wait_for(lambda: f"{FQDNS[1]}: " in daemon.run_log(), 10,
                     "the service account to read what root added")
            check(f"{FQDNS[1]}: error" not in daemon.run_log(),
                  "the service's account read root's new token at once")
            owners = set()
            for path, folders, files in os.walk(state):
                for name in [path, *[os.path.join(path, f) for f in folders + files]]:
                    owners.add(os.lstat(name).st_uid)
            check(owners == {run_as}, "everything root wrote went to the service's account")
            check_modes(state)
        finally:
            run.send_signal(signal.SIGTERM)
            check(run.wait(5) == 0, "the service's account's run ends on SIGTERM")
            outputs.append(daemon.run_log())
    finally:
        subprocess.run(["rm", "-rf", shared], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--devservice", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="orvanta-syncd.") as work:
        service = DevService(options.devservice, work)
        try:
            tokens = service.tokens()
            daemon = Daemon(options.daemon, os.path.join(work, "a", "b", "state"),
                            service.base_url)
            check_add(daemon, service)
            check_modes(daemon.state)
            check_run(daemon, service, work)
            check_unreadable_and_defaults(daemon, work)
            check_google(options.daemon, service, work)
            check_terminal(daemon)
            if os.geteuid() == 0 and shutil.which("setpriv"):
                check_service_account(options.daemon, service, 65534)
            else:
                print("skipped: the service account's part needs root and setpriv")
            everything = "\n".join(outputs)
            check(not any(token in everything for token in tokens.values()),
                  "no output holds a token")
            check(PASSWORD not in everything and "una clave" not in everything,
                  "no output holds the password")
            for name in ["config.json", "status.json"]:
                with open(os.path.join(daemon.state, name)) as saved:
                    text = saved.read()
                check(not any(token in text for token in tokens.values()), f"{name} holds no token")
        finally:
            service.stop()
    print("PASSED")


if __name__ == "__main__":
    main()
