# SPDX-License-Identifier: Apache-2.0
"""The lifecycle that the tests' socket peers share.

A peer binds its socket, serves it in a thread of its own for at most a
deadline, and at the end is told to stop, waited for and closed.
"""
import threading


class PeerThread:
    """A peer serving `sock` in a thread for at most `deadline` seconds.
    `with` starts it (or start()), and its end stops it (or stop()): the
    stop event set, the thread waited for, the socket closed. A subclass
    writes `_serve`, which returns when `_stop` is set or the deadline has
    passed."""

    def __init__(self, sock, deadline):
        self._sock = sock
        self.deadline = deadline
        self.port = sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=self.deadline + 5)
        self._sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve(self):
        raise NotImplementedError
