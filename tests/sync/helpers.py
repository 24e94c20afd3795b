# SPDX-License-Identifier: Apache-2.0
"""Building the tests' small C helpers, static, so that they run in the VM."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def build(name, directory):
    """Compiles NAME.c from this folder into `directory`; returns the path."""
    compiler = shutil.which("gcc")
    if compiler is None:
        raise AssertionError("gcc is not installed (build-essential)")
    output = os.path.join(directory, name)
    done = subprocess.run(
        [compiler, "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", output,
         os.path.join(HERE, name + ".c")],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"building {name} failed:\n{done.stderr}")
    return output
