# SPDX-License-Identifier: Apache-2.0
"""The kernel's clock state as adjtimex reports it, and the sync-status report
that belongs to a state.

    state = kernel_clock.read()           # adjtimex, modes 0: changes nothing
    lines = kernel_clock.report_lines(state, warning_ns, critical_ns)
    shown = kernel_clock.reported_state(lines)   # the figures of a report

The report is built here from the figures alone, independently of the
program: the signed-duration text form, the frequency with three decimals
(Python rounds the exact binary value to even, as the program does), the
status bit names and the perfdata numbers.
"""
import collections
import ctypes
import os
import re

from report_text import duration_ns

STA_PLL = 0x0001
STA_UNSYNC = 0x0040
STA_NANO = 0x2000
STATUS_BITS = ["PLL", "PPSFREQ", "PPSTIME", "FLL", "INS", "DEL", "UNSYNC",
               "FREQHOLD", "PPSSIGNAL", "PPSJITTER", "PPSWANDER", "PPSERROR",
               "CLOCKERR", "NANO", "MODE", "CLK"]

# The kernel's limit on the maximum error: from here on the clock counts as
# not synchronised.
UNSYNCHRONISED_NS = 16 * 10**9
# What the kernel adds to the maximum error each second (500 ppm).
GROWTH_NS_PER_S = 500_000

# The detail lines' labels, and the forms of the frequency and the status.
LABELS = ["Maximum error  : ", "Estimated error: ", "Kernel offset  : ",
          "Frequency      : ", "Status         : "]
FREQUENCY = re.compile(r"([+-]\d+\.\d{3}) ppm")

ClockState = collections.namedtuple(
    "ClockState", "maxerror_ns esterror_ns offset_ns freq status")
# What a report shows of a state: the frequency and the status as texts.
Shown = collections.namedtuple(
    "Shown", "maxerror_ns esterror_ns offset_ns frequency status")


class _Timeval(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_usec", ctypes.c_long)]


class _Timex(ctypes.Structure):
    """struct timex of <sys/timex.h> (x86_64)."""
    _fields_ = [("modes", ctypes.c_uint), ("offset", ctypes.c_long),
                ("freq", ctypes.c_long), ("maxerror", ctypes.c_long),
                ("esterror", ctypes.c_long), ("status", ctypes.c_int),
                ("constant", ctypes.c_long), ("precision", ctypes.c_long),
                ("tolerance", ctypes.c_long), ("time", _Timeval),
                ("tick", ctypes.c_long), ("ppsfreq", ctypes.c_long),
                ("jitter", ctypes.c_long), ("shift", ctypes.c_int),
                ("stabil", ctypes.c_long), ("jitcnt", ctypes.c_long),
                ("calcnt", ctypes.c_long), ("errcnt", ctypes.c_long),
                ("stbcnt", ctypes.c_long), ("tai", ctypes.c_int),
                ("_reserved", ctypes.c_int * 11)]


_libc = ctypes.CDLL(None, use_errno=True)


def read():
    """One adjtimex call with modes 0, as a ClockState (nanoseconds)."""
    tx = _Timex()
    if _libc.adjtimex(ctypes.byref(tx)) == -1:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno))
    unit = 1 if tx.status & STA_NANO else 1000
    return ClockState(tx.maxerror * 1000, tx.esterror * 1000,
                      tx.offset * unit, tx.freq, tx.status)


def duration_text(ns):
    """The signed-duration text form: "0s", "-1s234ms567µs891ns"."""
    if ns == 0:
        return "0s"
    sign = "-" if ns < 0 else ""
    rest = abs(ns)
    parts = []
    for unit, size in (("d", 86400 * 10**9), ("h", 3600 * 10**9), ("m", 60 * 10**9),
                       ("s", 10**9), ("ms", 10**6), ("µs", 10**3), ("ns", 1)):
        count, rest = divmod(rest, size)
        if count:
            parts.append(f"{count}{unit}")
    return sign + "".join(parts)


def seconds_text(ns):
    """Decimal seconds, exact, without trailing zeros: "0.05", "-1.5", "16"."""
    sign = "-" if ns < 0 else ""
    whole, fraction = divmod(abs(ns), 10**9)
    text = f"{sign}{whole}"
    if fraction:
        text += "." + f"{fraction:09d}".rstrip("0")
    return text


def frequency_text(freq):
    return f"{freq / 65536:+.3f}"


def status_text(status):
    names = [name for bit, name in enumerate(STATUS_BITS) if status & (1 << bit)]
    return " ".join(names) or "none"


def status_word(maxerror_ns, warning_ns, critical_ns):
    """The status and its exit code: 0 OK, 1 WARNING, 2 CRITICAL."""
    if maxerror_ns >= UNSYNCHRONISED_NS or abs(maxerror_ns) > critical_ns:
        return "CRITICAL", 2
    if abs(maxerror_ns) > warning_ns:
        return "WARNING", 1
    return "OK", 0


def status_line(maxerror_ns, warning_ns, critical_ns):
    word, _ = status_word(maxerror_ns, warning_ns, critical_ns)
    if maxerror_ns >= UNSYNCHRONISED_NS:
        return "CRITICAL: System clock is not synchronised"
    if word == "OK":
        return f"OK: Maximum error of the system clock is less than {duration_text(warning_ns)}"
    limit = critical_ns if word == "CRITICAL" else warning_ns
    return f"{word}: Maximum error of the system clock is more than {duration_text(limit)}"


def shown(state):
    """What the report of a ClockState shows."""
    return Shown(state.maxerror_ns, state.esterror_ns, state.offset_ns,
                 frequency_text(state.freq), status_text(state.status))


def report_lines(state, warning_ns, critical_ns, perfdata=False):
    """The whole report of `state` (a ClockState or Shown), line by line."""
    if isinstance(state, ClockState):
        state = shown(state)
    first = status_line(state.maxerror_ns, warning_ns, critical_ns)
    if perfdata:
        first += (f"|maxerror={seconds_text(state.maxerror_ns)}s;"
                  f"{seconds_text(warning_ns)};{seconds_text(critical_ns)} "
                  f"esterror={seconds_text(state.esterror_ns)}s "
                  f"offset={seconds_text(state.offset_ns)}s")
    return [first, "",
            f"Maximum error  : {duration_text(state.maxerror_ns)}",
            f"Estimated error: {duration_text(state.esterror_ns)}",
            f"Kernel offset  : {duration_text(state.offset_ns)}",
            f"Frequency      : {state.frequency} ppm",
            f"Status         : {state.status}",
            ""]


def reported_state(lines):
    """The figures of a report's detail lines (lines 3 to 7) as Shown.

    ValueError when a line is not in its form: a label, then a duration, the
    frequency with a sign and three decimals, or status names in bit order."""
    values = []
    for label, line in zip(LABELS, lines[2:7]):
        if not line.startswith(label):
            raise ValueError(f"not a {label!r} line: {line!r}")
        values.append(line[len(label):])
    if len(values) != len(LABELS):
        raise ValueError(f"no detail lines in {lines!r}")
    frequency = FREQUENCY.fullmatch(values[3])
    names = values[4].split(" ")
    in_order = [n for n in STATUS_BITS if n in names]
    if frequency is None or (values[4] != "none" and names != in_order):
        raise ValueError(f"not a report's detail lines: {lines!r}")
    return Shown(duration_ns(values[0]), duration_ns(values[1]), duration_ns(values[2]),
                 frequency.group(1), values[4])


def reported_maxerror_ns(lines):
    """The maximum error that a report shows."""
    return reported_state(lines).maxerror_ns
