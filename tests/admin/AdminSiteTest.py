#!/usr/bin/env python3
"""The remote administration site of the real headless program, driven by real clients.

    AdminSiteTest.py curl    <corvantis-headless>
    AdminSiteTest.py browser <corvantis-headless> [--screenshot <png>]

curl:    curl logs in, reads the pages and runs the commands; the HTTP port stops answering after
         a stop, answers after a start, and a restart reads corvant.ini again.
browser: headless Chromium loads the frame set and its three frames, opens the Server section and
         stops and starts the HTTP server with the status page's buttons (driven through the
         browser's own debugging pipe); a page of another site (served by the HTTP server) that
         posts a command in a text/plain form body while the browser is logged in changes nothing,
         nor do the same bytes from a raw socket. Exits 77 (skipped) when Chromium is not installed.
"""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import fail, wait_until  # noqa: E402

SKIPPED = 77
USER, PASSWORD = "admin", "s3cret"  # a password as typed in corvant.ini



def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


class Host:
    """corvantis-headless on a program folder of its own, with the site on a port it chooses."""

    def __init__(self, headless, work):
        self.work = work
        self.folder = os.path.join(work, "prog")
        os.makedirs(os.path.join(self.folder, "docs"))
        for name in ("index.html", "other.html"):
            with open(os.path.join(self.folder, "docs", name), "w") as page:
                page.write("<html>%s</html>" % name)
        self.http_port = free_port()
        self.ftp_port = free_port()
        self.write_ini("")
        self.errors = open(os.path.join(work, "stderr.txt"), "w+")
        self.process = subprocess.Popen([headless, self.folder], stdout=subprocess.DEVNULL, stderr=self.errors)
        self.admin_port = int(wait_until(self.told_port, 20, "the site's port"))
        self.site = "http://127.0.0.1:%d" % self.admin_port

    def write_ini(self, extra):
        with open(os.path.join(self.folder, "corvant.ini"), "w", newline="") as ini:
            ini.write("[Server]\r\nPort=%d\r\n[Security]\r\nRemote User=%s\r\nEnable Remote Admin=1\r\n"
                      "[Remote Admin]\r\nPort=0\r\n[FTP]\r\nPort=%d\r\n[Users]\r\n%s=%s\r\n%s"
                      % (self.http_port, USER, self.ftp_port, USER, PASSWORD, extra))

    def told_port(self):
        if self.process.poll() is not None:
            fail("corvantis-headless ended: " + open(self.errors.name).read())
        found = re.search(r"remote administration on port (\d+)", open(self.errors.name).read())
        return found and found.group(1)

    def close(self):
        self.process.terminate()
        try:
            code = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("corvantis-headless did not end on SIGTERM")
        if code != 0:
            fail("corvantis-headless ended with %d: %s" % (code, open(self.errors.name).read()))


def curl(*arguments):
    done = subprocess.run(["curl", "-s", "-S", "-i", "--max-time", "10"] + list(arguments),
                          capture_output=True, timeout=30)
    return done.stdout.decode("latin-1")


def run_curl(host):
    site, login = host.site, "%s:%s" % (USER, PASSWORD)
    own = ["-u", login, "-e", site + "/MainFrame/Server"]
    refused = curl(site + "/")
    if refused != 'HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm="/"\r\nExpires: 0\r\n\r\n\r\n\r\n':
        fail("401 reply: %r" % refused)
    status = curl("-u", login, site + "/MainFrame/Server")
    if "<B>HTTP Server: Running</B>" not in status:
        fail("status page: %r" % status)

    # A command without the site as Referer answers its page and changes nothing.
    if "Service is being stopped!" not in curl("-u", login, site + "/HTTPStop?"):
        fail("stop page")
    if not answers(host.http_port):
        fail("a command without the site's Referer stopped the server")

    curl(*own, site + "/HTTPStop?")
    wait_until(lambda: not answers(host.http_port), 10, "the HTTP port to stop answering")
    if "<B>HTTP Server: Stopped</B>" not in curl("-u", login, site + "/MainFrame/Server"):
        fail("status page after the stop")
    curl(*own, site + "/HTTPStart?")
    wait_until(lambda: answers(host.http_port), 10, "the HTTP port to answer")
    index = curl("http://127.0.0.1:%d/" % host.http_port)
    if "<html>index.html</html>" not in index:
        fail("the served page: %r" % index)

    host.write_ini("[HTML]\r\nDefaultDoc=other.html\r\n")
    if "Service is being restarted!" not in curl(*own, site + "/FTPRestart?"):
        fail("restart page")
    wait_until(lambda: "<html>other.html</html>" in curl("http://127.0.0.1:%d/" % host.http_port), 10,
               "the restart to read corvant.ini again")


