#!/usr/bin/env python3
"""The real headless program at its descriptor limit.

    DescriptorLimitTest.py <corvantis-headless>

corvantis-headless runs with RLIMIT_NOFILE 64 and HTTP, FTP and the remote administration site
on ports of its own. As many idle FTP sessions as it serves at once are opened (one more is
refused), then idle HTTP connections until it has no descriptor left, then further FTP and site
connections and an HTTP request, so that every listener finds no descriptor for what waits.
Meanwhile its threads neither run nor wait to run more than a small share of the time (they would
spin otherwise); once the idle HTTP connections go, the listeners take what waited (the FTP
connections beyond the bound are refused), HTTP answers the request sent while the host was full,
and new HTTP, FTP and site connections are served.
"""

import os
import re
import resource
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, stop_host, wait_until  # noqa: E402

LIMIT = 64
# The FTP sessions served at once by default: a quarter of the descriptor limit.
FTP_SESSIONS = LIMIT // 4
FTP_WAITING = 10
SITE_WAITING = 5
# Idle HTTP connections (a request begun), each held by a connection thread of its own, fill what
# descriptors are left.
HTTP_IDLE = LIMIT
# The share of one processor that the host's threads may use (running, or ready to run) while
# it is full; one spinning thread alone takes all of it however loaded the machine is.
MOST_BUSY_SHARE = 0.5



