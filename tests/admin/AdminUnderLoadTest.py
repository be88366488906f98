#!/usr/bin/env python3
"""The remote administration site of the real headless program under many refused logins.

    AdminUnderLoadTest.py holders <corvantis-headless>
    AdminUnderLoadTest.py burst   <corvantis-headless>

holders: the host runs with a descriptor limit of 1024. From each of 80 addresses (127.x.y.z,
         bound before the connect) 16 connections at a time send a wrong login, and each one that
         is answered or closed is opened again at once. Meanwhile the administrator logs in from
         another address and a browser asks the web server for a page: both are answered within
         200 ms (the medians), and the host never reaches its descriptor limit.
burst:   4000 wrong logins from 1000 addresses at once; 5 s after the last of them has been
         closed, the host's resident size is within 1.25 MiB of what it was before: all that the
         burst took is given back but what the socket loop keeps for its next connections (some
         hundreds of KiB, and the pages they pin).
"""

import base64
import errno
import os
import re
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, resident_kib, stop_host, wait_until  # noqa: E402

USER, PASSWORD = "admin", "s3cret"  # a password as typed in corvant.ini
ADMIN_ADDRESS = "127.0.0.2"
HOLDER_ADDRESSES = 80
HOLDERS_PER_ADDRESS = 16
HOLDERS_LIMIT = 1024
HOLD_SECONDS = 4
PROBE_SECONDS = 6
ANSWER_BOUND = 0.2
BURST_ADDRESSES = 1000
BURST_PER_ADDRESS = 4
MEMORY_SLACK_KIB = 1280


def login_request(port, password):
    token = base64.b64encode(("%s:%s" % (USER, password)).encode()).decode()
    return ("GET /MainFrame/Server HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic %s\r\n\r\n"
            % (port, token)).encode()


def address(base, index):
    """The index-th loopback address of a block: 127.<base>.y.z."""
    return "127.%d.%d.%d" % (base, index // 250, index % 250 + 1)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))



def exchange(source, port, request, seconds=10):
    """The reply to `request` from `source`, and how long it took from the connect on."""
    started = time.monotonic()
    with socket.socket() as connection:
        connection.settimeout(seconds)
        connection.bind((source, 0))
        connection.connect(("127.0.0.1", port))
        connection.sendall(request)
        reply = b""
        while True:
            more = connection.recv(65536)
            if not more:
                break
            reply += more
    return reply.decode("latin-1"), time.monotonic() - started


class Guessers:
    """Connections that each send a wrong login and, once answered or closed, are opened again."""

    def __init__(self, port, sources, reopen):
        self.port, self.reopen = port, reopen
        self.request = login_request(port, "wrong")
        self.selector = selectors.DefaultSelector()
        self.open = 0
        self.answered = 0
        for source in sources:
            self.start(source)

    def start(self, source):
        connection = socket.socket()
        connection.setblocking(False)
        connection.bind((source, 0))
        code = connection.connect_ex(("127.0.0.1", self.port))
        if code not in (0, errno.EINPROGRESS):
            connection.close()
            return
        self.selector.register(connection, selectors.EVENT_WRITE, source)
        self.open += 1

    def step(self, seconds):
        for key, events in self.selector.select(seconds):
            connection, source = key.fileobj, key.data
            if events & selectors.EVENT_WRITE:
                if connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    try:
                        connection.send(self.request)
                        self.selector.modify(connection, selectors.EVENT_READ, source)
                        continue
                    except OSError:
                        pass
                self.finish(connection, source)
                continue
            try:
                if connection.recv(65536):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            self.answered += 1
            self.finish(connection, source)

    def finish(self, connection, source):
        self.selector.unregister(connection)
        connection.close()
        self.open -= 1
        if self.reopen:
            self.start(source)

    def close(self):
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def start_host(headless, work, limit):
    folder = os.path.join(work, "prog")
    os.makedirs(os.path.join(folder, "docs"))
    with open(os.path.join(folder, "docs", "index.html"), "w") as page:
        page.write("<html>served</html>")
    with open(os.path.join(folder, "corvant.ini"), "w", newline="") as ini:
        ini.write("[Server]\r\nPort=0\r\n[Security]\r\nRemote User=%s\r\nEnable Remote Admin=1\r\n"
                  "[Remote Admin]\r\nPort=0\r\n[Users]\r\n%s=%s\r\n" % (USER, USER, PASSWORD))
    errors = open(os.path.join(work, "stderr.txt"), "w+")
    host = subprocess.Popen([headless, folder], stdout=subprocess.DEVNULL, stderr=errors,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))

    def told_ports():
        if host.poll() is not None:
            fail("corvantis-headless ended: " + open(errors.name).read())
        text = open(errors.name).read()
        found = [re.search(pattern, text) for pattern in (r" on port (\d+)\n", r"remote administration on port (\d+)")]
        return all(found) and [int(match.group(1)) for match in found]

    http_port, site_port = wait_until(told_ports, 20, "the ports")
    return host, http_port, site_port



