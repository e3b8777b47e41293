"""The run's own questions to the development service, so that what the program shows is compared
with what the service holds rather than with texts written into the test."""
import http.cookiejar
import json
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request


class ServiceProbe:
    def __init__(self, base_url):
        host = urllib.parse.urlsplit(base_url).hostname
        if host != "127.0.0.1":
            raise ValueError(f"the service must run on 127.0.0.1, not {host!r}")
        self.base_url = base_url.rstrip("/")
        # Never through a proxy from the environment: the service is on this machine.
        self._opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def _get(self, path, query=None):
        url = self.base_url + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        with self._opener.open(url, timeout=15) as reply:
            return reply.read().decode("utf-8")

    def _post_json(self, path, body):
        request = urllib.request.Request(self.base_url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with self._opener.open(request, timeout=15) as reply:
            return json.loads(reply.read().decode("utf-8"))

    def account_subdomains(self, user, password):
        """The account's subdomains as the service lists them: [{name, fqdn, token}, …]."""
        login = self._post_json("/api/login", {"username": user, "password": password})
        if not login.get("ok"):
            raise RuntimeError(f"the service refused the demo login: {login}")
        listed = json.loads(self._get("/api/subdomains"))
        if not listed.get("ok"):
            raise RuntimeError(f"the service did not list the subdomains: {listed}")
        return listed["subdomains"]

    def published_version(self):
        return json.loads(self._get("/api/desktop-app/version"))["version"]

    def update_answer(self, token):
        """The service's plain-text answer to an update call with `token` ("nochg 203.0.113.1"
        once the address is recorded; the call records nothing new then)."""
        return self._get("/api/update", {"token": token, "client_hostname": "e2e-probe",
                                         "client_os": "linux"}).strip()


class ServiceLog:
    """The service's request log ("GET /api/update 200", one line per reply, written as the reply
    goes out), read as it grows. Every line keeps the moment this reader first saw it, and the
    moment of the read before, when it was not there yet."""

    UPDATE = "GET /api/update "

    def __init__(self, path):
        self.path = path
        self.lines = []  # (text, first seen: monotonic, wall clock; last read without it: wall)
        self._offset = 0
        self._partial = b""
        self._last_read_wall = time.time()

    def poll(self):
        now_monotonic, now_wall = time.monotonic(), time.time()
        try:
            with open(self.path, "rb") as log:
                log.seek(self._offset)
                data = log.read()
        except FileNotFoundError:
            data = b""
        self._offset += len(data)
        *complete, self._partial = (self._partial + data).split(b"\n")
        for raw in complete:
            text = raw.decode("utf-8", "replace")
            self.lines.append((text, now_monotonic, now_wall, self._last_read_wall))
        self._last_read_wall = now_wall
        return self

    def updates(self):
        """The update replies seen so far, oldest first, as (monotonic, wall, wall before)."""
        self.poll()
        return [line[1:] for line in self.lines if line[0].startswith(self.UPDATE)]

    def update_count(self):
        return len(self.updates())


class DevServiceProcess:
    """A development service of the run's own, beside the one the wrapper started (for steps
    that need other service options). Ended by its PID."""

    def __init__(self, executable, arguments, log_path, start_timeout):
        self._out = tempfile.TemporaryFile()
        self._log = open(log_path, "w")
        self.process = subprocess.Popen([executable, *arguments], stdout=self._out,
                                        stderr=self._log, stdin=subprocess.DEVNULL)
        try:
            self.base_url = self._wait_for_url(log_path, start_timeout)
        except BaseException:  # also a stop request while waiting: the service must not linger
            self.stop()
            raise
        self.port = urllib.parse.urlsplit(self.base_url).port
        if urllib.parse.urlsplit(self.base_url).hostname != "127.0.0.1":
            self.stop()
            raise RuntimeError(f"the service listens at {self.base_url}, not on 127.0.0.1")

    def _wait_for_url(self, log_path, start_timeout):
        deadline = time.monotonic() + start_timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"the service ended at start with exit code "
                                   f"{self.process.returncode} (see {log_path})")
            self._out.seek(0)
            first = self._out.readline().decode("ascii", "replace")
            if first.startswith("ORVANTA_BASE_URL=") and first.endswith("\n"):
                return first.strip().split("=", 1)[1]
            if time.monotonic() > deadline:
                raise RuntimeError(f"the service wrote no ORVANTA_BASE_URL line in "
                                   f"{start_timeout} s (see {log_path})")
            time.sleep(0.05)

    def stop(self):
        if self._out.closed:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        self._out.close()
