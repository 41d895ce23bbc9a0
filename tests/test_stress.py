"""Stress and faults, on the loopback address with recording fake tools:
many sessions at once keep their own order, and broken clients (garbage,
cut handshakes, huge headers, bad frames, connections dropped mid-message)
neither stop the helper nor leave descriptors, threads or zombies behind.
"""
import asyncio
import base64
import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from helperlib import frame  # noqa: E402

SESSIONS = 20
MESSAGES = 60
SCREEN = 1000  # the fake xdpyinfo reports 1000x1000
# 1,200 fake tool runs on a loaded two-core machine (or under sanitizers).
SLOW = max(helperlib.TIMEOUT, 180.0)


def fraction(pixel):
    """A screen fraction that truncates to exactly `pixel`."""
    return (pixel + 0.5) / SCREEN


def session_messages(i):
    """Session i's messages and the runs it expects to identify as its own, in
    order: pointer runs carry (i, j) as their coordinates, typed texts name i
    and j. Returns (messages, own_runs, total_runs)."""
    messages, own, total = [], [], 0
    for j in range(MESSAGES):
        kind = j % 6
        if kind == 0:
            messages.append({"type": "mouse", "action": "move", "x": fraction(i), "y": fraction(j)})
            own.append(["xdotool", "mousemove", "--screen", "0", str(i), str(j)])
            total += 1
        elif kind == 1:
            text = "s%d-m%d" % (i, j)
            messages.append({"type": "clipboard", "action": "type", "text": text})
            own.append(["xdotool", "type", "--clearmodifiers", "--delay", "10", text])
            total += 1
        elif kind == 2:
            # Every session presses the same key: the desktop has one
            # keyboard, so how many key runs that makes depends on how the
            # sessions' holds overlap (counted apart, below).
            messages.append({"type": "key", "action": "down", "key": "a", "code": "KeyA"})
        elif kind == 3:
            messages.append({"type": "key", "action": "up", "key": "a", "code": "KeyA"})
        elif kind == 4:
            messages.append({"type": "mouse", "action": "scroll", "x": fraction(i), "y": fraction(j), "deltaY": 1})
            own.append(["xdotool", "mousemove", "--screen", "0", str(i), str(j)])
            total += 2
        else:
            messages.append({"type": "control", "action": "c%d-%d" % (i, j)})
    return messages, own, total


def owner(run):
    """The session a recorded run belongs to, or None for runs that carry no
    mark (key presses, wheel clicks)."""
    if run[1] == "mousemove":
        return int(run[4])
    if run[1] == "type":
        return int(run[-1].split("-")[0][1:])
    return None


# --- raw WebSocket pieces for the broken clients ---------------------------

def handshake_request(port, extra=""):
    key = base64.b64encode(os.urandom(16)).decode()
    return ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (port, key, extra)).encode()


def open_raw(port, upgrade=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=helperlib.TIMEOUT)
    if upgrade:
        s.sendall(handshake_request(port))
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                raise AssertionError("connection closed during the handshake: %r" % answer)
            answer += chunk
        assert answer.startswith(b"HTTP/1.1 101"), answer
    return s


def answer_then_close(s):
    """Reads the HTTP answer (or up to the helper closing) and hangs up."""
    s.settimeout(helperlib.TIMEOUT)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    finally:
        s.close()
    return data


def drain(s):
    """Reads until the helper closes the connection (or a generous limit)."""
    s.settimeout(helperlib.TIMEOUT)
    try:
        while s.recv(65536):
            pass
    except OSError:
        pass
    finally:
        s.close()


# --- the helper's resources --------------------------------------------------

