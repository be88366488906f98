#!/usr/bin/env python3
"""Restarts of the real headless program from its remote administration site under load.

    RestartUnderLoadTest.py <corvantis-headless>

corvantis-headless serves HTTP, FTP and the site. While clients keep running a CGI program (each
request starts a child process, which holds copies of the program's sockets until it has begun
the program) and keep logging in to FTP, the site's Restart is pressed 60 times, every other time
after the FTP port in corvant.ini was changed to another free port. After each restart the FTP
server has started again, nothing on standard error says it could not, and it greets on the
port that corvant.ini names.
"""

import base64
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, stop_host, wait_until  # noqa: E402

USER, PASSWORD = "admin", "s3cret"  # a password as typed in corvant.ini
RESTARTS = 60
CGI_CLIENTS = 3
FTP_CLIENTS = 2
STARTED = "FTP Server Started."


def free_port():
    """A port that is free now, below the system's ephemeral ports: the clients' own connections,
    made by the thousand here, never take it (nor connect to themselves on it) before the host
    listens there."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        lowest_ephemeral = int(ports.read().split()[0])
    while True:
        port = random.randrange(10000, lowest_ephemeral)
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue


def exchange(port, request, seconds=10):
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as connection:
        connection.sendall(request)
        reply = b""
        while True:
            more = connection.recv(65536)
            if not more:
                return reply.decode("latin-1")
            reply += more


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            return connection.recv(256).startswith(b"220 ")
    except OSError:
        return False


class Host:
    """corvantis-headless on a program folder of its own; its window's share of the log (stdout)
    and its standard error go to files."""

    def __init__(self, headless, work):
        self.folder = os.path.join(work, "prog")
        for sub in ("docs", "scripts", "ftp"):
            os.makedirs(os.path.join(self.folder, sub))
        with open(os.path.join(self.folder, "scripts", "load.bat"), "w") as program:
            program.write("printf 'Content-type: text/html\\r\\n\\r\\nran'\n")
        self.http_port = free_port()
        self.ftp_port = free_port()
        self.write_ini()
        self.output = open(os.path.join(work, "stdout.txt"), "w+")
        self.errors = open(os.path.join(work, "stderr.txt"), "w+")
        self.process = subprocess.Popen([headless, self.folder], stdout=self.output, stderr=self.errors)
        self.admin_port = int(wait_until(self.told_port, 20, "the site's port"))

    def write_ini(self):
        # Written whole and renamed into place, so that a restart never reads half a file.
        path = os.path.join(self.folder, "corvant.ini")
        with open(path + ".new", "w", newline="") as ini:
            ini.write("[Server]\r\nPort=%d\r\nAutoStartFTP=1\r\n[Security]\r\nRemote User=%s\r\n"
                      "Enable Remote Admin=1\r\n[Remote Admin]\r\nPort=0\r\n[FTP]\r\nPort=%d\r\n"
                      "[Logging]\r\nFTP Refresh Interval=20\r\nHTTP Log To Window=0\r\n"
                      "[Users]\r\n%s=%s\r\n[FTP Users]\r\n%s=%s\r\n"
                      % (self.http_port, USER, self.ftp_port, USER, PASSWORD, USER,
                         os.path.join(self.folder, "ftp")))
        os.replace(path + ".new", path)

    def told_port(self):
        if self.process.poll() is not None:
            fail("corvantis-headless ended: " + self.stderr())
        found = re.search(r"remote administration on port (\d+)", self.stderr())
        return found and found.group(1)

    def stderr(self):
        return open(self.errors.name).read()

    def starts(self):
        return open(self.output.name).read().count(STARTED)

    def restart(self):
        site = "http://127.0.0.1:%d" % self.admin_port
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        reply = exchange(self.admin_port, ("GET /FTPRestart? HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic %s\r\n"
                                           "Referer: %s/MainFrame/Server\r\n\r\n" % (self.admin_port, token, site)).encode())
        if "Service is being restarted!" not in reply:
            fail("the restart page: %r" % reply[:300])


def keep_running_programs(host, stop, counts):
    request = b"GET /scripts/load.bat HTTP/1.0\r\n\r\n"
    while not stop.is_set():
        try:
            if exchange(host.http_port, request).endswith("ran"):
                counts["cgi"] += 1
        except OSError:
            pass  # the HTTP server restarts too


def keep_logging_in(host, stop, counts):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", host.ftp_port), timeout=5) as connection:
                lines = connection.makefile("rb")
                if not lines.readline().startswith(b"220 "):
                    continue
                connection.sendall(("USER %s\r\n" % USER).encode())
                lines.readline()
                connection.sendall(("PASS %s\r\nNOOP\r\nQUIT\r\n" % PASSWORD).encode())
                if lines.readline().startswith(b"230 "):
                    counts["ftp"] += 1
        except OSError:
            time.sleep(0.01)  # between a port's stop and its start


def run(host):
    wait_until(lambda: host.starts() == 1, 20, "the FTP server's start")
    stop = threading.Event()
    counts = {"cgi": 0, "ftp": 0}
    clients = [threading.Thread(target=keep_running_programs, args=(host, stop, counts))
               for _ in range(CGI_CLIENTS)]
    clients += [threading.Thread(target=keep_logging_in, args=(host, stop, counts))
                for _ in range(FTP_CLIENTS)]
    for client in clients:
        client.start()
    try:
        wait_until(lambda: counts["cgi"] > 10 and counts["ftp"] > 2, 20, "the load to run")
        for restart in range(RESTARTS):
            if restart % 2 == 1:
                host.ftp_port = free_port()
                host.write_ini()
            host.restart()
            wait_until(lambda: host.starts() >= restart + 2 or "Cannot listen" in host.stderr(), 20,
                       "restart %d to start the FTP server again" % (restart + 1))
            if "Cannot listen" in host.stderr():
                fail("restart %d left FTP stopped: %s" % (restart + 1, host.stderr()))
            if not greets(host.ftp_port):
                fail("after restart %d FTP does not greet on port %d" % (restart + 1, host.ftp_port))
    finally:
        stop.set()
        for client in clients:
            client.join()
    print("%d restarts, %d CGI requests served, %d FTP logins" % (RESTARTS, counts["cgi"], counts["ftp"]))


def main():
    headless = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        host = Host(headless, work)
        try:
            run(host)
        finally:
            stop_host(host.process)


if __name__ == "__main__":
    main()
