"""Running the built velk-check-time binary from end-to-end tests.

CTest passes the binary's path in VELK_BINARY. Tests compare whole output
lines and exit statuses: the exact text is the product.
"""
import os
import subprocess

BINARY = os.environ.get("VELK_BINARY", "velk-check-time")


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
