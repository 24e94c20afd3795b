# SPDX-License-Identifier: Apache-2.0
"""Building the tests' small C helpers, static, so that they run in the VM."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


# The C compiler for each architecture a VM runs.
COMPILERS = {"amd64": ("gcc", "build-essential"),
             "arm64": ("aarch64-linux-gnu-gcc", "crossbuild-essential-arm64")}


def build(name, directory, arch="amd64"):
    """Compiles NAME.c from this folder for `arch` into `directory`; returns
    the path."""
    command, package = COMPILERS[arch]
    compiler = shutil.which(command)
    if compiler is None:
        raise AssertionError(f"{command} is not installed ({package})")
    output = os.path.join(directory, name)
    done = subprocess.run(
        [compiler, "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", output,
         os.path.join(HERE, name + ".c")],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"building {name} failed:\n{done.stderr}")
    return output
