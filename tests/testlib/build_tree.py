# SPDX-License-Identifier: Apache-2.0
"""The finished build tree, and the tools that install and package it.

CTest passes the build and source directories, cmake, cpack and the project
version in VELK_BUILD_DIR, VELK_SOURCE_DIR, VELK_CMAKE, VELK_CPACK and
VELK_VERSION.
"""
import os
import re
import subprocess

BUILD = os.environ["VELK_BUILD_DIR"]
SOURCE = os.environ["VELK_SOURCE_DIR"]
CMAKE = os.environ.get("VELK_CMAKE", "cmake")
CPACK = os.environ.get("VELK_CPACK", "cpack")
VERSION = os.environ["VELK_VERSION"]
STEP_TIMEOUT = 120


def cache_value(name):
    """A variable of the build's CMake cache."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            m = re.fullmatch(rf"{name}:[A-Z]+=(.*)\n", line)
            if m:
                return m.group(1)
    raise AssertionError(f"{name} not in the CMake cache")


def run(*args, **kwargs):
    """Runs one step; its output, or an AssertionError with it if it fails."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=STEP_TIMEOUT,
                          stdin=subprocess.DEVNULL, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{args} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def files_under(root):
    """Every file below root, as paths relative to it."""
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found
