#!/usr/bin/env python3
"""The real headless program at its descriptor limit.

    DescriptorLimitTest.py <corvantis-headless>

corvantis-headless runs with RLIMIT_NOFILE 64 and HTTP, FTP and the remote administration site
on ports of its own. More idle FTP connections than it can take are opened, then connections to
the site as well, so that both listeners find no descriptor for what waits. Meanwhile its threads
neither run nor wait to run more than a small share of the time (they would spin otherwise); once
some FTP connections go, the listeners take what waited, HTTP answers a request sent while the
host was full, and new HTTP, FTP and site connections are served.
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

LIMIT = 64
FTP_CONNECTIONS = 120
SITE_CONNECTIONS = 20
# The share of one processor that the host's threads may use (running, or ready to run) while
# it is full; one spinning thread alone takes all of it however loaded the machine is.
MOST_BUSY_SHARE = 0.5


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    fail("timed out waiting for " + what)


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
        folder = os.path.join(work, "prog")
        os.makedirs(os.path.join(folder, "docs"))
        os.makedirs(os.path.join(folder, "ftp"))
        with open(os.path.join(folder, "docs", "index.html"), "w") as page:
            page.write("<html>full</html>")
        with open(os.path.join(folder, "corvant.ini"), "w", newline="") as ini:
            ini.write("[Server]\r\nPort=0\r\nAutoStartFTP=1\r\n[FTP]\r\nPort=0\r\n"
                      "[Security]\r\nRemote User=admin\r\nEnable Remote Admin=1\r\n"
                      "[Remote Admin]\r\nPort=0\r\n[Users]\r\nadmin=x\r\n")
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
                host.terminate()
                try:
                    host.wait(20)
                except subprocess.TimeoutExpired:
                    host.kill()
                    fail("corvantis-headless did not end on SIGTERM")


def told_ports(host, errors_path):
    if host.poll() is not None:
        fail("corvantis-headless ended: " + open(errors_path).read())
    text = open(errors_path).read()
    found = [re.search(pattern, text) for pattern in
             (r" on port (\d+)\n", r"FTP on port (\d+)", r"remote administration on port (\d+)")]
    return all(found) and [int(match.group(1)) for match in found]


def run(host, errors_path, held):
    http_port, ftp_port, site_port = wait_until(lambda: told_ports(host, errors_path), 20, "the ports")

    ftp = [connect(ftp_port) for _ in range(FTP_CONNECTIONS)]
    held.extend(ftp)
    wait_until(lambda: descriptors(host.pid) >= LIMIT, 20, "the host to use every descriptor")
    site = [connect(site_port) for _ in range(SITE_CONNECTIONS)]
    held.extend(site)
    request = connect(http_port)
    held.append(request)
    http_get(request)

    # Full: both listeners have connections waiting that they cannot take.
    start, busy = time.monotonic(), busy_seconds(host.pid)
    deadline = start + 2.0
    while time.monotonic() < deadline:
        time.sleep(0.1)
    share = (busy_seconds(host.pid) - busy) / (time.monotonic() - start)
    if share > MOST_BUSY_SHARE:
        fail("the host's threads were busy %.2f of the time while full" % share)
    if host.poll() is not None:
        fail("corvantis-headless ended: " + open(errors_path).read())

    # The connections that waited go, then some greeted FTP sessions: the listeners take what
    # waited, and the request sent meanwhile is answered.
    greeted = [connection for connection in ftp if has_line(connection)]
    if not greeted or len(greeted) >= FTP_CONNECTIONS:
        fail("%d of %d FTP connections were greeted" % (len(greeted), FTP_CONNECTIONS))
    for connection in [c for c in ftp if c not in greeted] + site + greeted[:20]:
        connection.close()
        held.remove(connection)
    reply = read_all(request, 20)
    if not reply.startswith("HTTP/1.0 200 "):
        fail("the HTTP request sent while full: %r" % reply)

    page = connect(http_port)
    held.append(page)
    http_get(page)
    reply = read_all(page, 20)
    if not reply.startswith("HTTP/1.0 200 ") or not reply.endswith("\r\n\r\n<html>full</html>"):
        fail("an HTTP request once descriptors were free: %r" % reply)

    fresh = connect(ftp_port)
    held.append(fresh)
    if not read_reply(fresh, 20).startswith("220 "):
        fail("a new FTP connection was not greeted")
    asked = connect(site_port)
    held.append(asked)
    http_get(asked)
    if not read_all(asked, 20).startswith("HTTP/1.0 401"):
        fail("a new connection to the site was not answered")
    # A session that stayed all along is still served.
    stayed = greeted[-1]
    if not read_reply(stayed, 5).startswith("220 "):
        fail("the greeting of an FTP session that stayed")
    stayed.sendall(b"NOOP\r\n")
    if not read_reply(stayed, 20).startswith("200 "):
        fail("an FTP session that stayed was not answered")


if __name__ == "__main__":
    main()
