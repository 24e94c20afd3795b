# SPDX-License-Identifier: Apache-2.0
"""The logging set-up and the outcome of a run, through the built binary: the
two layers and their filters, the log file, colours, escaping, the early-error
report, the unhandled-error report and abnormal termination."""
import calendar
import os
import re
import resource
import subprocess
import tempfile
import time
import unittest

import velk
from scripted_ntp_server import Scenario, ScriptedServer

MISSING = "/nonexistent/velk-test-rtc"
READ_MISSING = ["read-rtc", "--rtc-device", MISSING]
OPEN_ERROR = "error opening the RTC: No such file or directory (os error 2)"
STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z"
RECORD = re.compile(rf"^({STAMP}) (ERROR| WARN| INFO|DEBUG|TRACE) (.*)$")
COLOURED = re.compile(
    rf"^\x1b\[2m({STAMP})\x1b\[0m \x1b\[3[1-5]m(ERROR| WARN| INFO|DEBUG|TRACE)"
    r"\x1b\[0m (.*)$")
BAD_LEVEL = ("Error: LogFilterParseError(FilterParseError { message: "
             "\"invalid filter directive 'velk_check_time=loud': unknown level "
             "'loud' (expected off, error, warn, info, debug, trace or 0 to 5)\" })\n")


def records(text, coloured=False):
    """The records in `text` as (level, rest) pairs; a line that does not start
    with a timestamp continues the record before it (multi-line messages).
    Also checks that each timestamp is UTC and close to now."""
    pattern = COLOURED if coloured else RECORD
    out = []
    for line in text.split("\n")[:-1]:
        m = pattern.match(line)
        if m:
            stamp = time.strptime(m.group(1)[:19], "%Y-%m-%dT%H:%M:%S")
            assert abs(calendar.timegm(stamp) - time.time()) < 120, line
            out.append([m.group(2).strip(), m.group(3)])
        elif out:
            out[-1][1] += "\n" + line
        else:
            out.append([None, line])
    return [tuple(r) for r in out]


def ntp_ok_args(port):
    return ["ntp-drift", "--ntp-server", f"127.0.0.1:{port}",
            "--warning-threshold", "10s", "--critical-threshold", "20s"]