def resources(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    return fds, threads


def zombie_children(pid):
    return [child for child, state in helperlib.children_of(pid) if state == "Z"]


class Stress(helperlib.HelperTestCase):

    def setUp(self):
        super().setUp()
        self.tools.add("xdotool")
        self.tools.add("xdpyinfo", output="screen #0:\n  dimensions:    %dx%d pixels (264x264 millimeters)\n"
                       % (SCREEN, SCREEN))
        self.helper = self.start(args=["--auto-exit=false"], env={"DISPLAY": ":99"})
        self.helper.wait_log("Screen resolution: %dx%d" % (SCREEN, SCREEN))
        helperlib.wait_listening(self.helper.port)

    def test_concurrent_sessions_keep_their_own_order(self):
        plans = [session_messages(i) for i in range(SESSIONS)]
        expected_total = sum(total for _, _, total in plans)
        self.tools.clear()

        async def session(i, connected, all_ran):
            async with self.helper.connect() as ws:
                hello = json.loads(await ws.recv())
                self.assertEqual(hello["type"], "hello")
                connected.append(i)
                # Send everything at once: the helper must queue nothing of its own.
                for m in plans[i][0]:
                    await ws.send(json.dumps(m))
                # Stay connected until every run has been made, so no message
                # is lost to a close racing with the reads.
                await all_ran.wait()

        def is_key(run):
            return run[1] in (b"keydown", b"keyup", "keydown", "keyup")

        async def watch(all_ran):
            while len([r for r in self.tools.runs() if not is_key(r)]) < expected_total:
                await asyncio.sleep(0.1)
            all_ran.set()

        async def main():
            connected, all_ran = [], asyncio.Event()
            await asyncio.wait_for(asyncio.gather(watch(all_ran), *(session(i, connected, all_ran)
                                                                    for i in range(SESSIONS))), SLOW)
            return connected

        started = time.monotonic()
        connected = asyncio.run(main())
        elapsed = time.monotonic() - started
        self.assertEqual(sorted(connected), list(range(SESSIONS)))

        # Once every session has let go, the shared key is up again.
        helperlib.wait_for("the key's last release", lambda: [r[1] for r in self.tools.runs_text() if is_key(r)][-1:]
                           == ["keyup"], timeout=SLOW)
        runs = self.tools.runs_text()
        others = [r for r in runs if not is_key(r)]
        self.assertEqual(len(others), expected_total, "more runs than messages asked for")
        for i, (_, own, _) in enumerate(plans):
            mine = [r for r in others if owner(r) == i]
            self.assertEqual(mine, own, "session %d's runs out of order or incomplete" % i)
        # The one desktop key goes down and up in turn, never twice down.
        keys = [r[1] for r in runs if is_key(r)]
        self.assertGreaterEqual(len(keys), 2)
        self.assertLessEqual(len(keys), SESSIONS * MESSAGES // 6 * 2)
        self.assertEqual(keys, ["keydown", "keyup"] * (len(keys) // 2))
        # Control messages are only logged, each once.
        msgs = self.helper.messages()
        for i in range(SESSIONS):
            for j in range(5, MESSAGES, 6):
                self.assertEqual(msgs.count("Control: c%d-%d" % (i, j)), 1)
        self.assertEqual(msgs.count("Browser connected"), SESSIONS)
        sys.stderr.write("\n%d sessions x %d messages: %d runs in %.1f s\n" %
                         (SESSIONS, MESSAGES, expected_total, elapsed))

    # --- faults ----------------------------------------------------------

    def settled(self, baseline):
        """Waits until the helper's descriptors and threads are back at
        `baseline` and it has no zombie child."""
        pid = self.helper.proc.pid
        deadline = time.monotonic() + helperlib.TIMEOUT * 2
        while True:
            now = resources(pid)
            zombies = zombie_children(pid)
            if now == baseline and not zombies:
                return
            if time.monotonic() > deadline:
                self.fail("after the batch: (fds, threads) %r, before %r; zombies %r; open: %r" %
                          (now, baseline, zombies, sorted(os.listdir("/proc/%d/fd" % pid))))
            time.sleep(0.05)

    def still_serves(self):
        """A well-behaved session gets its hello and its move performed."""
        async def go():
            async with self.helper.connect() as ws:
                self.assertEqual(json.loads(await ws.recv())["type"], "hello")
                await ws.send(json.dumps({"type": "mouse", "action": "move", "x": fraction(7), "y": fraction(9)}))
                deadline = time.monotonic() + helperlib.TIMEOUT
                while ["xdotool", "mousemove", "--screen", "0", "7", "9"] not in self.tools.runs_text():
                    self.assertLess(time.monotonic(), deadline, "the move never ran")
                    await asyncio.sleep(0.02)
        helperlib.run(go())
        self.tools.clear()

    def test_broken_clients_leave_nothing_behind(self):
        port = self.helper.port
        # One ordinary session first, so that whatever the helper sets up once
        # (and keeps) is part of the baseline.
        self.still_serves()
        pid = self.helper.proc.pid
        deadline = time.monotonic() + helperlib.TIMEOUT
        # The first session's thread may still be finishing: wait until two
        # readings a little apart agree.
        previous = None
        while True:
            now = resources(pid)
            if now == previous:
                break
            self.assertLess(time.monotonic(), deadline, "the helper never settled")
            previous = now
            time.sleep(0.2)
        baseline = now

        def garbage():
            s = socket.create_connection(("127.0.0.1", port), timeout=helperlib.TIMEOUT)
            s.sendall(os.urandom(3000) + b"\r\n\r\n")
            answer_then_close(s)

        def cut_handshake():
            s = socket.create_connection(("127.0.0.1", port), timeout=helperlib.TIMEOUT)
            s.sendall(handshake_request(port)[:40])
            s.close()

        def huge_headers():
            s = socket.create_connection(("127.0.0.1", port), timeout=helperlib.TIMEOUT)
            try:
                s.sendall(handshake_request(port, "X-Filler: %s\r\n" % ("a" * 200000)))
            except OSError:
                pass  # the helper may close before reading it all
            answer_then_close(s)

        def many_headers():
            s = socket.create_connection(("127.0.0.1", port), timeout=helperlib.TIMEOUT)
            try:
                s.sendall(handshake_request(port, "".join("X-H%d: v\r\n" % k for k in range(5000))))
            except OSError:
                pass
            answer_then_close(s)

        def unmasked_frame():
            s = open_raw(port)
            s.sendall(frame(0x1, b'{"type":"control","action":"x"}', mask=False))
            drain(s)

        def reserved_opcode():
            s = open_raw(port)
            s.sendall(frame(0x3, b"xx"))
            drain(s)

        def reserved_bits():
            s = open_raw(port)
            s.sendall(frame(0x1, b'{"type":"control"}', rsv=4))
            drain(s)

        def oversized_control():
            s = open_raw(port)
            s.sendall(frame(0x9, b"p" * 200))  # a ping longer than 125 bytes
            drain(s)

        def too_large():
            s = open_raw(port)
            s.sendall(frame(0x1, b"", declared_length=2 * 1024 * 1024)[:14])
            drain(s)

        def dropped_mid_message():
            s = open_raw(port)
            s.sendall(frame(0x1, b'{"type":"mouse","action":"move","x":0.1,"y":0.1}' * 40)[:300])
            s.close()

        def dropped_mid_fragment():
            s = open_raw(port)
            s.sendall(frame(0x1, b'{"type":"clip', fin=False))
            s.close()

        def dropped_during_a_run():
            # The helper is inside a tool run when the browser goes away.
            s = open_raw(port)
            s.sendall(frame(0x1, json.dumps({"type": "clipboard", "action": "type", "text": "slow"}).encode()))
            s.close()

        batches = [
            ("garbage bytes", garbage),
            ("cut handshakes", cut_handshake),
            ("huge headers", huge_headers),
            ("many headers", many_headers),
            ("unmasked frames", unmasked_frame),
            ("reserved opcodes", reserved_opcode),
            ("reserved bits", reserved_bits),
            ("oversized control frames", oversized_control),
            ("messages over the size limit", too_large),
            ("sessions dropped mid-message", dropped_mid_message),
            ("sessions dropped mid-fragment", dropped_mid_fragment),
            ("sessions dropped during a tool run", dropped_during_a_run),
        ]
        for name, client in batches:
            with self.subTest(batch=name):
                if client is dropped_during_a_run:
                    self.tools.set("xdotool", sleep=0.3)
                for _ in range(10):
                    client()
                if client is dropped_during_a_run:
                    self.tools.wait_runs(10, timeout=SLOW)
                    self.tools.set("xdotool")
                self.still_serves()
                self.settled(baseline)
        self.assertIsNone(self.helper.proc.poll(), "the helper ended")


if __name__ == "__main__":
    unittest.main()
