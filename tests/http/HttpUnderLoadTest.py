#!/usr/bin/env python3
"""The HTTP server of the real headless program (MaxThreads 8) under clients that are slow, stalled
or speak another protocol, each from its own address 127.0.0.x with a small receive buffer.

    HttpUnderLoadTest.py stalled  <corvantis-headless>
    HttpUnderLoadTest.py slow     <corvantis-headless>
    HttpUnderLoadTest.py heads    <corvantis-headless>

stalled: 50 clients ask for a 64 MiB file and never read. Then 5 normal requests are answered
         within 1 s (the median; none over 5 s); the 50 are dropped by the no-progress limit (made
         3 s for the test) and the host grows by far less than one copy of the file. Then 8 clients
         (as many as MaxThreads) read none of a program's 900 KiB output, and normal requests are
         answered as quickly.
slow:    8 clients take 64 KiB of a 64 MiB file every 20 s; meanwhile normal requests are
         answered within 1 s (the median) and the slow clients are not dropped.
heads:   8, then 50 connections of each shape that begins no request or never ends its head (a
         TLS ClientHello, telnet negotiation, an FTP command, SMTP and SSH greetings, an HTTP/0.9
         line, a head sent halfway): normal requests are answered within 1 s (the median), the
         ClientHello and the telnet bytes get the read-failure reply and the close within 1 s,
         and a head sent in pieces over 10 s is served with its body whole.

CORVANTIS_CGIECHO names the test's CGI program that echoes its input.
"""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, resident_kib, stop_host, wait_until  # noqa: E402

BIG_BYTES = 64 * 1024 * 1024
SMALL_TEXT = b"small and quick\n"
RECEIVE_BUFFER = 4096
SEND_LIMIT_MS = 3000
ANSWER_BOUND = 1.0
ANSWER_MOST = 5.0
READ_FAILURE = b"HTTP/1.0 500 Internal Error\r\n\r\n<HTML>Internal Server Error!</HTML>\r\n\r\n\r\n"
CLIENT_HELLO = bytes.fromhex("16030100c4010000c00303") + os.urandom(32) + b"\x00\x00\x02\x13\x01\x01\x00"
SHAPES = [
    ("TLS ClientHello", CLIENT_HELLO),
    ("telnet negotiation", b"\xff\xfd\x18\xff\xfd\x20\xff\xfb\x1f"),
    ("FTP command", b"USER anonymous\r\n"),
    ("SMTP greeting", b"220 mail.example ESMTP\r\n"),
    ("SSH greeting", b"SSH-2.0-OpenSSH_9.6\r\n"),
    ("HTTP/0.9 line", b"GET /small.txt\r\n"),
    ("head sent halfway", b"GET /small.txt HTTP/1.0\r\nUser-Agent: half"),
]


