"""Only the helper's own user drives its desktop: a client process of another
user is refused with 403 before its request is read, under every origin
policy ("*" included), with or without an Origin, and for the check page too;
a client of the helper's user is served. Also a helper run as an unprivileged
user refuses a root client.

Runs as root (as the tests do here) and plays the other user, uid 65534, with
setpriv from util-linux.
"""
import os
import shutil
import subprocess
import sys
import unittest

from helperlib import BIN, TIMEOUT, HelperTestCase, Helper, free_port, wait_listening

OTHER_UID = 65534
SETPRIV = ["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups"]
KEY = "dGhlIHNhbXBsZSBub25jZQ=="
FORBIDDEN = "HTTP/1.1 403 Forbidden"
SWITCHING = "HTTP/1.1 101 Switching Protocols"

# A client in a process of its own: sends one request and prints the status
# line of the answer (or "closed" when the connection ends without one).
CLIENT = r"""
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=float(sys.argv[3]))
s.sendall(sys.argv[2].encode())
data = b""
while b"\r\n" not in data:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(data.split(b"\r\n")[0].decode() if b"\r\n" in data else "closed")
"""


def upgrade(origin=None):
    lines = ["GET / HTTP/1.1", "Host: 127.0.0.1", "Connection: Upgrade", "Upgrade: websocket",
             "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: " + KEY]
    if origin is not None:
        lines.append("Origin: " + origin)
    return "\r\n".join(lines) + "\r\n\r\n"


PAGE = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def status_line(port, request, as_other_user):
    prefix = SETPRIV if as_other_user else []
    out = subprocess.run(prefix + [sys.executable, "-c", CLIENT, str(port), request, str(TIMEOUT)],
                         capture_output=True, timeout=TIMEOUT * 2, check=True)
    return out.stdout.decode().strip()


class PeerUserTest(HelperTestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("setpriv") is None:
            raise AssertionError("setpriv (util-linux) is needed to play another user")
        if os.geteuid() != 0:
            raise AssertionError("these tests play another user with setpriv: run them as root")

    def test_another_user_is_refused_under_every_policy(self):
        policies = [[], ["--allowed-origins=*"], ["--allowed-origins=https://a.example,null"]]
        for policy in policies:
            with self.subTest(policy=policy):
                h = self.start(["--auto-exit=false"] + policy)
                wait_listening(h.port)
                own = "http://127.0.0.1:%d" % h.port
                requests = [upgrade(), upgrade("https://a.example"), upgrade("null"), upgrade(own), PAGE]
                for count, request in enumerate(requests, start=1):
                    self.assertEqual(status_line(h.port, request, True), FORBIDDEN, request)
                    h.wait_log("WebSocket upgrade failed: connection from another user (uid %d)" % OTHER_UID,
                               count=count)
                self.assertNotIn("Browser connected", h.messages())
                # The helper's own user is served.
                self.assertEqual(status_line(h.port, upgrade(), False), SWITCHING)
                h.wait_log("Browser connected")

    def test_a_helper_of_another_user_refuses_root(self):
        h = self.start_as_other_user()
        self.assertEqual(status_line(h.port, upgrade(), False), FORBIDDEN)
        h.wait_log("WebSocket upgrade failed: connection from another user (uid 0)")
        self.assertEqual(status_line(h.port, upgrade(), True), SWITCHING)
        h.wait_log("Browser connected")

    def start_as_other_user(self):
        port = free_port()
        h = Helper(binary=shutil.which("setpriv"), port=port, add_port=False,
                   args=SETPRIV[1:] + [os.path.abspath(BIN), "--port=%d" % port, "--auto-exit=false", "--allowed-origins=*"],
                   path="/usr/bin:/bin")
        self._helpers.append(h)
        h.wait_ready()
        wait_listening(port)
        return h


if __name__ == "__main__":
    unittest.main()