class Browser:
    """Headless Chromium driven through its debugging pipe (no network port of its own)."""

    def __init__(self, chromium, work):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def pipes_as_3_and_4():
            read, write = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read, 3)
            os.dup2(write, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(work, "chromium"), "--remote-debugging-pipe",
             "--window-size=900,520", "--hide-scrollbars", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3, 4), preexec_fn=pipes_as_3_and_4)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, session=None, errors_fail=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            while b"\0" in self.pending:
                raw, self.pending = self.pending.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        if errors_fail:
                            fail("%s: %s" % (method, reply["error"]))
                        return None
                    return reply["result"]
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                fail("Chromium ended")
            self.pending += chunk
        fail("no answer to " + method)

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def evaluate(self, expression):
        """The value of `expression` in the page; None while the page is between two documents."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, self.session,
                           errors_fail=False)
        return result["result"].get("value") if result else None

    def frame_texts(self):
        """The text of each frame of the frame set, head, navigation and main; None while one is loading."""
        return self.evaluate("""(() => {
            const frames = [...document.querySelectorAll('frame')];
            // A frame whose page has not come yet still shows its first, empty document.
            return frames.map(f => { const d = f.contentDocument;
                                     return d && d.location.protocol === 'http:' && d.readyState === 'complete' &&
                                            d.body ? d.body.innerText : null; });
        })()""")

    def main_frame_shows(self, text):
        texts = self.frame_texts()
        return texts and len(texts) == 3 and texts[2] is not None and text in texts[2]

    def close(self):
        try:
            self.call("Browser.close")
        except SystemExit:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


FORGE_PAGE = """<html><body><script>
// A page of another site: a text/plain form whose body holds a command's request line and the
// administration site's own Referer, posted to the site at once.
const form = document.createElement('form');
form.method = 'POST';
form.enctype = 'text/plain';
form.action = '%(site)s/';
const field = document.createElement('input');
field.type = 'hidden';
field.name = 'GET /HTTPStop? HTTP/1.0\\r\\nReferer: %(site)s/MainFrame/Server\\r\\nx';
field.value = '';
form.appendChild(field);
document.body.appendChild(form);
form.submit();
</script></body></html>"""


def forged_body(host):
    return "GET /HTTPStop? HTTP/1.0\r\nReferer: %s/MainFrame/Server\r\nx=\r\n" % host.site


def send_forged_post(host):
    """The bytes of the forging page's post, from a raw socket; the reply."""
    body = forged_body(host)
    credentials = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
    request = ("POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic %s\r\n"
               "Content-Type: text/plain\r\nReferer: http://127.0.0.1:%d/forge.html\r\n"
               "Content-Length: %d\r\n\r\n%s" % (host.admin_port, credentials, host.http_port, len(body), body))
    with socket.create_connection(("127.0.0.1", host.admin_port), timeout=10) as raw:
        raw.sendall(request.encode())
        reply = b""
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                return reply.decode("latin-1")
            reply += chunk


def commands_done(host, ftp_state):
    """Starts or stops FTP through the site and waits until it shows: the commands posted before
    it have been carried out by then."""
    own = ["-u", "%s:%s" % (USER, PASSWORD), "-e", host.site + "/MainFrame/Server"]
    curl(*own, host.site + ("/FTPStart?" if ftp_state == "Running" else "/FTPStop?"))
    wait_until(lambda: "<B>FTP Server: %s</B>" % ftp_state in curl("-u", own[1], host.site + "/MainFrame/Server"),
               10, "FTP to show " + ftp_state)


