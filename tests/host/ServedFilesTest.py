#!/usr/bin/env python3
"""The real headless program on a copy of the default program folder, asked by real clients.

    ServedFilesTest.py types  <corvantis-headless>
    ServedFilesTest.py realm  <corvantis-headless>
    ServedFilesTest.py log    <corvantis-headless>
    ServedFilesTest.py cache  <corvantis-headless>

types: images, fonts, data and video files go out with today's content types, and the types of
       the built-in table (style sheets, pages) stay as they were.
realm: curl logs in to a realm with a password that holds colons, and a program behind the realm
       gets the user as REMOTE_USER; the password cut at one of its colons is refused.
log:   a request whose URL holds encoded double quotes is logged with them as %22, so that the
       line keeps its fields.
cache: a file copied over with cp -p (same size, same modification time, same inode) is served
       with its new content.
"""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e import fail, stop_host, wait_until  # noqa: E402

DEFAULT_FOLDER = os.path.join(HERE, "..", "..", "dist", "programdir")


class Host:
    """corvantis-headless on a copy of the default program folder, `extra` appended to its
    corvant.ini, on a port the system chooses."""

    def __init__(self, headless, work, extra=""):
        self.folder = os.path.join(work, "prog")
        shutil.copytree(DEFAULT_FOLDER, self.folder)
        ini_path = os.path.join(self.folder, "corvant.ini")
        with open(ini_path, newline="") as ini:
            shipped = ini.read()
        if "[Server]\r\nPort=8080\r\n" not in shipped:
            fail("the default corvant.ini has no Port=8080 line")
        with open(ini_path, "w", newline="") as ini:
            ini.write(shipped.replace("[Server]\r\nPort=8080\r\n",
                                      "[Server]\r\nPort=0\r\nIP Address=127.0.0.1\r\n", 1) + extra)
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.errors = open(os.path.join(work, "stderr.txt"), "w+")
        self.process = subprocess.Popen([headless, self.folder], stdout=subprocess.DEVNULL, stderr=self.errors)
        self.port = int(wait_until(self.told_port, 20, "the HTTP server"))

    def told_port(self):
        if self.process.poll() is not None:
            fail("corvantis-headless ended: " + open(self.errors.name).read())
        found = re.search(r"serving .* on port (\d+)", open(self.errors.name).read())
        return found and found.group(1)

    def docs(self, *parts):
        return os.path.join(self.folder, "docs", *parts)

    def get(self, path, headers=None):
        """The status, the headers and the body of GET path."""
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def curl(self, *args):
        """curl's output (the status code last) for args against this host."""
        done = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-w", "\n%{http_code}", *args],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            fail("curl %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def stop(self):
        stop_host(self.process)
        self.errors.close()


def served_types(headless, work):
    host = Host(headless, work)
    try:
        cases = {
            "logo.png": "image/png", "logo.svg": "image/svg+xml", "data.json": "application/json",
            "font.woff": "font/woff", "font.woff2": "font/woff2", "favicon.ico": "image/vnd.microsoft.icon",
            "photo.webp": "image/webp", "clip.mp4": "video/mp4", "README.md": "text/markdown",
            "app.mjs": "text/javascript", "code.wasm": "application/wasm", "feed.xml": "application/xml",
            # Lines of the built-in table keep their types.
            "style.css": "text/css", "page.html": "text/html", "old.gif": "image/gif",
            "script.js": "application/x-javascript",
            # An extension no line names.
            "notes.unknown": "text/html",
        }
        os.makedirs(host.docs("t"))
        for name in cases:
            with open(host.docs("t", name), "wb") as served:
                served.write(b"x" * 10)
        for name, expected in cases.items():
            status, headers, _ = host.get("/t/" + name)
            if status != 200 or headers.get("Content-Type") != expected:
                fail("/t/%s gave %d %s, not %s" % (name, status, headers.get("Content-Type"), expected))
    finally:
        host.stop()
    print("%d files served with their content types" % len(cases))