class Workspace(unittest.TestCase):
    """Each test gets a fresh directory, used as the binary's working directory."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="velk-log-test.")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def run_velk(self, *args, cwd=None, **env):
        env.setdefault("NO_COLOR", "1")
        return velk.run(*args, env=velk.clean_env(**env), cwd=cwd or self.dir)

    def read(self, *parts):
        with open(os.path.join(self.dir, *parts), encoding="utf-8") as f:
            return f.read()

    def assertUnhandledOpenError(self, result):
        """The three-line report of an RTC that cannot be opened."""
        self.assertEqual(result.status, 3, result)
        self.assertEqual(result.stderr, "")
        self.assertEqual(len(result.lines), 3, result)
        self.assertEqual(result.lines[0], "UNKNOWN: Unhandled error:")
        self.assertEqual(records(result.lines[1] + "\n"),
                         [("ERROR", "velk_check_time: " + OPEN_ERROR)])
        self.assertEqual(result.lines[2], OPEN_ERROR)


class DefaultFilters(Workspace):
    def test_an_error_leaves_three_lines_in_order_and_no_file(self):
        result = self.run_velk(*READ_MISSING)
        self.assertUnhandledOpenError(result)
        self.assertEqual(os.listdir(self.dir), [])

    def test_an_ok_check_exits_0_without_records_on_stdout(self):
        with ScriptedServer(Scenario()) as peer:
            result = self.run_velk(*ntp_ok_args(peer.port))
        self.assertEqual(result.status, 0, result)
        self.assertTrue(result.lines[0].startswith("OK"), result)
        self.assertEqual([r for r in records(result.stdout) if r[0]], [], result)
        self.assertEqual(result.stderr, "")
        self.assertEqual(os.listdir(self.dir), [])

    def test_stdout_directives_show_more(self):
        with ScriptedServer(Scenario()) as peer:
            result = self.run_velk(*ntp_ok_args(peer.port),
                                   VELK_CHECK_TIME_STDOUT_LOG="velk_check_time=debug")
        self.assertEqual(result.status, 0, result)
        shown = [r for r in records(result.stdout) if r[0]]
        self.assertTrue(shown[0][1].startswith(
            "do_stuff: velk_check_time: Options {\n"), shown)
        self.assertEqual(shown[-1], ("DEBUG", "velk_check_time: Exiting"))
        self.assertEqual(result.lines[-1][28:], "DEBUG velk_check_time: Exiting")


class LogFile(Workspace):
    def test_the_file_holds_every_level_in_order(self):
        logs = os.path.join(self.dir, "logs")
        with ScriptedServer(Scenario()) as peer:
            result = self.run_velk(*ntp_ok_args(peer.port), VELK_CHECK_TIME_LOG_DIR=logs)
        self.assertEqual(result.status, 0, result)
        # Standard output still shows WARN and above only.
        self.assertEqual([r for r in records(result.stdout) if r[0]], [])
        self.assertEqual(os.listdir(logs), ["velk_check_time.log"])
        file = records(self.read("logs", "velk_check_time.log"))
        self.assertEqual(file[0], ("INFO", "velk_check_time: Logging to "
                                   + logs + "/velk_check_time.log"))
        level, options = file[1]
        self.assertEqual(level, "DEBUG")
        lines = options.split("\n")
        self.assertEqual(lines[0], "do_stuff: velk_check_time: Options {")
        self.assertEqual(lines[1], "    command: NTPDrift {")
        self.assertIn(f'        ntp_server: "127.0.0.1:{peer.port}",', lines)
        self.assertEqual(lines[-1], "}")
        self.assertEqual(file[-1], ("DEBUG", "velk_check_time: Exiting"))
        # Everything between is the check's own, inside the span.
        for level, rest in file[2:-1]:
            self.assertTrue(rest.startswith("do_stuff: "), rest)

    def test_an_error_is_logged_in_the_file_outside_the_span(self):
        result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=self.dir)
        self.assertUnhandledOpenError(result)
        file = records(self.read("velk_check_time.log"))
        self.assertEqual(file[0], ("INFO", "velk_check_time: Logging to "
                                   + self.dir + "/velk_check_time.log"))
        self.assertEqual(file[1][1],
                         "do_stuff: velk_check_time: Options {\n"
                         "    command: ReadRTC {\n"
                         f'        rtc_device: "{MISSING}",\n'
                         "    },\n"
                         "}")
        self.assertEqual(file[-1], ("ERROR", "velk_check_time: " + OPEN_ERROR))

    def test_an_empty_directory_means_the_working_directory(self):
        result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR="")
        self.assertEqual(result.status, 3, result)
        self.assertEqual(os.listdir(self.dir), ["velk_check_time.log"])
        self.assertEqual(records(self.read("velk_check_time.log"))[0],
                         ("INFO", "velk_check_time: Logging to /velk_check_time.log"))

    def test_missing_directories_are_created(self):
        logs = os.path.join(self.dir, "a", "b", "c")
        old = os.umask(0o022)
        try:
            result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=logs,
                                   VELK_CHECK_TIME_LOG_FILE="check.log")
        finally:
            os.umask(old)
        self.assertEqual(result.status, 3, result)
        self.assertEqual(os.listdir(logs), ["check.log"])
        self.assertEqual(os.stat(logs).st_mode & 0o777, 0o755)
        self.assertEqual(os.stat(os.path.join(logs, "check.log")).st_mode & 0o777, 0o644)
        self.assertEqual(records(self.read("a", "b", "c", "check.log"))[0],
                         ("INFO", f"velk_check_time: Logging to {logs}/check.log"))

    def test_an_existing_file_is_appended_to(self):
        path = os.path.join(self.dir, "velk_check_time.log")
        with open(path, "w") as f:
            f.write("earlier line\n")
        for _ in range(2):
            result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=self.dir)
            self.assertEqual(result.status, 3, result)
        file = records(self.read("velk_check_time.log"))
        self.assertEqual(file[0], (None, "earlier line"))
        self.assertEqual([r[0] for r in file], [None, "INFO", "DEBUG", "ERROR",
                                                "INFO", "DEBUG", "ERROR"])
        self.assertEqual(os.listdir(self.dir), ["velk_check_time.log"])

    def test_the_file_filter_limits_the_file(self):
        cases = [
            ("warn", [("ERROR", "velk_check_time: " + OPEN_ERROR)]),
            ("off", []),
            ("velk_check_time=info", [("INFO", "velk_check_time: Logging to "
                                       + self.dir + "/velk_check_time.log"),
                                      ("ERROR", "velk_check_time: " + OPEN_ERROR)]),
        ]
        for directives, expected in cases:
            with self.subTest(directives=directives):
                path = os.path.join(self.dir, "velk_check_time.log")
                if os.path.exists(path):
                    os.remove(path)
                result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=self.dir,
                                       VELK_CHECK_TIME_LOG=directives)
                self.assertUnhandledOpenError(result)
                self.assertEqual(records(self.read("velk_check_time.log")), expected)

    def test_a_directory_that_cannot_be_created_is_an_abnormal_termination(self):
        blocker = os.path.join(self.dir, "file")
        with open(blocker, "w"):
            pass
        result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=blocker + "/logs")
        self.assertEqual(result.status, 101, result)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr,
                         r"^thread 'main' panicked at 'initializing rolling file appender "
                         r"failed: failed to create log directory: Not a directory "
                         r"\(os error 20\)': src/bin/velk_check_time/log/setup\.cc:\d+\n$")

    def test_a_file_that_cannot_be_opened_is_an_abnormal_termination(self):
        os.mkdir(os.path.join(self.dir, "velk_check_time.log"))
        result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG_DIR=self.dir)
        self.assertEqual(result.status, 101, result)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr,
                         r"^thread 'main' panicked at 'initializing rolling file appender "
                         r"failed: failed to create log file: Is a directory "
                         r"\(os error 21\)': src/bin/velk_check_time/log/setup\.cc:\d+\n$")


    def test_a_closed_standard_output_changes_nothing(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([velk.BINARY, *READ_MISSING], cwd=self.dir,
                                  env=velk.clean_env(NO_COLOR="1",
                                                     VELK_CHECK_TIME_LOG_DIR=self.dir),
                                  stdin=subprocess.DEVNULL, stdout=write_end,
                                  stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual((proc.returncode, proc.stderr), (3, b""))
        self.assertEqual(records(self.read("velk_check_time.log"))[-1],
                         ("ERROR", "velk_check_time: " + OPEN_ERROR))


class BadDirectives(Workspace):
    def test_a_directive_that_does_not_parse_ends_the_run_early(self):
        cases = [
            ("VELK_CHECK_TIME_STDOUT_LOG", READ_MISSING),
            ("VELK_CHECK_TIME_LOG", READ_MISSING),
            # before the command line is read: its errors come second
            ("VELK_CHECK_TIME_STDOUT_LOG", []),
            ("VELK_CHECK_TIME_LOG", ["read-rtc", "--bogus"]),
            ("VELK_CHECK_TIME_STDOUT_LOG", ["no-such-subcommand"]),
        ]
        for variable, args in cases:
            with self.subTest(variable=variable, args=args):
                result = self.run_velk(*args, VELK_CHECK_TIME_LOG_DIR=self.dir,
                                       **{variable: "velk_check_time=loud"})
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, "", BAD_LEVEL))
                self.assertEqual(os.listdir(self.dir), [])

    def test_other_malformed_directives(self):
        cases = [
            ("warn,velk check", "invalid filter directive 'velk check': invalid "
             "target 'velk check' (letters, digits, '_', ':' and '-')"),
            ("[do_stuff", "invalid filter directive '[do_stuff': unclosed span "
             "selector '['"),
            ("velk_check_time=", "invalid filter directive 'velk_check_time=': "
             "missing level after '='"),
        ]
        for directives, message in cases:
            with self.subTest(directives=directives):
                result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_LOG=directives)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "Error: LogFilterParseError(FilterParseError"
                                 " { message: \"" + message + "\" })\n")

    def test_the_stdout_filter_is_checked_first(self):
        result = self.run_velk(*READ_MISSING, VELK_CHECK_TIME_STDOUT_LOG="a=b",
                               VELK_CHECK_TIME_LOG="c=d")
        self.assertEqual(result.status, 1)
        self.assertIn("'a=b'", result.stderr)

    def run_bytes_env(self, **variables):
        env = {k.encode(): v.encode() for k, v in velk.clean_env().items()}
        env.update({k.encode(): v for k, v in variables.items()})
        proc = subprocess.run([velk.BINARY, *READ_MISSING], env=env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return velk.Result(proc.returncode, proc.stdout.decode(), proc.stderr.decode())

    def test_values_that_are_not_utf8_count_as_unset(self):
        # Unset, the filter is the default and there is no log file.
        result = self.run_bytes_env(NO_COLOR=b"1",
                                    VELK_CHECK_TIME_STDOUT_LOG=b"\xff=loud",
                                    VELK_CHECK_TIME_LOG=b"\xff=loud",
                                    VELK_CHECK_TIME_LOG_DIR=self.dir.encode() + b"/\xff")
        self.assertUnhandledOpenError(result)
        self.assertEqual(os.listdir(self.dir), [])
        # Unset, the file has its default name and the colours are on.
        result = self.run_bytes_env(NO_COLOR=b"\xff",
                                    VELK_CHECK_TIME_LOG_DIR=self.dir.encode(),
                                    VELK_CHECK_TIME_LOG_FILE=b"\xff.log")
        self.assertEqual(result.status, 3, result)
        self.assertEqual(result.lines[1][-len(Colours.COLOURED_ERROR):],
                         Colours.COLOURED_ERROR)
        self.assertEqual(os.listdir(self.dir), ["velk_check_time.log"])


class Colours(Workspace):
    COLOURED_ERROR = ("\x1b[31mERROR\x1b[0m \x1b[2mvelk_check_time\x1b[0m"
                      "\x1b[2m:\x1b[0m " + OPEN_ERROR)

    def test_no_color_non_empty_turns_colours_off_in_both_layers(self):
        cases = [(None, True), ("", True), ("1", False), ("yes", False)]
        for no_color, coloured in cases:
            with self.subTest(NO_COLOR=no_color):
                path = os.path.join(self.dir, "velk_check_time.log")
                if os.path.exists(path):
                    os.remove(path)
                env = velk.clean_env(VELK_CHECK_TIME_LOG_DIR=self.dir)
                if no_color is not None:
                    env["NO_COLOR"] = no_color
                result = velk.run(*READ_MISSING, env=env, cwd=self.dir)
                self.assertEqual(result.status, 3, result)
                self.assertEqual(result.lines[0], "UNKNOWN: Unhandled error:")
                self.assertEqual(result.lines[2], OPEN_ERROR)
                file = self.read("velk_check_time.log")
                if coloured:
                    self.assertTrue(result.lines[1].endswith(" " + self.COLOURED_ERROR),
                                    repr(result.lines[1]))
                    self.assertEqual([r[0] for r in records(result.lines[1] + "\n", True)],
                                     ["ERROR"])
                    self.assertEqual([r[0] for r in records(file, True)],
                                     ["INFO", "DEBUG", "ERROR"])
                    self.assertIn("\x1b[1mdo_stuff\x1b[0m\x1b[2m:\x1b[0m "
                                  "\x1b[2mvelk_check_time\x1b[0m\x1b[2m:\x1b[0m Options {",
                                  file)
                else:
                    self.assertNotIn("\x1b", result.stdout + file)
                    self.assertEqual([r[0] for r in records(file)],
                                     ["INFO", "DEBUG", "ERROR"])


class Escaping(Workspace):
    def test_control_characters_reach_stdout_and_the_file_escaped(self):
        # The options record carries the device path; the path holds ESC, a
        # CSI sequence as U+009B, and a lone 0x9b byte that is no UTF-8.
        device = b"/nonexistent/\x1b[31mred\xc2\x9b2J\x9bend"
        env = velk.clean_env(NO_COLOR="1", VELK_CHECK_TIME_LOG_DIR=self.dir,
                             VELK_CHECK_TIME_STDOUT_LOG="debug")
        proc = subprocess.run([velk.BINARY, b"read-rtc", b"--rtc-device", device],
                              env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 3, proc)
        escaped = b'rtc_device: "/nonexistent/\\x1b[31mred\\u{9b}2J\\x9bend",\n'
        with open(os.path.join(self.dir, "velk_check_time.log"), "rb") as f:
            file = f.read()
        for text in (proc.stdout, file):
            self.assertIn(escaped, text)
            self.assertNotIn(b"\x1b", text)
            self.assertNotIn(b"\xc2\x9b", text)
            self.assertNotIn(b"\x9bend", text)


class AbnormalTermination(Workspace):
    def test_a_runtime_that_cannot_be_built(self):
        # Room for the loader and one more descriptor: the runtime's second fails.
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))
        proc = subprocess.run([velk.BINARY, *READ_MISSING],
                              env=velk.clean_env(NO_COLOR="1"), cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, preexec_fn=few_descriptors)
        self.assertEqual(proc.returncode, 101, proc)
        self.assertEqual(proc.stdout, b"")
        self.assertRegex(proc.stderr.decode(),
                         r"^thread 'main' panicked at 'Failed building the Runtime: "
                         r"Too many open files \(os error 24\)': "
                         r"src/bin/velk_check_time/driver/run\.cc:\d+\n$")


if __name__ == "__main__":
    unittest.main()
