"""Resources under many connections: idle connections that never finish their
handshake cannot lock pages out, start-up raises the descriptor limit, a
helper out of descriptors answers or closes every connection and says so, and
a client that is still sending when the helper closes with 1009 reads the
close frame instead of a reset."""
import os
import select
import socket
import struct
import time
import unittest

from helperlib import TIMEOUT, wait_for
from test_session import HELLO, UPGRADE_FAILED, SessionCase, starting

HALF_OPEN = 400
WAITING_LIMIT = 64


class ResourceTest(SessionCase):
    def test_half_open_connections_do_not_lock_pages_out(self):
        # A user manager's soft limit for services, with no room above it.
        h = self.start(nofile=(1024, 1024))
        idle = []
        try:
            for _ in range(HALF_OPEN):
                s = socket.create_connection(("127.0.0.1", h.port), timeout=TIMEOUT)
                s.sendall(b"GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # half a request, then nothing
                idle.append(s)
            # The helper accepts in order: the page comes after all of them.
            started = time.monotonic()
            c = self.client(h)
            self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
            self.assertEqual(c.recv_data(), HELLO)
            self.assertLess(time.monotonic() - started, 1.0)
            # Past the bound the oldest waiting connections were closed.
            h.wait_log(starting(UPGRADE_FAILED + "too many connections waiting for their handshake"),
                       count=HALF_OPEN - WAITING_LIMIT)
            # The newest waiting connections are still open.
            idle[-1].sendall(b"\r\n")
            self.assertTrue(idle[-1].recv(100).startswith(b"HTTP/1.1 400 Bad Request"))
        finally:
            for s in idle:
                s.close()
        self.assertFalse([m for m in h.messages() if "Too many open files" in m])

    def test_descriptor_limit_is_raised_to_the_hard_limit(self):
        h = self.start(nofile=(256, 4096))
        with open("/proc/%d/limits" % h.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        self.assertEqual(line.split()[3:5], ["4096", "4096"])

    def test_out_of_descriptors_no_socket_is_left_behind(self):
        """Idle connections take the helper's descriptors one at a time; at
        each step a page tries to connect, meeting every number of
        descriptors left down to none."""
        with open(os.environ["ORVANTA_HELPER_BIN"], "rb") as f:
            if b"__asan_init" in f.read():
                # Known fault, open on the issue: under the sanitizers the
                # helper reports boost's system_error with an invalid vptr
                # and aborts once descriptors run out (UBSan); the Release
                # build answers every page here.
                self.skipTest("the sanitizer build aborts out of descriptors (UBSan: system_error vptr)")
        h = self.start(nofile=(48, 48))
        backing_off = starting("WARNING: cannot accept connections (accept: Too many open files)")
        cannot_start = starting(UPGRADE_FAILED + "the session cannot start: ")

        def descriptors():
            return len(os.listdir("/proc/%d/fd" % h.proc.pid))

        def backed_off():
            return [m for m in h.messages() if backing_off.search(m)]

        def sockets():
            fds = "/proc/%d/fd" % h.proc.pid
            return [fd for fd in os.listdir(fds) if os.readlink(os.path.join(fds, fd)).startswith("socket:")]

        # The helper's own descriptors: the listening socket is its only
        # socket once the start-up probe's connection has closed.
        wait_for("no connection open", lambda: len(sockets()) == 1)
        own = descriptors()
        idle, answers = [], []
        waiting = None  # a connection that waits for accepting to resume
        try:
            while waiting is None:
                page = self.client(h)
                # An answer, or none while accepting waits for descriptors.
                wait_for("an answer or the helper backing off",
                         lambda: select.select([page.sock], [], [], 0)[0] or backed_off())
                if not select.select([page.sock], [], [], 0)[0]:
                    waiting = page
                    break
                status = page.read_answer()[0]
                answers.append(status)
                if status == "HTTP/1.1 101 Switching Protocols":
                    self.assertEqual(page.recv_data(), HELLO)
                else:
                    # 403: without a descriptor to spare the client's owner
                    # cannot be looked up; 503: the session cannot start.
                    self.assertIn(status, ("HTTP/1.1 403 Forbidden", "HTTP/1.1 503 Service Unavailable"))
                    self.assertTrue(page.closed_by_server())
                page.close()
                # The page's descriptors are given back.
                wait_for("the page's descriptors closed", lambda: descriptors() <= own + len(idle))
                s = socket.create_connection(("127.0.0.1", h.port), timeout=TIMEOUT)
                s.sendall(b"GET /plain HTTP/1.1\r\n")  # half a request, then nothing
                idle.append(s)
                answered = lambda: select.select([s], [], [], 0)[0]
                wait_for("the idle connection accepted",
                         lambda: descriptors() == own + len(idle) or backed_off() or answered())
                if answered():
                    # Refused at once (its owner could not be looked up):
                    # it holds nothing.
                    idle.pop().close()
                    wait_for("the refused connection closed", lambda: descriptors() <= own + len(idle))
                elif backed_off():
                    waiting = s
            self.assertIn("HTTP/1.1 503 Service Unavailable", answers)
            self.assertTrue([m for m in h.messages() if cannot_start.search(m)], h.messages())
        finally:
            for s in idle:
                s.close()
        # The connection that waited is accepted once descriptors are free
        # again, and answered (when it is a page: by then, maybe still 503).
        if waiting is page:
            self.assertIn(page.read_answer()[0], ("HTTP/1.1 101 Switching Protocols", "HTTP/1.1 403 Forbidden",
                                                  "HTTP/1.1 503 Service Unavailable"))
            page.close()
        wait_for("every connection's descriptors closed", lambda: descriptors() <= own)
        page = self.upgrade(h)
        page.close()
        # One line when accepting has to wait, and one when it accepts again.
        episodes = [m for m in h.messages() if backing_off.search(m) or m == "Accepting connections again"]
        self.assertEqual(episodes[::2], backed_off(), episodes)
        self.assertEqual(episodes[1::2], ["Accepting connections again"] * len(backed_off()), episodes)

        def close_wait():
            with open("/proc/net/tcp") as f:
                return [l for l in f.readlines()[1:] if l.split()[1].endswith(":%04X" % h.port)
                        and l.split()[3] == "08"]
        wait_for("no connection of the helper's left in CLOSE-WAIT", lambda: not close_wait())

    def test_client_still_sending_sees_1009(self):
        h = self.start()
        c = self.upgrade(h)
        # One binary frame of 4 MiB (a zero mask keeps the bytes as they are),
        # written in one blocking call, then the answer is read.
        payload = b" " * (4 << 20)
        c.send(bytes([0x82, 0x80 | 127]) + struct.pack("!Q", len(payload)) + b"\0\0\0\0" + payload)
        self.assertEqual(c.recv_close(), 1009)
        self.assertTrue(c.closed_by_server())
        h.wait_log("Browser disconnected: message larger than 1048576 bytes (closed with 1009)")


if __name__ == "__main__":
    unittest.main()