def check_still_running(host, what):
    if not answers(host.http_port):
        fail(what + " stopped the HTTP server")
    if "<B>HTTP Server: Running</B>" not in curl("-u", "%s:%s" % (USER, PASSWORD), host.site + "/MainFrame/Server"):
        fail(what + " changed the HTTP server's state")


def run_forged_commands(host, browser):
    with open(os.path.join(host.folder, "docs", "forge.html"), "w") as page:
        page.write(FORGE_PAGE % {"site": host.site})
    browser.page("Page.navigate", {"url": "http://127.0.0.1:%d/forge.html" % host.http_port})
    wait_until(lambda: (browser.evaluate("location.href") or "").startswith(host.site + "/") and
               browser.evaluate("document.readyState") == "complete", 30, "the forged post's reply in the browser")
    commands_done(host, "Running")
    check_still_running(host, "the forged post from Chromium")

    reply = send_forged_post(host)
    if not reply.startswith("HTTP/1.0 200 OK\r\n") or 'location.href="/Main"' not in reply:
        fail("reply to the raw forged post: %r" % reply)
    commands_done(host, "Stopped")
    check_still_running(host, "the raw forged post")


def run_browser(host, chromium, screenshot):
    browser = Browser(chromium, host.work)
    try:
        browser.page("Page.enable")
        address = "http://%s:%s@127.0.0.1:%d/" % (USER, PASSWORD, host.admin_port)
        browser.page("Page.navigate", {"url": address})
        # The root page sends the browser on to the frame set, whose three frames load.
        texts = wait_until(lambda: (lambda t: t if t and len(t) == 3 and None not in t else None)(browser.frame_texts()),
                           30, "the frame set and its three frames")
        location = browser.evaluate("location.pathname")
        if location != "/Main":
            fail("the frame set is at %r" % location)
        if "ODY Corvantis" not in texts[0] or "System Administration" not in texts[0] or "Current Time: " not in texts[0]:
            fail("head frame: %r" % texts[0])
        if not all(section in texts[1] for section in ("+ Server", "+ HTTP Server", "+ FTP Server")):
            fail("navigation frame: %r" % texts[1])
        if texts[2].strip() != "UNKNOWN:":
            fail("main frame: %r" % texts[2])

        # Opening the Server section shows the status page in the main frame.
        browser.evaluate("document.querySelectorAll('frame')[1].contentDocument.links[0].click()")
        wait_until(lambda: browser.main_frame_shows("HTTP Server: Running"), 30, "the status page")
        if screenshot:
            picture = browser.page("Page.captureScreenshot", {"format": "png"})["data"]
            with open(screenshot, "wb") as out:
                out.write(base64.b64decode(picture))

        # Its buttons, as a user presses them: the wait page, then the new state.
        press = "document.querySelectorAll('frame')[2].contentDocument.querySelector('input[value=\"%s\"]').click()"
        browser.evaluate(press % "Stop HTTP Server")
        wait_until(lambda: browser.main_frame_shows("HTTP Server: Stopped"), 30, "the status page after the stop")
        if answers(host.http_port):
            fail("the HTTP port still answers after the stop button")
        browser.evaluate(press % "Start HTTP Server")
        wait_until(lambda: browser.main_frame_shows("HTTP Server: Running"), 30, "the status page after the start")
        if not answers(host.http_port):
            fail("the HTTP port does not answer after the start button")

        run_forged_commands(host, browser)
    finally:
        browser.close()


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("curl", "browser"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, headless = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--screenshot" else None
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if mode == "browser" and not chromium:
        print("chromium is not installed: skipped")
        return SKIPPED
    if mode == "curl" and not shutil.which("curl"):
        print("curl is not installed: skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")  # the first-run mark of this run only
        host = Host(headless, work)
        try:
            if mode == "curl":
                run_curl(host)
            else:
                run_browser(host, chromium, screenshot)
        finally:
            host.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