def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def busy_seconds(pid):
    """The time the process's threads ran or waited to run, from the scheduler's counts."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stats:
                ran, waited = stats.read().split()[:2]
        except OSError:
            continue  # a thread that has just ended
        total += int(ran) + int(waited)
    return total / 1e9


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def has_line(connection):
    return bool(select.select([connection], [], [], 0)[0])


def read_reply(connection, seconds):
    connection.settimeout(seconds)
    data = b""
    try:
        while b"\r\n" not in data:
            more = connection.recv(4096)
            if not more:
                break
            data += more
    except OSError:
        pass
    return data.decode("latin-1")


def http_get(connection):
    connection.sendall(b"GET / HTTP/1.0\r\n\r\n")


def read_all(connection, seconds):
    connection.settimeout(seconds)
    data = b""
    try:
        while True:
            more = connection.recv(65536)
            if not more:
                break
            data += more
    except OSError:
        pass
    return data.decode("latin-1")


def main():
    headless = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        folder = os.path.join(work, "prog")
        os.makedirs(os.path.join(folder, "docs"))
        os.makedirs(os.path.join(folder, "ftp"))
        with open(os.path.join(folder, "docs", "index.html"), "w") as page:
            page.write("<html>full</html>")
        with open(os.path.join(folder, "corvant.ini"), "w", newline="") as ini:
            ini.write("[Server]\r\nPort=0\r\nAutoStartFTP=1\r\n[Threads]\r\nMaxThreads=%d\r\n[FTP]\r\nPort=0\r\n"
                      "[Security]\r\nRemote User=admin\r\nEnable Remote Admin=1\r\n"
                      "[Remote Admin]\r\nPort=0\r\n[Users]\r\nadmin=x\r\n" % (2 * HTTP_IDLE))
        errors_path = os.path.join(work, "stderr.txt")
        with open(errors_path, "w+") as errors:
            host = subprocess.Popen(
                [headless, folder], stdout=subprocess.DEVNULL, stderr=errors,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT)))
            held = []
            try:
                run(host, errors_path, held)
            finally:
                for connection in held:
                    connection.close()
                stop_host(host)


def told_ports(host, errors_path):
    if host.poll() is not None:
        fail("corvantis-headless ended: " + open(errors_path).read())
    text = open(errors_path).read()
    found = [re.search(pattern, text) for pattern in
             (r" on port (\d+)\n", r"FTP on port (\d+)", r"remote administration on port (\d+)")]
    return all(found) and [int(match.group(1)) for match in found]


def run(host, errors_path, held):
    http_port, ftp_port, site_port = wait_until(lambda: told_ports(host, errors_path), 20, "the ports")

    ftp = []
    for _ in range(FTP_SESSIONS):
        connection = connect(ftp_port)
        held.append(connection)
        ftp.append(connection)
        if not read_reply(connection, 20).startswith("220 "):
            fail("FTP session %d of %d was not greeted" % (len(ftp), FTP_SESSIONS))
    beyond = connect(ftp_port)
    held.append(beyond)
    if read_all(beyond, 20) != "421 Too many users connected.\r\n":
        fail("the FTP session beyond the bound was not refused")

    idle = []
    for _ in range(HTTP_IDLE):
        before = descriptors(host.pid)
        if before >= LIMIT:
            break
        connection = connect(http_port)
        held.append(connection)
        idle.append(connection)
        # The start of a request: the listener takes only connections that have sent something.
        connection.sendall(b"GET / HTTP/1.0\r\n")
        wait_until(lambda: descriptors(host.pid) > before, 20, "an idle HTTP connection to be taken")
    wait_until(lambda: descriptors(host.pid) >= LIMIT, 20, "the host to use every descriptor")
    waiting = [connect(ftp_port) for _ in range(FTP_WAITING)]
    held.extend(waiting)
    site = [connect(site_port) for _ in range(SITE_WAITING)]
    held.extend(site)
    request = connect(http_port)
    held.append(request)
    http_get(request)

    # Full: the listeners have connections waiting that they cannot take.
    start, busy = time.monotonic(), busy_seconds(host.pid)
    deadline = start + 2.0
    while time.monotonic() < deadline:
        time.sleep(0.1)
    share = (busy_seconds(host.pid) - busy) / (time.monotonic() - start)
    if share > MOST_BUSY_SHARE:
        fail("the host's threads were busy %.2f of the time while full" % share)
    if host.poll() is not None:
        fail("corvantis-headless ended: " + open(errors_path).read())
    if any(has_line(connection) for connection in waiting):
        fail("an FTP connection was answered while the host was full")

    # The idle HTTP connections go: the listeners take what waited, the FTP connections beyond
    # the bound are refused, the site's are answered, and the request sent meanwhile is answered.
    for connection in idle:
        connection.close()
        held.remove(connection)
    reply = read_all(request, 20)
    if not reply.startswith("HTTP/1.0 200 "):
        fail("the HTTP request sent while full: %r" % reply)
    for connection in waiting:
        if read_all(connection, 20) != "421 Too many users connected.\r\n":
            fail("an FTP connection beyond the bound that waited was not refused")
    for connection in site:
        http_get(connection)
    for connection in site:
        if not read_all(connection, 20).startswith("HTTP/1.0 401"):
            fail("a connection to the site that waited was not answered")

    page = connect(http_port)
    held.append(page)
    http_get(page)
    reply = read_all(page, 20)
    if not reply.startswith("HTTP/1.0 200 ") or not reply.endswith("\r\n\r\n<html>full</html>"):
        fail("an HTTP request once descriptors were free: %r" % reply)

    # A session that goes makes room for a new one.
    ftp[0].sendall(b"QUIT\r\n")
    if read_all(ftp[0], 20) != "221 Goodbye.\r\n":
        fail("QUIT of an FTP session")

    def greeted_anew():
        fresh = connect(ftp_port)
        held.append(fresh)
        return read_reply(fresh, 20).startswith("220 ")

    wait_until(greeted_anew, 20, "a new FTP session once one had gone")
    asked = connect(site_port)
    held.append(asked)
    http_get(asked)
    if not read_all(asked, 20).startswith("HTTP/1.0 401"):
        fail("a new connection to the site was not answered")
    # A session that stayed all along is still served.
    stayed = ftp[-1]
    stayed.sendall(b"NOOP\r\n")
    if not read_reply(stayed, 20).startswith("200 "):
        fail("an FTP session that stayed was not answered")


if __name__ == "__main__":
    main()
