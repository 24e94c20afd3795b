# SPDX-License-Identifier: Apache-2.0
"""Running the built velk-check-time binary from end-to-end tests.

CTest passes the binary's path in VELK_BINARY. Tests compare whole output
lines and exit statuses: the exact text is the product.
"""
import os
import re
import subprocess

BINARY = os.environ.get("VELK_BINARY", "velk-check-time")

UNHANDLED = "UNKNOWN: Unhandled error:"
# The ERROR record of the standard-output log layer, without colours.
ERROR_RECORD = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR "
                          r"velk_check_time: (.*)")


class Result:
    """What one run of the binary produced."""

    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    @property
    def lines(self):
        """Standard output split into lines (without the line feeds)."""
        return self.stdout.split("\n")[:-1] if self.stdout else []

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def clean_env(**extra):
    """The environment without any of the program's own variables, plus extra.

    A value of None removes the variable.
    """
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VELK_CHECK_TIME_") and k != "NO_COLOR"}
    env["VELK_BINARY"] = BINARY
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run(*args, env=None, timeout=60, cwd=None, binary=None):
    """Runs the binary with args (and NO_COLOR=1 unless env says otherwise)."""
    if env is None:
        env = clean_env(NO_COLOR="1")
    proc = subprocess.run([binary or BINARY, *args], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                  proc.stderr.decode("utf-8", "replace"))


def assert_unhandled(test, result, message, before=(), logged=True):
    """The unhandled-error report of `message` after the lines `before`:
    status 3, nothing on standard error. With the standard-output log layer
    on (`logged`), the ERROR record of `message` comes between its two lines."""
    test.assertEqual((result.status, result.stderr), (3, ""), result)
    lines = result.lines
    test.assertEqual(len(lines), len(before) + (3 if logged else 2), result)
    test.assertEqual(lines[:len(before) + 1], [*before, UNHANDLED], result)
    if logged:
        record = ERROR_RECORD.fullmatch(lines[-2])
        test.assertIsNotNone(record, result)
        test.assertEqual(record.group(1), message, result)
    test.assertEqual(lines[-1], message, result)
