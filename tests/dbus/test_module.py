# SPDX-License-Identifier: Apache-2.0
"""rtc-drift with a D-Bus module that is missing or does not load.

Each case works on its own copy of the installed layout (VELK_STAGE, with the
plugin VELK_BINARY and the module VELK_MODULE inside it), so the module that
other tests use is never touched.
"""
import os
import shutil
import tempfile
import unittest

import velk

STAGE = os.environ["VELK_STAGE"]
MODULE = os.path.relpath(os.environ["VELK_MODULE"], STAGE)
PLUGIN = os.path.relpath(velk.BINARY, STAGE)
NO_INTERFACE = os.environ["VELK_NO_INTERFACE"]


def rename_away(path):
    os.rename(path, path + ".away")


def not_an_object(path):
    with open(path, "w") as f:
        f.write("not a shared object\n" * 100)


def without_interface(path):
    shutil.copyfile(NO_INTERFACE, path)


class ModuleTest(unittest.TestCase):
    maxDiff = None

    # (name, what happens to the module, the loader's reason)
    CASES = [
        ("renamed away", rename_away,
         "cannot open shared object file: No such file or directory"),
        ("not a shared object", not_an_object, "invalid ELF header"),
        ("a shared object without the interface", without_interface,
         "undefined symbol: velk_timedate1_api_v1"),
    ]

    def test_unloadable_module_is_an_unknown_result(self):
        for name, spoil, reason in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(
                    prefix="velk-layout-") as scratch:
                # The plugin names the module by its real path.
                layout = os.path.join(os.path.realpath(scratch), "root")
                shutil.copytree(STAGE, layout, symlinks=True)
                module = os.path.join(layout, MODULE)
                spoil(module)
                # No bus either: nothing may get as far as looking for one.
                env = velk.clean_env(
                    NO_COLOR="1",
                    DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
                result = velk.run("rtc-drift", "--warning-threshold", "2s",
                                  "--critical-threshold", "5s", env=env,
                                  binary=os.path.join(layout, PLUGIN))
                velk.assert_unhandled(
                    self, result,
                    f"error loading {module}: {reason}")


if __name__ == "__main__":
    unittest.main()
