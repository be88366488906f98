#!/usr/bin/env python3
"""The first start of the real headless program on a fresh copy of the default program folder.

    FirstRunTest.py <corvantis-headless> <default program folder>

The first start adds what the window's first start adds: the /sysimages/ and /syshelp/ aliases
(folder listings show their icons, the help pages are served) and the sample SSI folder (its page
gets its includes), in corvant.ini as well, and writes the first-run mark under XDG_CONFIG_HOME.
A second start adds nothing.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, wait_until  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get(port, path):
    """The status and body of GET path, or the status of the error."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


class Headless:
    """corvantis-headless on `folder` until stop()."""

    def __init__(self, headless, folder, work):
        self.errors = open(os.path.join(work, "stderr.txt"), "w+")
        self.process = subprocess.Popen([headless, folder], stdout=subprocess.DEVNULL, stderr=self.errors)
        wait_until(self.serving, 20, "the HTTP server")

    def serving(self):
        if self.process.poll() is not None:
            fail("corvantis-headless ended: " + open(self.errors.name).read())
        return re.search(r"serving .* on port \d+", open(self.errors.name).read())

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("corvantis-headless did not end on SIGTERM")
        self.errors.close()
        if status != 0:
            fail("corvantis-headless ended with %d" % status)


def main():
    headless, default_folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        folder = os.path.join(work, "prog")
        shutil.copytree(default_folder, folder)
        ini_path = os.path.join(folder, "corvant.ini")
        port = free_port()
        with open(ini_path, newline="") as ini:
            shipped = ini.read()
        if "Port=8080\r\n" not in shipped:
            fail("the default corvant.ini has no Port=8080 line")
        with open(ini_path, "w", newline="") as ini:
            ini.write(shipped.replace("Port=8080\r\n", "Port=%d\r\n" % port, 1))

        host = Headless(headless, folder, work)
        try:
            status, icon = get(port, "/sysimages/dir.gif")
            with open(os.path.join(default_folder, "sysimages", "dir.gif"), "rb") as shipped_icon:
                if status != 200 or icon != shipped_icon.read():
                    fail("/sysimages/dir.gif gave %d" % status)
            status, help_page = get(port, "/syshelp/index.html")
            if status != 200 or b"<html" not in help_page.lower():
                fail("/syshelp/index.html gave %d" % status)
            status, page = get(port, "/samples/include.shtml")
            if status != 200 or b"This line was included from footer.inc." not in page or b"<!--#" in page:
                fail("the sample SSI page was not processed: %d %r" % (status, page[:200]))
        finally:
            host.stop()

        with open(ini_path, newline="") as ini:
            first = ini.read()
        for line in ("/sysimages/=%s/sysimages/\r\n" % folder, "/syshelp/=%s/syshelp/\r\n" % folder,
                     "%s/docs/samples/=\r\n" % folder):
            if line not in first:
                fail("corvant.ini lacks %r:\n%s" % (line, first))
        mark_path = os.path.join(work, "config", "Halcyra", "Corvantis.reg")
        if not os.path.exists(mark_path) or '"First Startup"=dword:00000000' not in open(mark_path).read():
            fail("no first-run mark in " + mark_path)

        Headless(headless, folder, work).stop()
        with open(ini_path, newline="") as ini:
            if ini.read() != first:
                fail("the second start changed corvant.ini")
    print("the first start added the aliases, the SSI folder and the mark; the second added nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
