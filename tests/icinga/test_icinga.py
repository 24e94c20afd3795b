# SPDX-License-Identifier: Apache-2.0
"""The shipped Icinga 2 CheckCommands, run by a real Icinga 2 daemon.

One daemon with a configuration of its own runs velk_rtc_drift against a
mock timedate1 service on a private system bus, velk_ntp_drift against
scripted NTP servers on 127.0.0.1 and velk_sync_status on the host's own
kernel clock. A second daemon is its Icinga agent and runs the checks of the
services whose command_endpoint it is, as rtc-drift and sync-status must run
on the host whose clocks they read. Each service's last check result is read
through the REST API and compared with a run of the binary by hand with the
same command line: state and output must agree (Icinga trims the blank lines
at both ends). Lines that move between two runs (uptime, NTP time, measured
clock offset, the kernel's maximum error and offset, log timestamps) are
compared by form and by value within bounds; every other line must be equal.
The host's clock is not set, so sync-status is rated on whatever the host's
maximum error is: its state and status line must be those of the maximum
error its own report shows. Icinga splits the performance data off the
status line, and its GraphiteWriter sends the values and thresholds it parsed
to a listener of the test.
"""
import decimal
import os
import re
import tempfile
import time
import unittest

import icinga_daemon
import kernel_clock
import peers
import scripted_ntp_server as ntp
import tcp_sink
import velk
from report_text import date_time_ns, duration_ns, perfdata_seconds_ns

CERT_CACHE = os.environ.get("VELK_ICINGA_CERT_CACHE")
RESULT_TIMEOUT = 60
# How long the GraphiteWriter may take to send the metrics of a result.
GRAPHITE_TIMEOUT = 15

# The mock's clocks: the RTC 3.5 s ahead of the system clock.
TIME_USEC = 1_700_000_000_123_456
RTC_TIME_USEC = 1_700_000_003_623_456
# The scripted server's clock: 3.5 s ahead of ours.
NTP_AHEAD_NS = 3_500_000_000
# What a busy machine may add to the measured offset and the NTP time: far
# below the margins of the thresholds, far above the delays on 127.0.0.1.
SLACK_NS = 500_000_000

LOG_RECORD = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN) "
                        r"velk_check_time: (.*)")


def uptime_seconds(text):
    """Seconds of an uptime in the program's text form ("1d 2h 3m 4s")."""
    if text == "0s":
        return 0
    units = {"d": 86400, "h": 3600, "m": 60, "s": 1}
    parts = [re.fullmatch(r"([1-9]\d*)([dhms])", p) for p in text.split(" ")]
    letters = "".join(p.group(2) for p in parts if p)
    in_order = "".join(u for u in units if u in letters)
    if not all(parts) or letters != in_order:
        raise ValueError(f"not an uptime: {text!r}")
    return sum(int(p.group(1)) * units[p.group(2)] for p in parts)


def rtc_status(word, threshold):
    more = "less" if word == "OK" else "more"
    return f"{word}: System time and RTC time differ by {more} than {threshold}"


def ntp_status(word, threshold):
    more = "less" if word == "OK" else "more"
    return f"{word}: System time and NTP time differ by {more} than {threshold}"


# Stands for the address of the server that never answers.
SILENT = "<silent server>"
ABOVE = "UNKNOWN: Warning threshold is above critical threshold"
NTP_TIMEOUT = "error on SNTP request: Input/output error: Timeout while waiting for server reply"

# A CA file that the NTS services name, which no host has.
MISSING_CA = "/nonexistent/velk-test-ca.pem"

