#!/usr/bin/python3
"""A stand-in for the user's browser, for $BROWSER: it opens the page it is given and, when that
is the development service's Google consent page, presses "continue" as the user would, which
sends it to the program's loopback listener. Every address it visits (without query) and the
listener's answer go to the log named by ORVANTA_E2E_BROWSER_LOG.

usage: fake_browser.py URL
"""
import html
import os
import re
import sys
import urllib.parse
import urllib.request

CONTINUE_LINK = re.compile(r"id='continue' href='([^']+)'")


def fetch(url):
    host = urllib.parse.urlsplit(url).hostname
    if host != "127.0.0.1":
        raise ValueError(f"the stand-in browser only visits 127.0.0.1, not {host!r}")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=20) as reply:
        return reply.status, reply.read().decode("utf-8", "replace")


def without_query(url):
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, "", ""))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    log_path = os.environ.get("ORVANTA_E2E_BROWSER_LOG", os.devnull)
    with open(log_path, "a", encoding="utf-8") as log:
        url = sys.argv[1]
        status, page = fetch(url)
        log.write(f"opened {without_query(url)} {status}\n")
        found = CONTINUE_LINK.search(page)
        if found:
            target = html.unescape(found.group(1))
            status, page = fetch(target)
            log.write(f"continued to {without_query(target)} {status}\n")
            log.write("listener page: " + " ".join(page.split())[:300] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
