#!/usr/bin/env python3
"""The FTP server of the real headless program under clients that do not play along.

    FtpUnderLoadTest.py unread   <corvantis-headless>
    FtpUnderLoadTest.py quitters <corvantis-headless>

unread:   one connection, before any login, sends up to 200 MB of NOOP lines and never reads a
          reply. The host grows by at most 8 MiB meanwhile, and another session is answered while
          that client is stuck.
quitters: for 8 s, 40 clients each send QUIT and go on sending (and connect again once closed).
          Meanwhile another session's NOOP is answered within 50 ms and a new login within
          300 ms (the medians).
"""

import os
import re
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, resident_kib, stop_host, wait_until  # noqa: E402

USER, PASSWORD = "bob", "secret"
UNREAD_BYTES = 200 * 1000 * 1000
UNREAD_GROWTH_KIB = 8 * 1024
# A client stuck this long is taken as one the server no longer reads from.
STUCK_SECONDS = 2
QUITTERS = 40
QUIT_SECONDS = 8
NOOP_BOUND = 0.05
LOGIN_BOUND = 0.3



class Session:
    """A control connection that reads one reply line per command."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""
        if not self.reply().startswith("220 "):
            fail("no greeting")

    def reply(self):
        while b"\r\n" not in self.pending:
            more = self.connection.recv(4096)
            if not more:
                fail("the server closed a session")
            self.pending += more
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("latin-1")

    def command(self, line):
        self.connection.sendall(line.encode() + b"\r\n")
        return self.reply()

    def login(self):
        if not self.command("USER " + USER).startswith("331 ") or not self.command("PASS " + PASSWORD).startswith(
                "230 "):
            fail("login refused")

    def close(self):
        self.connection.close()


def start_host(headless, work):
    folder = os.path.join(work, "prog")
    home = os.path.join(folder, "ftp")
    os.makedirs(os.path.join(folder, "docs"))
    os.makedirs(home)
    with open(os.path.join(folder, "corvant.ini"), "w", newline="") as ini:
        ini.write("[Server]\r\nPort=0\r\nAutoStartFTP=1\r\n[FTP]\r\nPort=0\r\n[Users]\r\n%s=%s\r\n"
                  "[FTP Users]\r\n%s=%s\r\n" % (USER, PASSWORD, USER, home))
    errors = open(os.path.join(work, "stderr.txt"), "w+")
    host = subprocess.Popen([headless, folder], stdout=subprocess.DEVNULL, stderr=errors)

    def told_port():
        if host.poll() is not None:
            fail("corvantis-headless ended: " + open(errors.name).read())
        found = re.search(r"FTP on port (\d+)", open(errors.name).read())
        return found and int(found.group(1))

    return host, wait_until(told_port, 20, "the FTP port")


def run_unread(host, port):
    warm = Session(port)
    warm.login()
    warm.close()
    before = resident_kib(host.pid)
    flood = socket.create_connection(("127.0.0.1", port), timeout=10)
    flood.setblocking(False)
    lines = b"NOOP " + b"x" * 200 + b"\r\n"
    block = lines * (65536 // len(lines))
    sent, last_progress, most = 0, time.monotonic(), before
    while sent < UNREAD_BYTES and time.monotonic() - last_progress < STUCK_SECONDS:
        try:
            count = flood.send(block)
            sent += count
            last_progress = time.monotonic()
        except BlockingIOError:
            time.sleep(0.005)
        most = max(most, resident_kib(host.pid))
        if most - before > 4 * UNREAD_GROWTH_KIB:
            break  # far past the bound: no need to go on
    other = Session(port)
    other.login()
    noop = other.command("NOOP")
    after = resident_kib(host.pid)
    most = max(most, after)
    print("sent %d MB unread; host %d KiB before, at most %d KiB" % (sent // 1000000, before, most))
    if noop != "200 Ok. Parameter was ''.":
        fail("the other session's NOOP: %r" % noop)
    if most - before > UNREAD_GROWTH_KIB:
        fail("the host grew by %d KiB for replies nobody reads" % (most - before))
    flood.close()
    other.close()


def run_quitters(host, port):
    quit_lines = b"QUIT\r\n" + b"NOOP\r\n" * 2000
    selector = selectors.DefaultSelector()

    def start():
        connection = socket.socket()
        connection.setblocking(False)
        connection.connect_ex(("127.0.0.1", port))
        selector.register(connection, selectors.EVENT_WRITE)

    for _ in range(QUITTERS):
        start()
    probe = Session(port)
    probe.login()
    noops, logins = [], []
    end = time.monotonic() + QUIT_SECONDS
    next_probe = time.monotonic() + 0.5
    try:
        while time.monotonic() < end:
            for key, _ in selector.select(0.01):
                connection = key.fileobj
                try:
                    connection.send(quit_lines)
                    continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                selector.unregister(connection)
                connection.close()
                start()
            if time.monotonic() < next_probe:
                continue
            next_probe = time.monotonic() + 0.1
            started = time.monotonic()
            if probe.command("NOOP") != "200 Ok. Parameter was ''.":
                fail("the probe's NOOP")
            noops.append(time.monotonic() - started)
            if len(noops) % 5 == 0:
                started = time.monotonic()
                fresh = Session(port)
                fresh.login()
                logins.append(time.monotonic() - started)
                fresh.close()
    finally:
        for key in list(selector.get_map().values()):
            key.fileobj.close()
    noop, login = statistics.median(noops), statistics.median(logins)
    print("NOOP %.0f ms (most %.0f), login %.0f ms (most %.0f)" % (1000 * noop, 1000 * max(noops), 1000 * login,
                                                                  1000 * max(logins)))
    if noop >= NOOP_BOUND:
        fail("another session's NOOP took %.0f ms (median)" % (1000 * noop))
    if login >= LOGIN_BOUND:
        fail("a new login took %.0f ms (median)" % (1000 * login))
    probe.close()


def main():
    mode, headless = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        host, port = start_host(headless, work)
        try:
            (run_unread if mode == "unread" else run_quitters)(host, port)
        finally:
            stop_host(host)


if __name__ == "__main__":
    main()