def realm_login(headless, work):
    password = "pa:ss:word"
    host = Host(headless, work, "[Security]\r\nUse Realm Security=1\r\n[Users]\r\nbob=%s\r\n"
                "[Realms]\r\n0:bob=/private/\r\n1:bob=/scripts/who.bat\r\n" % password)
    try:
        os.makedirs(host.docs("private"))
        with open(host.docs("private", "a.html"), "w") as page:
            page.write("secret page")
        with open(os.path.join(host.folder, "scripts", "who.bat"), "w") as program:
            program.write('printf "Content-Type: text/plain\\r\\n\\r\\n"\nprintf "user=%s" "$REMOTE_USER"\n')
        base = "http://127.0.0.1:%d" % host.port
        cases = [
            ("bob:" + password, "/private/a.html", "secret page\n200"),
            ("bob:" + password, "/scripts/who.bat", "user=bob\n200"),
            ("bob:pa", "/private/a.html", "\n401"),
            ("bob:pa:ss", "/private/a.html", "\n401"),
            ("bob:" + password + ":", "/private/a.html", "\n401"),
        ]
        for credentials, path, expected in cases:
            got = host.curl("-u", credentials, base + path)
            if got != expected:
                fail("%s as %s gave %r, not %r" % (path, credentials, got, expected))
        # The same through a client that builds the header itself.
        token = base64.b64encode(("bob:" + password).encode()).decode()
        status, _, body = host.get("/private/a.html", {"Authorization": "Basic " + token})
        if status != 200 or body != b"secret page":
            fail("urllib with the password gave %d %r" % (status, body))
    finally:
        host.stop()
    print("a password with colons logs in, its cut forms do not, and the program gets REMOTE_USER")


def log_line(headless, work):
    log_path = os.path.join(work, "http.log")
    host = Host(headless, work, "[Logging]\r\nHTTP Log To File=1\r\nHTTP LogFile Name=%s\r\n"
                "HTTP Refresh Interval=100\r\n" % log_path)
    try:
        status, _, _ = host.get("/nope%22%20200%2099999%20%22x")
        if status != 404:
            fail("the missing page gave %d" % status)

        def logged():
            if not os.path.exists(log_path):
                return None
            return [line for line in open(log_path, newline="").read().split("\r\n") if "/nope" in line]
        lines = wait_until(logged, 10, "the log line")
    finally:
        host.stop()
    fields = re.fullmatch(r'127\.0\.0\.1 - - \[[^]]+\] "([^"]*)" (\d+) (\d*)', lines[0])
    if not fields or fields.groups()[:2] != ("/nope%22 200 99999 %22x", "404"):
        fail("the log line is %r" % lines[0])
    print("the quotes of the URL are logged as %22: " + lines[0])


def cache_copy(headless, work):
    host = Host(headless, work)
    try:
        page = host.docs("c.txt")
        with open(page, "w") as served:
            served.write("old\n")
        status, _, body = host.get("/c.txt")
        if (status, body) != (200, b"old\n"):
            fail("the first GET gave %d %r" % (status, body))
        source = os.path.join(work, "c.new")
        with open(source, "w") as new:
            new.write("new\n")
        # cp -p writes into the same file and gives it the source's modification time: the one the
        # cached copy has.
        shipped = os.stat(page)
        os.utime(source, ns=(shipped.st_atime_ns, shipped.st_mtime_ns))
        subprocess.run(["cp", "-p", source, page], check=True)
        copied = os.stat(page)
        if (copied.st_ino, copied.st_size, copied.st_mtime_ns) != (shipped.st_ino, shipped.st_size,
                                                                   shipped.st_mtime_ns):
            fail("cp -p changed the file's inode, size or modification time")
        status, _, body = host.get("/c.txt")
        if (status, body) != (200, b"new\n"):
            fail("after cp -p the GET gave %d %r" % (status, body))
    finally:
        host.stop()
    print("a file copied over with cp -p is served anew")


def main():
    mode, headless = sys.argv[1], sys.argv[2]
    cases = {"types": served_types, "realm": realm_login, "log": log_line, "cache": cache_copy}
    with tempfile.TemporaryDirectory() as work:
        cases[mode](headless, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