# Service name -> (host, vars, expected state, expected first line).
# Thresholds are strings, as the command definitions want them; a service
# without thresholds gets the definitions' defaults.
SERVICES = {
    "rtc-ok": ("local", {"velk_rtc_warning": "4s", "velk_rtc_critical": "10s"},
               0, rtc_status("OK", "4s")),
    "rtc-warning-defaults": ("local", {}, 1, rtc_status("WARNING", "2s")),
    "rtc-critical": ("local", {"velk_rtc_warning": "500ms", "velk_rtc_critical": "1.5s"},
                     2, rtc_status("CRITICAL", "1s500ms")),
    "rtc-unknown": ("local", {"velk_rtc_warning": "10s", "velk_rtc_critical": "5s"},
                    3, ABOVE),
    "ntp-ok": ("ntp-peer", {"velk_ntp_warning": "4s", "velk_ntp_critical": "10s"},
               0, ntp_status("OK", "4s")),
    # A host with an IPv6 address only: the server is its address6.
    "ntp-ok-address6": ("ntp-peer6", {"velk_ntp_warning": "4s", "velk_ntp_critical": "10s"},
                        0, ntp_status("OK", "4s")),
    "ntp-warning": ("ntp-peer", {"velk_ntp_warning": "2s", "velk_ntp_critical": "5s"},
                    1, ntp_status("WARNING", "2s")),
    "ntp-critical-defaults": ("ntp-peer", {}, 2, ntp_status("CRITICAL", "2s")),
    "ntp-unknown": ("ntp-peer", {"velk_ntp_warning": "10s", "velk_ntp_critical": "5s"},
                    3, ABOVE),
    # velk_ntp_server set on the service: a server that never answers.
    "ntp-unknown-timeout": ("ntp-peer", {"velk_ntp_server": SILENT}, 3,
                            "UNKNOWN: Unhandled error:"),
    # NTS with the definitions' defaults: no --every-address, which NTS
    # refuses; the plain server's port takes no key exchange.
    "ntp-nts-defaults": ("ntp-peer", {"velk_ntp_nts": True}, 3,
                         "UNKNOWN: Unhandled error:"),
    # The NTS vars set where NTS is off: left out, a plain run.
    "ntp-ok-nts-vars": ("ntp-peer", {"velk_ntp_warning": "4s", "velk_ntp_critical": "10s",
                                     "velk_ntp_nts_ca_file": MISSING_CA,
                                     "velk_ntp_nts_certificate_warning": "14d"},
                        0, ntp_status("OK", "4s")),
    # And where it is on: passed; the CA file is read before any connection.
    "ntp-nts-vars": ("ntp-peer", {"velk_ntp_nts": True, "velk_ntp_nts_ca_file": MISSING_CA,
                                  "velk_ntp_nts_certificate_warning": "14d"},
                     3, "UNKNOWN: Unhandled error:"),
    "rtc-on-agent": ("local", {"velk_rtc_warning": "3s", "velk_rtc_critical": "10s"},
                     1, rtc_status("WARNING", "3s")),
    # Rated on the host's maximum error (None: from the report).
    "sync-defaults": ("local", {}, None, None),
    "sync-plain": ("local", {"velk_sync_warning": "16s", "velk_sync_critical": "16s",
                             "velk_sync_perfdata": False}, None, None),
    "sync-unknown": ("local", {"velk_sync_warning": "2s", "velk_sync_critical": "1s"},
                     3, ABOVE),
    "sync-on-agent": ("local", {}, None, None),
}
# Services whose checks the agent runs.
ON_AGENT = {"rtc-on-agent", "sync-on-agent"}
# The thresholds (ns) of the sync services that are rated, and whether their
# status lines carry performance data.
SYNC_RATED = {"sync-defaults": ((100_000_000, 1_000_000_000), True),
              "sync-plain": ((16_000_000_000, 16_000_000_000), False),
              "sync-on-agent": ((100_000_000, 1_000_000_000), True)}


# The definitions append performance data by default, to rated results only.
# The RTC's is exact (the mock's clocks); for the NTP services the thresholds
# and the stratum are, while the offset and the round-trip delay, which the
# run's timing sets, are checked by form and bound.
RTC_PERFDATA = {"rtc-ok": "drift=-3.5s;4;10", "rtc-warning-defaults": "drift=-3.5s;2;5",
                "rtc-critical": "drift=-3.5s;0.5;1.5", "rtc-on-agent": "drift=-3.5s;3;10"}
NTP_PERFDATA = {"ntp-ok": "4;10", "ntp-ok-address6": "4;10", "ntp-warning": "2;5",
                "ntp-critical-defaults": "1;2", "ntp-ok-nts-vars": "4;10"}
