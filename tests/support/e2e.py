"""What the end-to-end test scripts share: failing with a message, waiting with a deadline, ending
the host and reading its memory."""

import subprocess
import sys
import time


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def wait_until(condition, seconds, what):
    """The first true value of condition(), asked until `seconds` have passed; fails after that."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    fail("timed out waiting for " + what)


def stop_host(host):
    """Ends corvantis-headless as SIGTERM does; fails when it does not end within 20 s."""
    host.terminate()
    try:
        host.wait(20)
    except subprocess.TimeoutExpired:
        host.kill()
        fail("corvantis-headless did not end on SIGTERM")


def resident_kib(pid):
    """The resident set of a process, in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    fail("no VmRSS for process %d" % pid)
