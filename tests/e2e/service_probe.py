"""The run's own questions to the development service, so that what the program shows is compared
with what the service holds rather than with texts written into the test."""
import http.cookiejar
import json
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