# The definitions ask every address of the server, four times: the hosts'
# servers have one address each.
NTP_PERFDATA_FORM = re.compile(r"offset=(\S+)s;(\d+;\d+) delay=(\S+)s stratum=2 "
                               r"root_distance=(\S+)s;;5 answered=1;;;0;1")
NTP_QUERY = ["--samples", "4", "--perfdata", "--every-address", "--max-root-distance", "5s"]
NTP_ADDRESS_LINE = re.compile(r"(\S+): offset (\S+), delay (\S+), stratum 2, "
                              r"4 of 4 samples, shown above")


def check_command(name):
    return {"rtc": "velk_rtc_drift", "ntp": "velk_ntp_drift",
            "sync": "velk_sync_status"}[name.partition("-")[0]]


def service_config(name, host, variables):
    lines = [f"object Service {icinga_daemon.icinga_string(name)} {{",
             f"  host_name = {icinga_daemon.icinga_string(host)}",
             f"  check_command = {icinga_daemon.icinga_string(check_command(name))}",
             "  check_interval = 1s",
             "  retry_interval = 1s",
             "  max_check_attempts = 1",
             "  enable_notifications = false",
             "  enable_perfdata = true"]
    if name in ON_AGENT:
        # Icinga sends a check to an endpoint only from an object in a zone.
        lines += ["  zone = ZoneName",
                  f"  command_endpoint = {icinga_daemon.icinga_string(icinga_daemon.AGENT_NAME)}"]
    for key, value in variables.items():
        lines.append(f"  vars.{key} = {icinga_daemon.icinga_string(value)}")
    lines.append("}")
    return "\n".join(lines)


def graphite_config(port):
    # With the thresholds: Icinga keeps them only when it could parse them.
    return "\n".join(['object GraphiteWriter "graphite" {',
                      '  host = "127.0.0.1"',
                      f"  port = {port}",
                      "  enable_send_thresholds = true",
                      "}"])


def graphite_number(text):
    """A number of the performance data as the GraphiteWriter prints it."""
    value = decimal.Decimal(text)
    return str(int(value)) if value == value.to_integral_value() else f"{float(value):.6f}"


def graphite_prefix(name):
    """The metric path of the service name's performance data."""
    return f"icinga2.{SERVICES[name][0]}.services.{name}.{check_command(name)}.perfdata"


def graphite_lines(name, result):
    """The metric lines a check result of the service name gives, from its performance data."""
    timestamp = int(result["execution_end"])
    lines = []
    for pair in result["performance_data"]:
        label, _, fields = pair.partition("=")
        value, *thresholds = fields.split(";")
        lines.append(f"{graphite_prefix(name)}.{label}.value "
                     f"{graphite_number(value.removesuffix('s'))} {timestamp}")
        for kind, threshold in zip(("warn", "crit", "min", "max"), thresholds):
            if threshold:
                lines.append(f"{graphite_prefix(name)}.{label}.{kind} "
                             f"{graphite_number(threshold)} {timestamp}")
    return lines


def missing_metrics(results, received):
    """The metric lines of the results that are not among the lines received."""
    received = set(received)
    return [line for name, result in results.items() for line in graphite_lines(name, result)
            if line not in received]


def host_config(name, address, attribute="address"):
    # Hosts are not checked themselves; their address (or address6) feeds
    # $address$ ($address6$) and so the definitions' $check_address$.
    return "\n".join([f"object Host {icinga_daemon.icinga_string(name)} {{",
                      f"  {attribute} = {icinga_daemon.icinga_string(address)}",
                      "  check_command = \"dummy\"",
                      "  enable_active_checks = false",
                      "}"])


