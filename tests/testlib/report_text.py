# SPDX-License-Identifier: Apache-2.0
"""Reading the values back out of the program's report lines."""
import calendar
import re

_UNITS = {"d": 86400 * 10**9, "h": 3600 * 10**9, "m": 60 * 10**9, "s": 10**9,
          "ms": 10**6, "µs": 10**3, "ns": 1}
_ORDER = ["d", "h", "m", "s", "ms", "µs", "ns"]


def duration_ns(text):
    """The signed-duration text form ("0s", "-3s", "250ms12µs7ns") in ns.

    Refuses anything that is not exactly that form: parts in their order,
    each once, no zero parts, nothing else."""
    if text == "0s":
        return 0
    sign = -1 if text.startswith("-") else 1
    body = text[1:] if sign < 0 else text
    parts = re.findall(r"(\d+)(ms|µs|ns|d|h|m|s)", body)
    if not parts or "".join(n + u for n, u in parts) != body:
        raise ValueError(f"not a duration: {text!r}")
    positions = [_ORDER.index(u) for _, u in parts]
    if positions != sorted(set(positions)):
        raise ValueError(f"duration parts out of order: {text!r}")
    if any(n.startswith("0") for n, _ in parts):
        raise ValueError(f"zero or zero-filled part: {text!r}")
    return sign * sum(int(n) * _UNITS[u] for n, u in parts)


_PERFDATA_SECONDS = re.compile(r"(-?)(0|[1-9]\d*)(?:\.(\d{0,8}[1-9]))?")


def perfdata_seconds_ns(text):
    """Performance data seconds ("-0.000049619", "10", "1.5", "0") in ns.

    Refuses anything but that form: no exponent, no leading zeros, no
    trailing zeros of the fraction, no bare ".", no "-0"."""
    m = _PERFDATA_SECONDS.fullmatch(text)
    if not m or text == "-0":
        raise ValueError(f"not performance data seconds: {text!r}")
    sign, whole, fraction = m.groups()
    ns = int(whole) * 10**9 + int((fraction or "").ljust(9, "0"))
    return -ns if sign else ns


_DATE_TIME = re.compile(
    r"(\d{4})-(\d\d)-(\d\d) (\d{1,2}):(\d\d):(\d\d)\.(\d{1,9}) \+00:00:00")


def date_time_ns(text):
    """A date-time text at UTC ("2024-03-05 7:04:09.5 +00:00:00") as Unix ns."""
    m = _DATE_TIME.fullmatch(text)
    if not m:
        raise ValueError(f"not a UTC date-time: {text!r}")
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    fraction = m.group(7)
    if str(hour) != m.group(4) or (len(fraction) > 1 and fraction.endswith("0")):
        raise ValueError(f"not in the date-time text form: {text!r}")
    seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    return seconds * 10**9 + int(fraction.ljust(9, "0"))


_RTC_TIME = re.compile(
    r"RTC time is (\d{4})-(\d\d)-(\d\d) (\d{1,2}):(\d\d):(\d\d)\.0 \+00:00:00")


def epoch_of_rtc_line(line):
    """Unix seconds of an "RTC time is ..." line at UTC, or None."""
    m = _RTC_TIME.fullmatch(line)
    if not m:
        return None
    return calendar.timegm(tuple(int(g) for g in m.groups()))