def run_holders(host, http_port, site_port):
    sources = [address(10, i) for i in range(HOLDER_ADDRESSES) for _ in range(HOLDERS_PER_ADDRESS)]
    guessers = Guessers(site_port, sources, reopen=True)
    stop = threading.Event()
    most = [0]

    def guess():
        # The guessers go on, without a pause, while the administrator and the browser wait.
        while not stop.is_set():
            guessers.step(0.02)
            most[0] = max(most[0], descriptors(host.pid))

    guessing = threading.Thread(target=guess)
    guessing.start()
    try:
        time.sleep(HOLD_SECONDS)
        logins, pages = [], []
        end = time.monotonic() + PROBE_SECONDS
        while time.monotonic() < end:
            reply, took = exchange(ADMIN_ADDRESS, site_port, login_request(site_port, PASSWORD))
            if not reply.startswith("HTTP/1.0 200 OK\r\n"):
                fail("the administrator's login: %r" % reply[:200])
            logins.append(took)
            reply, took = exchange("127.0.0.1", http_port, b"GET / HTTP/1.0\r\n\r\n")
            if "<html>served</html>" not in reply:
                fail("the web server's page: %r" % reply[:200])
            pages.append(took)
            time.sleep(0.2)
    finally:
        stop.set()
        guessing.join()
        guessers.close()
    if guessers.answered == 0:
        fail("no wrong login was answered or closed")
    login, page = statistics.median(logins), statistics.median(pages)
    print("logins %.0f ms (most %.0f), pages %.0f ms (most %.0f), descriptors at most %d, guesses ended %d"
          % (1000 * login, 1000 * max(logins), 1000 * page, 1000 * max(pages), most[0], guessers.answered))
    if login >= ANSWER_BOUND:
        fail("the administrator's login took %.0f ms (median)" % (1000 * login))
    if page >= ANSWER_BOUND:
        fail("the web server's page took %.0f ms (median)" % (1000 * page))
    if most[0] >= HOLDERS_LIMIT:
        fail("the host reached its descriptor limit")


def run_burst(host, http_port, site_port):
    # What the site keeps for good (its first connections, the checker's thread) is made first.
    for attempt in range(3):
        exchange(address(20, attempt), site_port, login_request(site_port, "wrong"))
        exchange(ADMIN_ADDRESS, site_port, login_request(site_port, PASSWORD))
    time.sleep(2.5)  # the clean-up has released those connections
    before = resident_kib(host.pid)
    sources = [address(30, i) for i in range(BURST_ADDRESSES) for _ in range(BURST_PER_ADDRESS)]
    guessers = Guessers(site_port, sources, reopen=False)
    try:
        deadline = time.monotonic() + 120
        peak = before
        while guessers.open > 0 and time.monotonic() < deadline:
            guessers.step(0.05)
            peak = max(peak, resident_kib(host.pid))
        if guessers.open > 0:
            fail("%d connections of the burst still open after 120 s" % guessers.open)
    finally:
        guessers.close()
    time.sleep(5)
    after = resident_kib(host.pid)
    print("resident before %d KiB, at the peak %d KiB, 5 s after %d KiB" % (before, peak, after))
    if after - before > MEMORY_SLACK_KIB:
        fail("the host kept %d KiB after the burst" % (after - before))
    reply, _ = exchange(ADMIN_ADDRESS, site_port, login_request(site_port, PASSWORD))
    if not reply.startswith("HTTP/1.0 200 OK\r\n"):
        fail("the administrator's login after the burst: %r" % reply[:200])


def main():
    mode, headless = sys.argv[1], sys.argv[2]
    # This process holds every connection of the test.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = BURST_ADDRESSES * BURST_PER_ADDRESS + 1000
    if hard != resource.RLIM_INFINITY and hard < wanted:
        fail("the descriptor limit of the test (%d) is below %d" % (hard, wanted))
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        limit = HOLDERS_LIMIT if mode == "holders" else wanted
        host, http_port, site_port = start_host(headless, work, limit)
        try:
            (run_holders if mode == "holders" else run_burst)(host, http_port, site_port)
        finally:
            stop_host(host)


if __name__ == "__main__":
    main()
