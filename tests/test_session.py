"""Browser sessions: the opening handshake and its refusals, the hello, the
message loop's dispatch and log lines, WebSocket control frames and close
codes, the message size limit and the input statistics."""
import asyncio
import base64
import hashlib
import json
import os
import re
import socket
import struct
import time
import unittest

import websockets

from helperlib import HelperTestCase, TIMEOUT, frame, run

KEY = "dGhlIHNhbXBsZSBub25jZQ=="
HELLO = '{"platform":"linux-amd64","type":"hello","version":"1.0"}\n'
STATS_ZERO = '{"errorCount":0,"keyCount":0,"mouseCount":0,"type":"input_stats"}\n'
UPGRADE_FAILED = "WebSocket upgrade failed: "


def starting(prefix):
    """A pattern for wait_log: a message that begins with `prefix`."""
    return re.compile("^" + re.escape(prefix))


def handshake(path="/", headers=None, method="GET", version="HTTP/1.1"):
    fields = {"Host": "127.0.0.1", "Connection": "Upgrade", "Upgrade": "websocket",
              "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": KEY}
    for name, value in (headers or {}).items():
        if value is None:
            fields.pop(name, None)
        else:
            fields[name] = value
    lines = ["%s %s %s" % (method, path, version)] + ["%s: %s" % kv for kv in fields.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


class RawClient:
    """A WebSocket client written out by hand, for what a library would not
    send: bad frames, frames before the answer, exact header checks."""

    def __init__(self, port, request=None, extra=b""):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.sock.sendall((request or handshake()) + extra)
        self.buf = b""

    def read_answer(self, no_body=False):
        """The HTTP answer: (status line, [(name, value)], body); an answer
        to HEAD has no body whatever its Content-Length says."""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed; got %r" % self.buf)
            self.buf += chunk
        header, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = header.decode().split("\r\n")
        headers = [tuple(part.strip() for part in l.split(":", 1)) for l in lines[1:]]
        length = 0 if no_body else int(dict((k.lower(), v) for k, v in headers).get("content-length", "0"))
        while len(self.buf) < length:
            self.buf += self.sock.recv(65536)
        body, self.buf = self.buf[:length], self.buf[length:]
        return lines[0], headers, body

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv_frame(self):
        b0, b1 = self._need(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._need(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._need(8))[0]
        assert not b1 & 0x80, "server frames are never masked"
        return b0 & 0x0F, self._need(n)

    def recv_data(self):
        """The next data frame's payload, skipping nothing."""
        opcode, payload = self.recv_frame()
        assert opcode == 1, (opcode, payload)
        return payload.decode()

    def recv_close(self):
        """Reads frames up to the close frame and returns its status code
        (None when it carries none), skipping data frames."""
        while True:
            opcode, payload = self.recv_frame()
            if opcode == 8:
                return struct.unpack("!H", payload[:2])[0] if payload else None

    def send(self, data):
        self.sock.sendall(data)

    def closed_by_server(self):
        """True when the server ends the TCP connection (EOF or reset)."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()

    def reset(self):
        """Ends the TCP connection with a reset, as a crashed or killed browser does."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


class SessionCase(HelperTestCase):
    def setUp(self):
        super().setUp()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        super().tearDown()

    def start(self, args=(), **kwargs):
        h = super().start(args=["--auto-exit=false"] + list(args), **kwargs)
        # The banner comes before the socket is bound: wait until it accepts.
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", h.port)).close()
                return h
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def client(self, h, request=None, extra=b""):
        c = RawClient(h.port, request=request, extra=extra)
        self.clients.append(c)
        return c

    def upgrade(self, h, path="/", **kwargs):
        c = self.client(h, request=handshake(path, **kwargs))
        status, _, _ = c.read_answer()
        self.assertEqual(status, "HTTP/1.1 101 Switching Protocols")
        self.assertEqual(c.recv_data(), HELLO)
        return c


class HandshakeTest(SessionCase):
    def test_refusals_in_order(self):
        h = self.start()
        cases = [
            ("plain request", b"GET /plain HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("no websocket upgrade, wrong method", handshake(method="POST", headers={"Upgrade": "h2c"}), 400),
            ("wrong method", handshake(method="POST", headers={"Sec-WebSocket-Version": "8"}), 405),
            ("HEAD", handshake(method="HEAD"), 405),
            ("wrong version", handshake(headers={"Sec-WebSocket-Version": "8", "Sec-WebSocket-Key": "x"}), 400),
            ("no version", handshake(headers={"Sec-WebSocket-Version": None}), 400),
            ("short key", handshake(headers={"Sec-WebSocket-Key": "c2hvcnQ="}), 400),
            ("no key", handshake(headers={"Sec-WebSocket-Key": None}), 400),
        ]
        reasons = {400: "Bad Request", 405: "Method Not Allowed"}
        for count, (name, request, status) in enumerate(cases, start=1):
            with self.subTest(name):
                c = self.client(h, request=request)
                line, headers, body = c.read_answer(no_body=(name == "HEAD"))
                self.assertEqual(line, "HTTP/1.1 %d %s" % (status, reasons[status]))
                self.assertIn(("Sec-WebSocket-Version", "13"), headers)
                if name != "HEAD":
                    self.assertEqual(body, reasons[status].encode())
                c.close()
                h.wait_log(starting(UPGRADE_FAILED), count=count)
        self.assertNotIn("Browser connected", h.messages())

    def test_keep_alive_after_refusal(self):
        h = self.start()
        c = self.client(h, request=b"GET /plain HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 400 Bad Request")
        c.send(handshake())
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
        self.assertEqual(c.recv_data(), HELLO)

    def test_request_head_limit(self):
        h = self.start()
        # A browser sends every cookie of 127.0.0.1 with its upgrade.
        self.upgrade(h, headers={"Cookie": "c=" + "b" * 20000})
        c = self.client(h, request=handshake(headers={"Cookie": "c=" + "b" * 70000}))
        line, _, _ = c.read_answer()
        self.assertEqual(line, "HTTP/1.1 431 Request Header Fields Too Large")
        self.assertTrue(c.closed_by_server())
        h.wait_log(UPGRADE_FAILED + "request head larger than 65536 bytes")
        self.upgrade(h)

    def test_upgrade_tokens_count_wherever_they_stand(self):
        h = self.start()
        base = [("Host", "127.0.0.1"), ("Sec-WebSocket-Version", "13"), ("Sec-WebSocket-Key", KEY)]
        cases = {
            "one field, several tokens": [("Connection", "keep-alive, Upgrade"), ("Upgrade", "websocket")],
            "Connection in two fields": [("Connection", "keep-alive"), ("Connection", "Upgrade"),
                                         ("Upgrade", "websocket")],
            "Upgrade in two fields": [("Connection", "Upgrade"), ("Upgrade", "h2c"), ("Upgrade", "websocket")],
        }
        for name, fields in cases.items():
            with self.subTest(name):
                lines = ["GET / HTTP/1.1"] + ["%s: %s" % kv for kv in fields + base]
                c = self.client(h, request=("\r\n".join(lines) + "\r\n\r\n").encode())
                self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
                self.assertEqual(c.recv_data(), HELLO)
                c.close()
        self.assertFalse([m for m in h.messages() if m.startswith(UPGRADE_FAILED)])

    def test_upgrade_on_any_path_with_exact_headers(self):
        h = self.start()
        accept = base64.b64encode(hashlib.sha1(
            (KEY + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        for path in ["/", "/ws", "/anything?x=1"]:
            with self.subTest(path):
                c = self.client(h, request=handshake(path))
                line, headers, body = c.read_answer()
                self.assertEqual(line, "HTTP/1.1 101 Switching Protocols")
                self.assertEqual(sorted(k.lower() for k, _ in headers),
                                 ["connection", "sec-websocket-accept", "upgrade"])
                self.assertIn(("Sec-WebSocket-Accept", accept), headers)
                self.assertEqual(body, b"")
                self.assertEqual(c.recv_data(), HELLO)
                c.close()

    def test_no_subprotocol_or_compression(self):
        h = self.start()
        c = self.client(h, request=handshake(headers={
            "Sec-WebSocket-Protocol": "chat", "Sec-WebSocket-Extensions": "permessage-deflate"}))
        line, headers, _ = c.read_answer()
        self.assertEqual(line, "HTTP/1.1 101 Switching Protocols")
        names = [k.lower() for k, _ in headers]
        self.assertNotIn("sec-websocket-protocol", names)
        self.assertNotIn("sec-websocket-extensions", names)

    def test_non_canonical_paths_redirect(self):
        h = self.start()
        for path, location in [("/a/../b", "/b"), ("//x", "/x"), ("/./ws?k=v", "/ws?k=v"),
                               ("/a/b/../", "/a/")]:
            with self.subTest(path):
                c = self.client(h, request=handshake(path))
                line, headers, _ = c.read_answer()
                self.assertEqual(line, "HTTP/1.1 301 Moved Permanently")
                self.assertIn(("Location", location), headers)
                c.close()
        self.assertFalse([m for m in h.messages() if m.startswith(UPGRADE_FAILED)])

    def test_redirect_body_escapes_the_path(self):
        h = self.start()
        c = self.client(h, request=handshake('/a/../"><script>x</script>'))
        line, headers, body = c.read_answer()
        self.assertEqual(line, "HTTP/1.1 301 Moved Permanently")
        self.assertIn(("Location", '/"><script>x</script>'), headers)
        self.assertEqual(body, b'<a href="/&quot;&gt;&lt;script&gt;x&lt;/script&gt;">Moved Permanently</a>.\n')

    def test_frame_before_answer_closes_connection(self):
        h = self.start()
        c = self.client(h, extra=frame(1, b'{"type":"control","action":"early"}'))
        self.assertTrue(c.closed_by_server())
        self.assertEqual(c.buf, b"")
        h.wait_log(UPGRADE_FAILED + "client sent data before the handshake was complete")
        self.assertNotIn("Browser connected", h.messages())


class DescriptorTest(SessionCase):
    def test_every_descriptor_is_close_on_exec(self):
        # Programs the helper runs must not inherit its sockets: every
        # descriptor beyond the standard three carries O_CLOEXEC, with a
        # session open (accepted socket, its I/O machinery) and a refused
        # connection kept open.
        h = self.start()
        self.upgrade(h)
        refused = self.client(h, request=b"GET /plain HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(refused.read_answer()[0], "HTTP/1.1 400 Bad Request")
        fds = [int(n) for n in os.listdir("/proc/%d/fd" % h.proc.pid) if int(n) > 2]
        self.assertGreaterEqual(len(fds), 3)
        for fd in fds:
            with open("/proc/%d/fdinfo/%d" % (h.proc.pid, fd)) as f:
                flags = [l.split()[1] for l in f if l.startswith("flags:")][0]
            target = os.readlink("/proc/%d/fd/%d" % (h.proc.pid, fd))
            self.assertTrue(int(flags, 8) & 0o2000000, "fd %d (%s) lacks O_CLOEXEC" % (fd, target))


class OriginTest(SessionCase):
    def test_allow_list(self):
        h = self.start(args=["--allowed-origins=https://a.example,null"])
        self.assertNotIn("WARNING: no allowed origins configured: any web page on this machine "
                         "can drive this desktop", h.messages())
        for origin in ["https://a.example", "null", None]:
            with self.subTest(origin=origin):
                self.upgrade(h, headers={"Origin": origin}).close()
        for origin in ["https://evil.example", "https://a.example.evil", "http://a.example", ""]:
            with self.subTest(origin=origin):
                c = self.client(h, request=handshake(headers={"Origin": origin}))
                line, headers, body = c.read_answer()
                self.assertEqual(line, "HTTP/1.1 403 Forbidden")
                self.assertEqual(body, b"Forbidden")
                self.assertIn(("Sec-WebSocket-Version", "13"), headers)
                c.close()
        h.wait_log(starting(UPGRADE_FAILED + "origin not allowed: "), count=4)
        msgs = h.wait_log("Browser connected", count=3)
        self.assertEqual(msgs.count("Browser connected"), 3)
        self.assertEqual([m for m in msgs if m.startswith("Browser origin: ")],
                         ["Browser origin: https://a.example", "Browser origin: null"])

    def test_allow_list_from_environment(self):
        h = self.start(env={"ORVANTA_ALLOWED_ORIGINS": "https://a.example"})
        c = self.client(h, request=handshake(headers={"Origin": "https://b.example"}))
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 403 Forbidden")
        self.upgrade(h, headers={"Origin": "https://a.example"})

    def test_any_origin_with_star(self):
        h = self.start(args=["--allowed-origins=*"])
        h.wait_log("WARNING: no allowed origins configured: any web page on this machine "
                   "can drive this desktop")
        for origin in ["https://evil.example", "null"]:
            self.upgrade(h, headers={"Origin": origin})
            h.wait_log("Browser origin: " + origin)
        self.upgrade(h)
        self.assertEqual(len([m for m in h.messages() if m.startswith("Browser origin: ")]), 2)


class CheckPageTest(SessionCase):
    """The helper serves the check page itself, so that the page has the
    helper's own origin, which connects under every policy with no question."""

    def test_page_served_on_a_plain_get(self):
        h = self.start()
        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                               "examples", "check.html"), "rb") as f:
            page = f.read()
        c = self.client(h, request=b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        for path, method in [("/", "GET"), ("/check", "GET"), ("/?port=1&auto=1", "GET"), ("/", "HEAD")]:
            with self.subTest(path=path, method=method):
                if (path, method) != ("/", "GET"):
                    c.send(("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (method, path)).encode())
                line, headers, body = c.read_answer(no_body=(method == "HEAD"))
                self.assertEqual(line, "HTTP/1.1 200 OK")
                fields = dict(headers)
                self.assertEqual(fields["Content-Type"], "text/html; charset=utf-8")
                self.assertEqual(fields["Content-Security-Policy"], "frame-ancestors 'none'")
                self.assertEqual(fields["X-Frame-Options"], "DENY")
                self.assertEqual(int(fields["Content-Length"]), len(page))
                if method == "GET":
                    self.assertEqual(body, page)
        # Elsewhere a plain request is still no WebSocket upgrade.
        c.send(b"GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual(c.read_answer()[0], "HTTP/1.1 400 Bad Request")
        self.assertNotIn("Browser connected", h.messages())

    def test_own_origin_connects_under_every_policy(self):
        for policy in [["--allowed-origins=https://a.example"], []]:
            with self.subTest(policy=policy):
                # No notification service: a question would be refused.
                h = self.start(args=policy, env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})
                own = "http://127.0.0.1:%d" % h.port
                self.upgrade(h, headers={"Origin": own}).close()
                h.wait_log("Browser origin: " + own)
                # Another port of the same host is another origin.
                other = "http://127.0.0.1:%d" % (h.port ^ 1)
                c = self.client(h, request=handshake(headers={"Origin": other}))
                if policy:
                    self.assertEqual(c.read_answer()[0], "HTTP/1.1 403 Forbidden")
                else:
                    # Asked about (no connection waits for a question), and
                    # refused for want of anyone to ask.
                    self.assertEqual(c.read_answer()[0], "HTTP/1.1 101 Switching Protocols")
                    h.wait_log("Browser refused: origin not approved by the user: %s (no notification service) "
                               "(closed with 1008)" % other)


class MessageLoopTest(SessionCase):
    LOGGED = ("Control: ", "Clipboard type: ", "Unknown message type: ", "Parse error: ")

    def loop_lines(self, h):
        msgs = h.messages()
        start = msgs.index("Browser connected")
        return [m for m in msgs[start:] if m.startswith(self.LOGGED)]

    def test_dispatch_and_log_lines(self):
        h = self.start()
        sent = [
            '{"type":"control","action":"reload"}',
            '{"type":"control","action":"a\\nforged line\\u001b[31m"}',
            b'{"type":"control","action":"binary"}',
            '{"Type":"clipboard","ACTION":"type","Text":"\u00e9"}',
            '{"type":"clipboard","action":"type","text":""}',
            '{"type":"clipboard","action":"paste","text":"abc"}',
            b'{"type":"clipboard","action":"type","text":"a\xffb"}',
            '{}',
            'null',
            '{"type":"Mouse"}',
            '{"type":"KEY"}',
            '{"type":"bell\\r\\u0007"}',
            'not json',
            '{}{}',
            '{"type":"mouse","action":"move","x":"0.5"}',
            '{"type":"mouse","button":1.0}',
            '  {"type":"key","action":"down","key":"a","code":"KeyA"}\n',
            '{"type":"mouse","action":"move","x":0.5,"y":0.5}',
            '{"type":"control","action":"done"}',
        ]

        async def go():
            async with h.connect("/anything") as ws:
                self.assertEqual(await ws.recv(), HELLO)
                for m in sent:
                    await ws.send(m)
                await asyncio.get_running_loop().run_in_executor(None, h.wait_log, "Control: done")
        run(go())
        lines = self.loop_lines(h)
        want = [
            "Control: reload",
            "Control: a\\nforged line\\x1b[31m",
            "Control: binary",
            "Clipboard type: 2 chars",
            "Clipboard type: 5 chars",
            "Unknown message type: ",
            "Unknown message type: ",
            "Unknown message type: Mouse",
            "Unknown message type: KEY",
            "Unknown message type: bell\\r\\x07",
            "Parse error: ",
            "Parse error: ",
            "Parse error: ",
            "Parse error: ",
            "Control: done",
        ]
        self.assertEqual(len(lines), len(want), lines)
        for got, expected in zip(lines, want):
            if expected == "Parse error: ":
                self.assertTrue(got.startswith(expected) and len(got) > len(expected), got)
            else:
                self.assertEqual(got, expected)

    def test_long_browser_text_is_cut_in_the_log(self):
        h = self.start()
        # A binary message of invalid bytes: each becomes a three-byte U+FFFD.
        action = b'{"type":"control","action":"' + b"\xff" * 1000000 + b'"}'
        unknown = '{"type":"' + "t" * 1000000 + '"}'

        async def go():
            async with h.connect() as ws:
                self.assertEqual(await ws.recv(), HELLO)
                before = len(h.log_bytes())
                await ws.send(action)
                await ws.send(unknown)
                await ws.send('{"type":"control","action":"done"}')
                await asyncio.get_running_loop().run_in_executor(None, h.wait_log, "Control: done")
                return len(h.log_bytes()) - before
        grown = run(go())
        self.assertLess(grown, 8 * 1024)
        lines = self.loop_lines(h)
        self.assertEqual(lines, [
            "Control: " + "\ufffd" * 341 + "... (3000000 bytes)",
            "Unknown message type: " + "t" * 1024 + "... (1000000 bytes)",
            "Control: done",
        ])

    def test_fragmented_message_is_reassembled(self):
        h = self.start()
        c = self.upgrade(h)
        c.send(frame(1, b'{"type":"control",', fin=False))
        c.send(frame(9, b"p"))  # a ping between fragments is allowed
        c.send(frame(0, b'"action":"joined"}'))
        self.assertEqual(c.recv_frame(), (10, b"p"))
        h.wait_log("Control: joined")

    def test_lone_surrogate_escape_is_kept_as_replacement_character(self):
        # A page's string cut inside an emoji: valid JSON, not a parse error.
        h = self.start()
        c = self.upgrade(h)
        c.send(frame(1, b'{"type":"control","action":"s\\udc00end"}'))
        h.wait_log("Control: s\ufffdend")

    def test_two_sessions_are_independent(self):
        h = self.start()
        a = self.upgrade(h)
        b = self.upgrade(h)
        a.send(frame(8, struct.pack("!H", 1000)))
        self.assertEqual(a.recv_close(), 1000)
        h.wait_log(starting("Browser disconnected: "))
        b.send(frame(1, b'{"type":"control","action":"still here"}'))
        h.wait_log("Control: still here")

    def test_frames_right_after_the_answer_are_all_read(self):
        # The connection moves to its session's own thread after the upgrade:
        # frames that the client sends the moment it reads the 101 answer
        # (before the hello, all in one segment) are all read, in order.
        h = self.start()
        c = self.client(h)
        status, _, _ = c.read_answer()
        self.assertEqual(status, "HTTP/1.1 101 Switching Protocols")
        c.send(b"".join(frame(1, ('{"type":"control","action":"%d"}' % i).encode()) for i in range(3))
               + frame(9, b"p"))
        self.assertEqual(c.recv_data(), HELLO)
        self.assertEqual(c.recv_frame(), (10, b"p"))
        h.wait_log("Control: 2")
        self.assertEqual(self.loop_lines(h), ["Control: 0", "Control: 1", "Control: 2"])

    def test_server_key_in_hello(self):
        h = self.start(args=["--server-key=k<&>\u2028"])

        async def go():
            async with h.connect() as ws:
                return await ws.recv()
        hello = run(go())
        self.assertEqual(hello, '{"platform":"linux-amd64","serverKey":"k\\u003c\\u0026\\u003e\\u2028",'
                                '"type":"hello","version":"1.0"}\n')
        self.assertEqual(json.loads(hello)["serverKey"], "k<&>\u2028")


class ControlFrameTest(SessionCase):
    def test_ping_is_answered_with_pong(self):
        h = self.start()
        c = self.upgrade(h)
        c.send(frame(9, b"hello ping"))
        self.assertEqual(c.recv_frame(), (10, b"hello ping"))

    def test_close_echoes_code(self):
        h = self.start()
        for code in [1000, 1001, 4000, 4001]:
            with self.subTest(code=code):
                c = self.upgrade(h)
                c.send(frame(8, struct.pack("!H", code) + b"bye"))
                self.assertEqual(c.recv_close(), code)
                self.assertTrue(c.closed_by_server())
                h.wait_log("Browser disconnected: close %d received: bye" % code)

    def test_close_without_code(self):
        h = self.start()
        c = self.upgrade(h)
        c.send(frame(8))
        # Answered with a close frame that carries no status code either.
        self.assertEqual(c.recv_frame(), (8, b""))
        self.assertTrue(c.closed_by_server())
        h.wait_log("Browser disconnected: close frame received (no status)")

    def test_reset_by_the_peer(self):
        h = self.start()
        c = self.upgrade(h)
        c.reset()
        h.wait_log("Browser disconnected: connection reset by the peer")

    def test_reset_met_by_a_write_is_still_a_reset(self):
        # The session is in a 12 s xdotool run, so nothing reads when the
        # page resets; the statistics write at 10 s meets the reset first,
        # and the read after the run is failed as aborted.
        self.tools.add("xdpyinfo", output="  dimensions:    1000x1000 pixels (264x264 millimeters)\n")
        self.tools.add("xdotool")
        h = self.start(env={"DISPLAY": ":99"})
        self.tools.clear()
        self.tools.set("xdotool", sleep=12)
        c = self.upgrade(h)
        c.send(frame(1, json.dumps({"type": "mouse", "action": "move", "x": 0.5, "y": 0.5}).encode()))
        self.tools.wait_runs(1)
        c.reset()
        h.wait_log(starting("Browser disconnected: "), timeout=12 + TIMEOUT)
        self.assertIn("Browser disconnected: connection reset by the peer", h.messages())

    def test_protocol_violations_close_1002(self):
        h = self.start()
        cases = [
            ("unmasked frame", frame(1, b"{}", mask=False)),
            ("reserved opcode", frame(3, b"x")),
            ("reserved bit", frame(1, b"{}", rsv=4)),
            ("continuation without start", frame(0, b"x")),
            ("fragmented ping", frame(9, b"x", fin=False)),
        ]
        for count, (name, data) in enumerate(cases, start=1):
            with self.subTest(name):
                c = self.upgrade(h)
                c.send(data)
                self.assertEqual(c.recv_close(), 1002)
                h.wait_log(starting("Browser disconnected: "), count=count)
                c.close()

    def test_invalid_utf8_text_closes_1007(self):
        h = self.start()
        c = self.upgrade(h)
        c.send(frame(1, b'{"type":"control","action":"\xff"}'))
        self.assertEqual(c.recv_close(), 1007)
        h.wait_log(starting("Browser disconnected: "))
        self.assertFalse([m for m in h.messages() if m.startswith("Control: ")])

    def test_message_limit_ends_only_that_session(self):
        h = self.start()
        other = self.upgrade(h)
        c = self.upgrade(h)
        # Exactly 1 MiB is still accepted.
        prefix, suffix = b'{"type":"control","action":"', b'"}'
        fits = prefix + b"a" * ((1 << 20) - len(prefix) - len(suffix)) + suffix
        self.assertEqual(len(fits), 1 << 20)
        c.send(frame(1, fits))
        h.wait_log(starting("Control: aaaa"))
        # One byte more: the frame header alone announces too much.
        c.send(frame(2, b" " * ((1 << 20) + 1))[:20])
        self.assertEqual(c.recv_close(), 1009)
        h.wait_log("Browser disconnected: message larger than 1048576 bytes (closed with 1009)")
        other.send(frame(1, b'{"type":"control","action":"alive"}'))
        h.wait_log("Control: alive")
        other.send(frame(9, b"p"))
        self.assertEqual(other.recv_frame(), (10, b"p"))


class StatisticsTest(SessionCase):
    def test_first_stats_after_ten_seconds(self):
        h = self.start()

        async def long_session():
            async with h.connect() as ws:
                start = time.monotonic()
                self.assertEqual(await ws.recv(), HELLO)
                stats = await asyncio.wait_for(ws.recv(), 10 + TIMEOUT)
                return stats, time.monotonic() - start

        async def short_session():
            async with h.connect() as ws:
                self.assertEqual(await ws.recv(), HELLO)
                # Nothing else arrives while it is open (about 5 s).
                with self.assertRaises(asyncio.TimeoutError):
                    await asyncio.wait_for(ws.recv(), 5)

        async def both():
            return (await asyncio.gather(long_session(), short_session()))[0]

        stats, elapsed = run(both())
        self.assertEqual(stats, STATS_ZERO)
        self.assertGreaterEqual(elapsed, 9.5)
        self.assertLess(elapsed, 10 + TIMEOUT)

    def on_both_policies(self, tool_seconds, session):
        """Starts a helper with each read policy, every xdotool run taking
        `tool_seconds`, runs the coroutine `session(h)` against both at once
        and returns (helper, result) pairs."""
        self.tools.add("xdpyinfo", output="  dimensions:    1000x1000 pixels (264x264 millimeters)\n")
        self.tools.add("xdotool")
        env = {"DISPLAY": ":99"}
        helpers = [self.start(env=env), self.start(args=["--coalesce-moves"], env=env)]
        self.tools.clear()
        self.tools.set("xdotool", sleep=tool_seconds)

        async def both():
            return await asyncio.gather(*(session(h) for h in helpers))

        return list(zip(helpers, asyncio.run(both())))

    def test_a_message_waits_for_the_runs_before_it(self):
        # While a move's run is waited for the session keeps writing, but it
        # never handles the next message: the control message sent during
        # the run is logged only after the run's second has passed. Both
        # read policies, side by side.
        async def session(h):
            async with h.connect() as ws:
                self.assertEqual(await ws.recv(), HELLO)
                start = time.monotonic()
                await ws.send(json.dumps({"type": "mouse", "action": "move", "x": 0.5, "y": 0.5}))
                await ws.send('{"type":"control","action":"after the run"}')
                await asyncio.get_running_loop().run_in_executor(None, h.wait_log, "Control: after the run")
                return time.monotonic() - start

        for h, elapsed in self.on_both_policies(1, session):
            with self.subTest(args=h.args):
                self.assertGreaterEqual(elapsed, 1.0)

    def test_stats_keep_their_rhythm_during_a_long_run(self):
        # A pointer move whose xdotool run takes 23 s (a hung X server, a long
        # text): the statistics still arrive at about 10 and 20 s, with the
        # counters as they stand then, and the run's count comes in the first
        # one after it ended. Both read policies, side by side.
        async def session(h):
            async with h.connect() as ws:
                self.assertEqual(await ws.recv(), HELLO)
                start = time.monotonic()
                await ws.send(json.dumps({"type": "mouse", "action": "move", "x": 0.5, "y": 0.5}))
                got = []
                for _ in range(3):
                    got.append((await asyncio.wait_for(ws.recv(), 12 + TIMEOUT), time.monotonic() - start))
                return got

        one = '{"errorCount":0,"keyCount":0,"mouseCount":1,"type":"input_stats"}\n'
        for h, got in self.on_both_policies(23, session):
            with self.subTest(args=h.args):
                self.assertEqual([m for m, _ in got], [STATS_ZERO, STATS_ZERO, one])
                times = [t for _, t in got]
                self.assertTrue(9 < times[0] < 12 and 19 < times[1] < 22 and 23 < times[2], times)
        self.assertEqual(len(self.tools.runs()), 2)


if __name__ == "__main__":
    unittest.main()
