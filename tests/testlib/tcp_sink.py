# SPDX-License-Identifier: Apache-2.0
"""A TCP listener on 127.0.0.1 that keeps what its clients send.

For peers that report to a server of the test, such as Icinga's GraphiteWriter
sending its metrics. It runs in a thread from its creation on, accepts any
number of connections and stops by itself after a deadline or at stop().
"""
import selectors
import socket
import threading
import time

from peer_thread import PeerThread


class TcpSink(PeerThread):
    """Listens on 127.0.0.1 (port 0: a free one) for at most `deadline` seconds."""

    def __init__(self, deadline=60.0):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        super().__init__(listener, deadline)
        self._received = []  # bytes of each connection, in the order of accepting
        self._lock = threading.Lock()
        self.start()

    def lines(self):
        """The complete lines (without line feeds) received so far, connection after connection."""
        with self._lock:
            chunks = [bytes(b) for b in self._received]
        lines = []
        for data in chunks:
            lines += data.decode("utf-8", "replace").split("\n")[:-1]
        return lines

    def _serve(self):
        end = time.monotonic() + self.deadline
        with selectors.DefaultSelector() as selector:
            selector.register(self._sock, selectors.EVENT_READ)
            try:
                while not self._stop.is_set() and time.monotonic() < end:
                    for key, _ in selector.select(timeout=0.1):
                        if key.fileobj is self._sock:
                            client, _ = self._sock.accept()
                            with self._lock:
                                self._received.append(bytearray())
                                index = len(self._received) - 1
                            selector.register(client, selectors.EVENT_READ, index)
                            continue
                        data = key.fileobj.recv(65536)
                        if data:
                            with self._lock:
                                self._received[key.data] += data
                        else:
                            selector.unregister(key.fileobj)
                            key.fileobj.close()
            finally:
                for key in list(selector.get_map().values()):
                    if key.fileobj is not self._sock:
                        key.fileobj.close()
