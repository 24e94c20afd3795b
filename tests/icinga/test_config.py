# SPDX-License-Identifier: Apache-2.0
"""The shipped CheckCommand definitions as Icinga 2 reads them (icinga2 daemon -C)."""
import json
import os
import tempfile
import unittest

import icinga_daemon

# What Debian's icinga2.conf includes, with the constants of its constants.conf.
DEBIAN_DEFAULTS = """const PluginDir = "/usr/lib/nagios/plugins"
const ManubulonPluginDir = "/usr/lib/nagios/plugins"
const PluginContribDir = "/usr/lib/nagios/plugins"
include <itl>
include <plugins>
include <plugins-contrib>
include <manubulon>
include <windows-plugins>
include <nscp>
"""


def read_objects(path):
    """The objects file that validation writes: netstrings of JSON records."""
    with open(path) as f:
        data = f.read()
    objects = {}
    pos = 0
    while pos < len(data):
        colon = data.index(":", pos)
        length = int(data[pos:colon])
        record = json.loads(data[colon + 1:colon + 1 + length])
        pos = colon + 1 + length + 1  # the trailing comma
        objects[(record["type"], record["name"])] = record["properties"]
    return objects


class ShippedDefinitions(unittest.TestCase):
    maxDiff = None

    def validate(self, config):
        with tempfile.TemporaryDirectory(prefix="velk-icinga-config-") as tmp:
            instance = icinga_daemon.Instance(tmp)
            with open(instance.main_config, "w") as f:
                f.write(config)
            done = instance.validate()
            objects_file = os.path.join(instance.dirs["CacheDir"], "icinga2.debug")
            objects = read_objects(objects_file) if done.returncode == 0 else {}
            return done, objects

    def shipped(self):
        return f"include {icinga_daemon.icinga_string(icinga_daemon.SHIPPED_COMMANDS)}\n"

    def test_they_validate_next_to_every_itl_definition(self):
        # Names that clashed with the ITL's would fail as redefinitions.
        done, objects = self.validate(DEBIAN_DEFAULTS + self.shipped())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("warning/", done.stdout, done.stdout)
        self.assertNotIn("critical/", done.stdout, done.stdout)
        self.assertIn(("CheckCommand", "ntp_time"), objects)
        self.assertIn(("CheckCommand", "ntp_peer"), objects)
        self.assertIn(("CheckCommand", "velk_rtc_drift"), objects)
        self.assertIn(("CheckCommand", "velk_ntp_drift"), objects)
        self.assertIn(("CheckCommand", "velk_sync_status"), objects)
        self.assertIn(("CheckCommand", "velk_daemon_status"), objects)

    def test_a_clash_of_names_is_refused(self):
        # The check above can fail: the same name twice is an error.
        done, _ = self.validate(DEBIAN_DEFAULTS + self.shipped() + self.shipped())
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("'velk_rtc_drift' of type 'CheckCommand' re-defined", done.stdout)

    def test_commands_arguments_and_defaults(self):
        done, objects = self.validate(DEBIAN_DEFAULTS + self.shipped())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        plugin = "/usr/lib/nagios/plugins/velk-check-time"
        # (command, its subcommand, required option -> var, the --perfdata
        # flag's var, var -> default, and after the options the arguments
        # that are neither: option -> (var, order, its kind))
        expected = {
            "velk_rtc_drift": ("rtc-drift",
                               {"--warning-threshold": "velk_rtc_warning",
                                "--critical-threshold": "velk_rtc_critical"},
                               "velk_rtc_perfdata",
                               {"velk_rtc_warning": "2s", "velk_rtc_critical": "5s",
                                "velk_rtc_perfdata": True}, {}),
            "velk_ntp_drift": ("ntp-drift",
                               {"--ntp-server": "velk_ntp_server",
                                "--warning-threshold": "velk_ntp_warning",
                                "--critical-threshold": "velk_ntp_critical"},
                               "velk_ntp_perfdata",
                               {"velk_ntp_server": "$check_address$", "velk_ntp_warning": "1s",
                                "velk_ntp_critical": "2s", "velk_ntp_perfdata": True,
                                "velk_ntp_every_address": True, "velk_ntp_samples": 4,
                                "velk_ntp_nts": False, "velk_ntp_max_root_distance": "5s",
                                # From the ITL's ipv4-or-ipv6 template.
                                "check_ipv4": False, "check_ipv6": False},
                               # The robust query unless an admin turns it off.
                               {"--samples": ("velk_ntp_samples", 4, "value"),
                                "--every-address": ("velk_ntp_every_address", 6, "set_if")}),
            "velk_sync_status": ("sync-status",
                                 {"--warning-threshold": "velk_sync_warning",
                                  "--critical-threshold": "velk_sync_critical"},
                                 "velk_sync_perfdata",
                                 {"velk_sync_warning": "100ms", "velk_sync_critical": "1s",
                                  "velk_sync_perfdata": True}, {}),
        }
        # After --perfdata, velk_ntp_drift's NTS arguments: the flag, then two
        # values left out unless their vars are set and velk_ntp_nts is true.
        nts = {"--nts": {"set_if": "$velk_ntp_nts$", "order": 7},
               "--nts-ca-file": {"value": "$velk_ntp_nts_ca_file$",
                                 "set_if": "$velk_ntp_nts$", "order": 8},
               "--nts-certificate-warning": {
                   "value": "$velk_ntp_nts_certificate_warning$",
                   "set_if": "$velk_ntp_nts$", "order": 9},
               # The server's own ratings: a root distance by default, the
               # stratum only when its vars are set.
               "--max-root-distance": {"value": "$velk_ntp_max_root_distance$", "order": 10},
               "--stratum-warning": {"value": "$velk_ntp_stratum_warning$", "order": 11},
               "--stratum-critical": {"value": "$velk_ntp_stratum_critical$", "order": 12}}
        for name, (subcommand, options, flag_var, defaults, more) in expected.items():
            with self.subTest(name):
                command = objects[("CheckCommand", name)]
                self.assertEqual(command["command"], [plugin, subcommand])
                extras = nts if name == "velk_ntp_drift" else {}
                self.assertEqual(sorted(command["arguments"]),
                                 sorted([*options, "--perfdata", *more, *extras]))
                for option, fields in extras.items():
                    argument = dict(command["arguments"][option])
                    self.assertTrue(argument.pop("description"))
                    self.assertEqual(argument, fields)
                # In the order of the help: ordered, not alphabetical.
                for order, (option, var) in enumerate(options.items(), start=1):
                    argument = command["arguments"][option]
                    self.assertEqual(argument["value"], f"${var}$")
                    self.assertEqual(argument["order"], order)
                    self.assertIs(argument["required"], True)
                    self.assertTrue(argument["description"])
                # The flag after the required options (and --samples), given
                # when its boolean var is true.
                flag = dict(command["arguments"]["--perfdata"])
                self.assertTrue(flag.pop("description"))
                order = len(options) + 1 + ("--samples" in more)
                self.assertEqual(flag, {"set_if": f"${flag_var}$", "order": order})
                for option, (var, order, kind) in more.items():
                    argument = dict(command["arguments"][option])
                    self.assertTrue(argument.pop("description"))
                    if option == "--every-address":
                        # Left out with NTS: a function of both vars, which
                        # the services' command lines try out.
                        self.assertEqual(argument.pop("set_if")["type"], "Function")
                        self.assertEqual(argument, {"order": order})
                        continue
                    self.assertEqual(argument, {kind: f"${var}$", "order": order})
                # Strings, so that Icinga hands them over as written; the
                # template's address chooser is a function.
                variables = dict(command["vars"])
                check_address = variables.pop("check_address", None)
                self.assertEqual(variables, defaults)
                self.assertEqual(command["env"], {"NO_COLOR": "1"})
                if name == "velk_ntp_drift":
                    self.assertIn("ipv4-or-ipv6", command["templates"])
                    self.assertEqual(check_address["type"], "Function")
                else:
                    self.assertIsNone(check_address)

    def test_daemon_status_arguments_and_defaults(self):
        done, objects = self.validate(DEBIAN_DEFAULTS + self.shipped())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        command = objects[("CheckCommand", "velk_daemon_status")]
        self.assertEqual(command["command"],
                         ["/usr/lib/nagios/plugins/velk-check-time", "daemon-status"])
        # Every option of the help, in its order; the thresholds required.
        expected = [("--daemon", "value", "velk_daemon"),
                    ("--chrony-address", "value", "velk_daemon_chrony_address"),
                    ("--warning-threshold", "value", "velk_daemon_warning"),
                    ("--critical-threshold", "value", "velk_daemon_critical"),
                    ("--sources-warning", "value", "velk_daemon_sources_warning"),
                    ("--sources-critical", "value", "velk_daemon_sources_critical"),
                    ("--max-root-distance", "value", "velk_daemon_max_root_distance"),
                    ("--max-age", "value", "velk_daemon_max_age"),
                    ("--perfdata", "set_if", "velk_daemon_perfdata")]
        self.assertEqual(sorted(command["arguments"]), sorted(o for o, _, _ in expected))
        for order, (option, kind, var) in enumerate(expected, start=1):
            argument = dict(command["arguments"][option])
            self.assertTrue(argument.pop("description"))
            fields = {kind: f"${var}$", "order": order}
            if option.endswith("-threshold"):
                fields["required"] = True
            self.assertEqual(argument, fields, option)
        # CRITICAL with no usable source; the address left to the plugin.
        self.assertEqual(command["vars"], {
            "velk_daemon": "auto", "velk_daemon_warning": "100ms",
            "velk_daemon_critical": "1s", "velk_daemon_sources_warning": 1,
            "velk_daemon_sources_critical": 1, "velk_daemon_max_root_distance": "1.5s",
            "velk_daemon_max_age": "2h", "velk_daemon_perfdata": True})
        self.assertEqual(command["env"], {"NO_COLOR": "1"})


if __name__ == "__main__":
    unittest.main()