def start_host(headless, work, send_limit_ms=None):
    folder = os.path.join(work, "prog")
    docs = os.path.join(folder, "docs")
    os.makedirs(docs)
    with open(os.path.join(docs, "small.txt"), "wb") as small:
        small.write(SMALL_TEXT)
    with open(os.path.join(docs, "big.bin"), "wb") as big:
        block = bytes(range(256)) * 4096
        for _ in range(BIG_BYTES // len(block)):
            big.write(block)
    os.makedirs(os.path.join(folder, "scripts"))
    shutil.copy(os.environ["CORVANTIS_CGIECHO"], os.path.join(folder, "scripts", "echo.exe"))
    with open(os.path.join(folder, "corvant.ini"), "w", newline="") as ini:
        ini.write("[Server]\r\nPort=0\r\n[Threads]\r\nMaxThreads=8\r\n")
    environment = dict(os.environ)
    if send_limit_ms:
        environment["CORVANTIS_HTTP_TIME_LIMITS"] = "30000,%d" % send_limit_ms
    errors = open(os.path.join(work, "stderr.txt"), "w+")
    host = subprocess.Popen([headless, folder], stdout=subprocess.DEVNULL, stderr=errors, env=environment)

    def told_port():
        if host.poll() is not None:
            fail("corvantis-headless ended: " + open(errors.name).read())
        found = re.search(r"on port (\d+)", open(errors.name).read())
        return found and int(found.group(1))

    return host, wait_until(told_port, 20, "the HTTP port")


def client(port, number, request):
    """A connection from 127.0.0.<number> with a small receive buffer that has sent `request`."""
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    connection.bind(("127.0.0.%d" % number, 0))
    connection.settimeout(10)
    connection.connect(("127.0.0.1", port))
    if request:
        connection.sendall(request)
    return connection


def read_all(connection, seconds):
    """Everything the server sends until it closes; None when it has not closed in time."""
    connection.settimeout(seconds)
    received = b""
    try:
        while True:
            more = connection.recv(65536)
            if not more:
                return received
            received += more
    except ConnectionResetError:
        return received
    except socket.timeout:
        return None


def socket_count(pid):
    """The sockets the process holds open."""
    folder = "/proc/%d/fd" % pid
    count = 0
    for name in os.listdir(folder):
        try:
            count += os.readlink(os.path.join(folder, name)).startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


def timed_small_request(port):
    started = time.monotonic()
    connection = client(port, 200, b"GET /small.txt HTTP/1.0\r\n\r\n")
    reply = read_all(connection, 20)
    took = time.monotonic() - started
    connection.close()
    if reply is None or not reply.startswith(b"HTTP/1.0 200 OK\r\n") or not reply.endswith(SMALL_TEXT):
        fail("the normal request was not answered: %r" % (reply or b"")[:200])
    return took


def check_answer_times(times, what):
    print("%s: normal requests answered in %s" % (what, ", ".join("%.0f ms" % (1000 * t) for t in times)))
    if statistics.median(times) > ANSWER_BOUND or max(times) > ANSWER_MOST:
        fail("normal requests waited %s" % what)


def run_stalled(headless, work):
    host, port = start_host(headless, work, SEND_LIMIT_MS)
    try:
        timed_small_request(port)
        before = resident_kib(host.pid)
        stalled = [client(port, 2 + i, b"GET /big.bin HTTP/1.0\r\n\r\n") for i in range(50)]
        time.sleep(0.5)
        check_answer_times([timed_small_request(port) for _ in range(5)], "while 50 clients read nothing")
        most = resident_kib(host.pid)
        held = socket_count(host.pid)
        if held < 50:
            fail("the host holds %d connections, not the 50 stalled ones" % held)
        # Dropped once the limit has passed without progress: the host lets go of every one.
        wait_until(lambda: socket_count(host.pid) < held - 49, SEND_LIMIT_MS / 1000 + 20,
                   "the no-progress limit to drop the clients that read nothing")
        most = max(most, resident_kib(host.pid))
        for connection in stalled:
            connection.close()
        print("host %d KiB before, at most %d KiB with 50 stalled replies" % (before, most))
        if most - before > 48 * 1024:
            fail("the host grew by %d KiB for 50 replies nobody reads" % (most - before))
        # A program's whole output, read by the server before the reply goes out (within what it
        # keeps in memory), is finished for them by the loop as well.
        body = b"p" * (900 * 1024)
        post = b"POST /scripts/echo.exe HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        programs = [client(port, 60 + i, post) for i in range(8)]
        time.sleep(1)
        check_answer_times([timed_small_request(port) for _ in range(5)], "while 8 clients read no program output")
        for connection in programs:
            connection.close()
    finally:
        stop_host(host)


def run_slow(headless, work):
    host, port = start_host(headless, work)
    try:
        slow = [client(port, 2 + i, b"GET /big.bin HTTP/1.0\r\n\r\n") for i in range(8)]
        times = []
        for round_number in range(2):
            for connection in slow:
                taken = 0
                while taken < 64 * 1024:
                    more = connection.recv(64 * 1024 - taken)
                    if not more:
                        fail("a slow client was dropped")
                    taken += len(more)
            round_end = time.monotonic() + (20 if round_number == 0 else 0)
            while True:
                times.append(timed_small_request(port))
                if time.monotonic() >= round_end:
                    break
                time.sleep(1)
        check_answer_times(times, "while 8 clients take 64 KiB every 20 s")
        for connection in slow:
            connection.close()
    finally:
        stop_host(host)


def run_heads(headless, work):
    host, port = start_host(headless, work)
    try:
        for count in (8, 50):
            held = []
            for index, (name, request) in enumerate(SHAPES):
                for i in range(count):
                    started = time.monotonic()
                    held.append((name, started, client(port, 2 + (index * count + i) % 250, request)))
            time.sleep(0.3)
            check_answer_times([timed_small_request(port) for _ in range(5)], "beside %d of each shape" % count)
            for name, started, connection in held:
                if name in ("TLS ClientHello", "telnet negotiation"):
                    reply = read_all(connection, 10)
                    if reply != READ_FAILURE:
                        fail("%s: %r" % (name, reply))
                    if time.monotonic() - started > ANSWER_MOST:
                        fail("%s was answered only after %.1f s" % (name, time.monotonic() - started))
            for _, _, connection in held:
                connection.close()
        # A head that takes 10 s in pieces, within its read limit, and a body sent whole: the
        # program gets every byte of it.
        body = bytes(range(256)) * 400
        request = b"POST /scripts/echo.exe HTTP/1.0\r\nContent-Length: %d\r\nUser-Agent: trickle\r\n\r\n" % len(body)
        connection = client(port, 251, b"")
        pieces = [request[i:i + 8] for i in range(0, len(request), 8)]
        for piece in pieces:
            connection.sendall(piece)
            time.sleep(10 / len(pieces))
        connection.sendall(body)
        reply = read_all(connection, 20)
        if reply is None or not reply.startswith(b"HTTP/1.0 200 OK\r\n") or not reply.endswith(b"stdin=" + body):
            fail("the head sent in pieces over 10 s: %r" % (reply or b"")[:200])
        connection.close()
    finally:
        stop_host(host)


def main():
    mode, headless = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        {"stalled": run_stalled, "slow": run_slow, "heads": run_heads}[mode](headless, work)


if __name__ == "__main__":
    main()
