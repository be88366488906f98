"""What the end-to-end test scripts share: failing with a message, and waiting with a deadline."""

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