class IcingaRunsTheShippedCommands(unittest.TestCase):
    """One daemon, one set of peers, every service checked once or more."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.stack = []
        try:
            cls._start()
        except BaseException:
            cls._stop_all()
            raise

    @classmethod
    def _start(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velk-icinga-")
        cls.stack.append(cls.tmp.cleanup)

        cls.bus = peers.PrivateBus()
        cls.stack.append(cls.bus.stop)
        cls.mock = peers.start_mock(cls.bus, TimeUSec=TIME_USEC, RTCTimeUSec=RTC_TIME_USEC)
        cls.stack.append(cls.mock.stop)

        # Every check of every service asks again, and so does each run by hand.
        cls.ntp_server = ntp.ScriptedServer(ntp.Scenario(ahead_ns=NTP_AHEAD_NS),
                                            max_requests=10_000, deadline=RESULT_TIMEOUT + 60)
        cls.ntp_server.__enter__()
        cls.stack.append(cls.ntp_server.stop)
        cls.silent_server = ntp.ScriptedServer(ntp.Scenario(silent=True),
                                               max_requests=10_000, deadline=RESULT_TIMEOUT + 60)
        cls.silent_server.__enter__()
        cls.stack.append(cls.silent_server.stop)
        cls.ntp_server6 = ntp.ScriptedServer(ntp.Scenario(ahead_ns=NTP_AHEAD_NS),
                                             max_requests=10_000, deadline=RESULT_TIMEOUT + 60,
                                             address="::1")
        cls.ntp_server6.__enter__()
        cls.stack.append(cls.ntp_server6.stop)

        cls.env = velk.clean_env(**cls.bus.env())
        cls.env.pop("VELK_BINARY", None)

        binary = os.path.abspath(velk.BINARY)
        if os.path.basename(binary) != "velk-check-time":
            raise AssertionError(f"the plugin must be called velk-check-time: {binary}")
        body = [host_config("local", "127.0.0.1"),
                host_config("ntp-peer", f"127.0.0.1:{cls.ntp_server.port}"),
                host_config("ntp-peer6", f"[::1]:{cls.ntp_server6.port}", "address6")]
        cls.graphite = tcp_sink.TcpSink(deadline=RESULT_TIMEOUT + GRAPHITE_TIMEOUT + 60)
        cls.stack.append(cls.graphite.stop)
        body.append(graphite_config(cls.graphite.port))
        for name, (host, variables, _, _) in SERVICES.items():
            variables = {k: (f"127.0.0.1:{cls.silent_server.port}" if v == SILENT else v)
                         for k, v in variables.items()}
            body.append(service_config(name, host, variables))

        cls.icinga = icinga_daemon.Instance(os.path.join(cls.tmp.name, "icinga"))
        cls.icinga.make_certificates(CERT_CACHE)
        # The agent finds the plugin in a directory of its own.
        cls.agent = icinga_daemon.Instance(os.path.join(cls.tmp.name, "agent"),
                                           icinga_daemon.AGENT_NAME)
        cls.agent.share_certificates(cls.icinga)
        cls.agent_plugins = os.path.join(cls.agent.root, "plugins")
        os.makedirs(cls.agent_plugins)
        os.symlink(binary, os.path.join(cls.agent_plugins, "velk-check-time"))
        cls.agent.write_config("", cls.agent_plugins, parent=cls.icinga, accept_commands=True)
        cls.icinga.write_config("\n\n".join(body), os.path.dirname(binary), agents=[cls.agent])

        # The agent listens before the master starts, which connects to it at once.
        cls.agent.start(env=cls.env)
        cls.stack.append(cls.agent.stop)
        cls.agent.wait_until_serving(RESULT_TIMEOUT)
        cls.icinga.start(env=cls.env)
        cls.stack.append(cls.icinga.stop)
        try:
            cls.results = cls.icinga.wait_for_results(list(SERVICES), RESULT_TIMEOUT)
        except (TimeoutError, RuntimeError) as e:
            raise AssertionError(f"{e}\n--- the agent:\n{cls.agent.logs()}") from e
        # The writer drops the metrics of results that come before it has
        # connected, and sends the others soon after: wait for results whose
        # metrics have arrived (the test fails on those that have not).
        deadline = time.monotonic() + GRAPHITE_TIMEOUT
        while missing_metrics(cls.results, cls.graphite.lines()) and time.monotonic() < deadline:
            time.sleep(0.2)
            cls.results = cls.icinga.last_check_results()
        cls.icinga.stop()
        cls.agent.stop()
        cls.graphite.stop()

        # By hand, with the command line and environment Icinga used.
        cls.by_hand = {}
        for name in SERVICES:
            command = cls.results[name]["command"]
            before_ns = time.time_ns()
            hand = velk.run(*command[1:], binary=command[0],
                            env=dict(cls.env, NO_COLOR="1"))
            cls.by_hand[name] = (hand, before_ns, time.time_ns())

    @classmethod
    def _stop_all(cls):
        while cls.stack:
            cls.stack.pop()()

    @classmethod
    def tearDownClass(cls):
        cls._stop_all()

    def expected_state(self, name, lines):
        """(state, status line without performance data) of a service; a
        sync service's from the maximum error that its report `lines` show."""
        if name not in SYNC_RATED:
            return SERVICES[name][2], SERVICES[name][3]
        thresholds, _ = SYNC_RATED[name]
        maxerror_ns = kernel_clock.reported_maxerror_ns(lines)
        return (kernel_clock.status_word(maxerror_ns, *thresholds)[1],
                kernel_clock.status_line(maxerror_ns, *thresholds))

    def assert_status_line(self, name, line, lines):
        """A whole status line as the plugin printed it, performance data
        included; `lines` is the rest of its report."""
        _, first_line = self.expected_state(name, lines)
        if name in SYNC_RATED:
            # The performance data of the report's own detail lines.
            thresholds, perfdata = SYNC_RATED[name]
            shown = kernel_clock.reported_state(lines)
            self.assertEqual(line, kernel_clock.report_lines(shown, *thresholds, perfdata)[0],
                             lines)
        elif name in RTC_PERFDATA:
            self.assertEqual(line, f"{first_line}|{RTC_PERFDATA[name]}", lines)
        elif name in NTP_PERFDATA:
            self.assertTrue(line.startswith(first_line + "|"), line)
            m = NTP_PERFDATA_FORM.fullmatch(line[len(first_line) + 1:])
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(2), NTP_PERFDATA[name], line)
            # The offset of the report's own line, to the nanosecond.
            offset = perfdata_seconds_ns(m.group(1))
            self.assertEqual(offset, duration_ns(lines[4][len("Clock offset: "):-1]), lines)
            # The reply's way back only: the scripted server's receive
            # timestamp drops the way there.
            self.assertTrue(0 <= perfdata_seconds_ns(m.group(3)) <= SLACK_NS, line)
        else:
            self.assertEqual(line, first_line)

    def icinga_status_line(self, result):
        """The status line as the plugin printed it: Icinga keeps the
        performance data apart from the output."""
        line = result["output"].split("\n")[0]
        if result["performance_data"]:
            line += "|" + " ".join(result["performance_data"])
        return line

    def assert_same_report(self, name, result, hand, hand_before_ns, hand_after_ns):
        """Icinga's output against the by-hand run, line by line."""
        icinga_lines = result["output"].split("\n")
        hand_lines = hand.stdout.strip("\n").split("\n")
        context = f"{name}: Icinga said\n{result['output']}\nby hand:\n{hand.stdout}"
        self.assertEqual(len(icinga_lines), len(hand_lines), context)
        run_ns = (int(result["execution_start"] * 1e9), int(result["execution_end"] * 1e9))
        # The status lines, whose performance data may differ in the timing's
        # digits, each whole; then the rest, line by line.
        self.assert_status_line(name, self.icinga_status_line(result), icinga_lines)
        self.assert_status_line(name, hand_lines[0], hand_lines)
        for ours, theirs in zip(icinga_lines[1:], hand_lines[1:]):
            if ours.startswith("Uptime: ") and theirs.startswith("Uptime: "):
                up_icinga = uptime_seconds(ours[len("Uptime: "):])
                up_hand = uptime_seconds(theirs[len("Uptime: "):])
                elapsed = (hand_after_ns - run_ns[0]) / 1e9
                self.assertTrue(0 <= up_hand - up_icinga <= elapsed + 2, context)
            elif ours.startswith("NTP    time: ") and theirs.startswith("NTP    time: "):
                # The server's time as estimated at the end of each run.
                for text, (start, end) in ((ours, run_ns), (theirs, (hand_before_ns, hand_after_ns))):
                    t = date_time_ns(text[len("NTP    time: "):])
                    self.assertTrue(start + NTP_AHEAD_NS - SLACK_NS <= t <= end + NTP_AHEAD_NS + 1_000_000,
                                    f"{text} outside the run\n{context}")
            elif ours.startswith("Clock offset: ") and theirs.startswith("Clock offset: "):
                for text in (ours, theirs):
                    self.assertTrue(text.endswith(","), context)
                    offset = duration_ns(text[len("Clock offset: "):-1])
                    # Less half the way back; a microsecond of slack for the
                    # rounding of timestamps.
                    self.assertTrue(NTP_AHEAD_NS - SLACK_NS <= offset <= NTP_AHEAD_NS + 1000,
                                    f"{text}\n{context}")
            elif (ours.startswith(("Maximum error  : ", "Kernel offset  : "))
                  and ours[:17] == theirs[:17]):
                # The kernel grows the one and slews the other every second.
                for text in (ours, theirs):
                    duration_ns(text[17:])
            elif LOG_RECORD.fullmatch(ours) and LOG_RECORD.fullmatch(theirs):
                self.assertEqual(LOG_RECORD.fullmatch(ours).groups(),
                                 LOG_RECORD.fullmatch(theirs).groups(), context)
            elif NTP_ADDRESS_LINE.fullmatch(ours) and NTP_ADDRESS_LINE.fullmatch(theirs):
                # The shown sample of the one address: its offset and delay
                # as on the report's own lines.
                for text in (ours, theirs):
                    address, offset, delay = NTP_ADDRESS_LINE.fullmatch(text).groups()
                    self.assertEqual(address, NTP_ADDRESS_LINE.fullmatch(ours).group(1), context)
                    self.assertTrue(NTP_AHEAD_NS - SLACK_NS <= duration_ns(offset)
                                    <= NTP_AHEAD_NS + 1000, f"{text}\n{context}")
                    self.assertTrue(0 <= duration_ns(delay) <= SLACK_NS, f"{text}\n{context}")
            else:
                self.assertEqual(ours, theirs, context)

    def test_every_result_is_what_the_binary_prints_by_hand(self):
        for name in SERVICES:
            with self.subTest(name):
                result = self.results[name]
                hand, before_ns, after_ns = self.by_hand[name]
                state, first_line = self.expected_state(name, result["output"].split("\n"))
                self.assertEqual(result["state"], state, result)
                self.assertEqual(result["exit_status"], state, result)
                self.assertEqual(result["output"].split("\n")[0], first_line, result)
                state, first_line = self.expected_state(name, hand.lines)
                self.assertEqual(hand.status, state, hand)
                self.assertEqual(hand.stderr, "", hand)
                self.assertEqual(hand.lines[0].partition("|")[0], first_line, hand)
                self.assert_same_report(name, result, hand, before_ns, after_ns)

    def test_icinga_splits_off_the_performance_data(self):
        """One entry per label; the status-line comparison checks the whole entries."""
        for name in SERVICES:
            with self.subTest(name):
                labels = [pair.partition("=")[0]
                          for pair in self.results[name]["performance_data"]]
                expected = (["drift"] if name in RTC_PERFDATA else
                            ["offset", "delay", "stratum", "root_distance", "answered"]
                            if name in NTP_PERFDATA else
                            ["maxerror", "esterror", "offset"]
                            if SYNC_RATED.get(name, (None, False))[1] else [])
                self.assertEqual(labels, expected, self.results[name])

    def test_graphite_receives_the_values_and_thresholds_icinga_parsed(self):
        received = self.graphite.lines()
        for name, result in self.results.items():
            with self.subTest(name):
                expected = graphite_lines(name, result)
                self.assertEqual([line for line in expected if line not in received], [],
                                 "\n".join(received))
                if not expected:  # an UNKNOWN result has no performance data
                    prefix = f"icinga2.{SERVICES[name][0]}.services.{name}."
                    self.assertEqual([line for line in received if line.startswith(prefix)], [])
        with self.subTest("the writer's number form"):
            prefix = graphite_prefix("rtc-critical")
            timestamp = int(self.results["rtc-critical"]["execution_end"])
            for line in (f"{prefix}.drift.value -3.500000 {timestamp}",
                         f"{prefix}.drift.warn 0.500000 {timestamp}",
                         f"{prefix}.drift.crit 1.500000 {timestamp}"):
                self.assertIn(line, received)

    def test_reports_have_the_layout_of_each_check(self):
        """The whole RTC report and the fixed lines of the NTP one, as Icinga shows them."""
        rtc_tail = ["", "System time: 2023-11-14 22:13:20.123456 +00:00:00",
                    "RTC    time: 2023-11-14 22:13:23.623456 +00:00:00",
                    "", "Difference : -3s500ms", ""]
        for name in ("rtc-ok", "rtc-warning-defaults", "rtc-critical", "rtc-on-agent"):
            with self.subTest(name):
                lines = self.results[name]["output"].split("\n")
                self.assertEqual(lines[1:7], rtc_tail, lines)
                self.assertTrue(lines[7].startswith("Boot time: "), lines)
                date_time_ns(lines[7][len("Boot time: "):])
                self.assertTrue(lines[8].startswith("Uptime: "), lines)
                self.assertEqual(len(lines), 9, lines)  # the last blank line trimmed
        servers = {"ntp-ok": f"127.0.0.1:{self.ntp_server.port}",
                   "ntp-ok-address6": f"[::1]:{self.ntp_server6.port}",
                   "ntp-warning": f"127.0.0.1:{self.ntp_server.port}",
                   "ntp-critical-defaults": f"127.0.0.1:{self.ntp_server.port}",
                   "ntp-ok-nts-vars": f"127.0.0.1:{self.ntp_server.port}"}
        for name, server in servers.items():
            with self.subTest(name):
                lines = self.results[name]["output"].split("\n")
                self.assertEqual(len(lines), 9, lines)  # the last blank line trimmed
                self.assertEqual(lines[1], "", lines)
                self.assertTrue(lines[2].startswith("NTP    time: "), lines)
                self.assertEqual(lines[3], "", lines)
                self.assertTrue(lines[4].startswith("Clock offset: "), lines)
                self.assertEqual(lines[5], "System time is behind NTP time", lines)
                # Plain lines that Icinga keeps as they are: no "|" that it
                # would take for performance data.
                self.assertEqual(lines[6:8], ["", "1 of 1 addresses answered:"], lines)
                m = NTP_ADDRESS_LINE.fullmatch(lines[8])
                self.assertIsNotNone(m, lines)
                self.assertEqual(m.group(1), server, lines)
                self.assertEqual(f"Clock offset: {m.group(2)},", lines[4], lines)
        for name in SYNC_RATED:
            with self.subTest(name):
                lines = self.results[name]["output"].split("\n")
                shown = kernel_clock.reported_state(lines)
                thresholds, _ = SYNC_RATED[name]
                # The last blank line trimmed.
                self.assertEqual(lines, kernel_clock.report_lines(shown, *thresholds)[:-1])
        for name in ("rtc-unknown", "ntp-unknown", "sync-unknown"):
            with self.subTest(name):
                self.assertEqual(self.results[name]["output"], ABOVE)
        # The NTS run got past the command line (no usage error) to the key
        # exchange, which the plain server's port refuses.
        for name, error in (("ntp-unknown-timeout", NTP_TIMEOUT),
                            ("ntp-nts-defaults",
                             "error on NTS key exchange: Connection refused"),
                            ("ntp-nts-vars", f"error on NTS key exchange: {MISSING_CA}: "
                                             "No such file or directory (os error 2)")):
            with self.subTest(name):
                lines = self.results[name]["output"].split("\n")
                self.assertEqual(len(lines), 3, lines)
                self.assertEqual(lines[0], "UNKNOWN: Unhandled error:", lines)
                # No terminal colour sequences: the definitions set NO_COLOR.
                record = LOG_RECORD.fullmatch(lines[1])
                self.assertIsNotNone(record, lines)
                self.assertEqual(record.groups(), ("ERROR", error))
                self.assertEqual(lines[2], error)

    def test_command_lines_come_from_the_definitions(self):
        """Arguments from the services' vars, the defaults and the host's address."""
        plugin = os.path.join(os.path.dirname(os.path.abspath(velk.BINARY)), "velk-check-time")
        port = self.ntp_server.port
        expected = {
            "rtc-ok": ["rtc-drift", "--warning-threshold", "4s", "--critical-threshold", "10s",
                       "--perfdata"],
            "rtc-warning-defaults": ["rtc-drift", "--warning-threshold", "2s",
                                     "--critical-threshold", "5s", "--perfdata"],
            "rtc-critical": ["rtc-drift", "--warning-threshold", "500ms",
                             "--critical-threshold", "1.5s", "--perfdata"],
            "ntp-critical-defaults": ["ntp-drift", "--ntp-server", f"127.0.0.1:{port}",
                                      "--warning-threshold", "1s", "--critical-threshold", "2s",
                                      *NTP_QUERY],
            "ntp-ok-address6": ["ntp-drift", "--ntp-server", f"[::1]:{self.ntp_server6.port}",
                                "--warning-threshold", "4s", "--critical-threshold", "10s",
                                *NTP_QUERY],
            "ntp-unknown-timeout": ["ntp-drift", "--ntp-server",
                                    f"127.0.0.1:{self.silent_server.port}",
                                    "--warning-threshold", "1s", "--critical-threshold", "2s",
                                    *NTP_QUERY],
            "ntp-nts-defaults": ["ntp-drift", "--ntp-server", f"127.0.0.1:{port}",
                                 "--warning-threshold", "1s", "--critical-threshold", "2s",
                                 "--samples", "4", "--perfdata", "--nts",
                                 "--max-root-distance", "5s"],
            "ntp-ok-nts-vars": ["ntp-drift", "--ntp-server", f"127.0.0.1:{port}",
                                "--warning-threshold", "4s", "--critical-threshold", "10s",
                                *NTP_QUERY],
            "ntp-nts-vars": ["ntp-drift", "--ntp-server", f"127.0.0.1:{port}",
                             "--warning-threshold", "1s", "--critical-threshold", "2s",
                             "--samples", "4", "--perfdata", "--nts",
                             "--nts-ca-file", MISSING_CA, "--nts-certificate-warning", "14d",
                             "--max-root-distance", "5s"],
            "sync-defaults": ["sync-status", "--warning-threshold", "100ms",
                              "--critical-threshold", "1s", "--perfdata"],
            "sync-plain": ["sync-status", "--warning-threshold", "16s",
                           "--critical-threshold", "16s"],
        }
        for name, args in expected.items():
            with self.subTest(name):
                self.assertEqual(self.results[name]["command"], [plugin, *args])
        # The agent's definitions, with the agent's plugin directory.
        agent_plugin = os.path.join(self.agent_plugins, "velk-check-time")
        with self.subTest("rtc-on-agent"):
            self.assertEqual(self.results["rtc-on-agent"]["command"],
                             [agent_plugin, "rtc-drift",
                              "--warning-threshold", "3s", "--critical-threshold", "10s",
                              "--perfdata"])
        with self.subTest("sync-on-agent"):
            self.assertEqual(self.results["sync-on-agent"]["command"],
                             [agent_plugin, "sync-status", "--warning-threshold", "100ms",
                              "--critical-threshold", "1s", "--perfdata"])

    def test_the_agent_runs_the_checks_it_is_the_command_endpoint_of(self):
        for name in SERVICES:
            with self.subTest(name):
                source = icinga_daemon.AGENT_NAME if name in ON_AGENT else icinga_daemon.NODE_NAME
                self.assertEqual(self.results[name]["check_source"], source, self.results[name])


if __name__ == "__main__":
    unittest.main()
