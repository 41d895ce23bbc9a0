"""Input messages from a browser session reach the injection tools exactly:
whole conversations per tool recorded byte for byte by fake tools, long and
"-" texts through xdotool, the counters in input_stats, and a clean signal
state in the tools a session runs."""
import asyncio
import contextlib
import json
import os
import shutil
import subprocess
import time
import unittest

from helperlib import HelperTestCase, TIMEOUT, run

X11 = {"XDG_SESSION_TYPE": "x11"}
WAYLAND = {"XDG_SESSION_TYPE": "wayland"}
XDPYINFO = "  dimensions:    1280x800 pixels (325x203 millimeters)\n"

E = "\u00e9"  # é


def mouse(action, x=None, y=None, button=None, deltaY=None):
    m = {"type": "mouse", "action": action}
    for k, v in (("x", x), ("y", y), ("button", button), ("deltaY", deltaY)):
        if v is not None:
            m[k] = v
    return m


def key(action, key, code, **mods):
    m = {"type": "key", "action": action, "key": key, "code": code}
    if mods:
        m["modifiers"] = mods
    return m


def text(t):
    return {"type": "clipboard", "action": "type", "text": t}


def as_bytes(runs):
    return [[a.encode() if isinstance(a, str) else a for a in r] for r in runs]


@contextlib.asynccontextmanager
async def session(h):
    """A WebSocket session with the helper. The banner is logged just before
    the socket is bound, so a refused connection is retried for a while."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            ws = await h.connect()
            break
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.02)
    try:
        yield ws
    finally:
        await ws.close()


class SessionCase(HelperTestCase):
    def start_with(self, env, **tools):
        for name, kw in tools.items():
            self.tools.add(name.replace("_", "-"), **kw)
        h = self.start(env=env)
        self.tools.clear()  # forget the start-up probes
        return h

    def converse(self, h, messages, expect_runs):
        """Sends the messages on one session, waits for `expect_runs` runs and
        returns them as bytes."""
        async def go():
            async with session(h) as ws:
                hello = json.loads(await ws.recv())
                self.assertEqual(hello["type"], "hello")
                for m in messages:
                    await ws.send(m if isinstance(m, (str, bytes)) else json.dumps(m))
                return self.tools.wait_runs(expect_runs)
        run(go())
        runs = self.tools.runs()
        self.assertEqual(len(runs), expect_runs, runs)
        return runs


class XdotoolConversationTest(SessionCase):
    def test_pointer_keys_and_text(self):
        h = self.start_with(X11, xdotool={}, xdpyinfo={"output": XDPYINFO})
        messages = [
            mouse("move", 0.5, 0.25),
            mouse("down", 0.5, 0.25, button=2),
            mouse("up", 0.9, 0.9, button=2),
            mouse("scroll", 0.1, 0.1, deltaY=240),
            mouse("scroll", 0.1, 0.1),
            mouse("dblclick", -0.001, 1.0),
            mouse("click", 0.5, 0.5),
            key("down", "a", "KeyA", ctrl=True, shift=True),
            key("up", "a", "KeyA", ctrl=True, shift=True),
            key("up", "Enter", "Enter", alt=True, meta=True),
            key("down", E, "KeyE"),
            key("up", E, "KeyE"),
            key("down", "Shift", "ShiftLeft"),
            key("down", "Dead", "Quote"),
            key("special", "ctrl_alt_del", "Delete", ctrl=True, alt=True),
            text("h" + E + "llo\nworld"),
            text("-1"),
            text("--file=/etc/hostname"),
            mouse("move", 0, 0),
        ]
        want = as_bytes([
            ["xdotool", "mousemove", "--screen", "0", "640", "200"],
            ["xdotool", "mousemove", "--screen", "0", "640", "200"],
            ["xdotool", "mousedown", "3"],
            ["xdotool", "mouseup", "3"],
            ["xdotool", "mousemove", "--screen", "0", "128", "80"],
            ["xdotool", "click", "5"],
            ["xdotool", "mousemove", "--screen", "0", "128", "80"],
            ["xdotool", "click", "4"],
            ["xdotool", "mousemove", "--screen", "0", "0", "800"],  # never below the edge
            ["xdotool", "click", "--repeat", "2", "--delay", "50", "1"],
            ["xdotool", "keydown", "ctrl+shift+a"],
            ["xdotool", "keyup", "ctrl+shift+a"],
            ["xdotool", "keyup", "alt+super+Return"],
            ["xdotool", "type", "--clearmodifiers", E],
            ["xdotool", "type", "--clearmodifiers", "--delay", "10", "h" + E + "llo\nworld"],
            ["xdotool", "type", "--clearmodifiers", "--delay", "10", "--", "-1"],
            ["xdotool", "type", "--clearmodifiers", "--delay", "10", "--", "--file=/etc/hostname"],
            ["xdotool", "mousemove", "--screen", "0", "0", "0"],
        ])
        self.assertEqual(self.converse(h, messages, len(want)), want)
        msgs = h.messages()
        # A dead key makes nothing: the character it composes comes next.
        self.assertNotIn("Unknown key: Dead (code: Quote)", msgs)
        self.assertIn("Ctrl+Alt+Del not applicable on Linux", msgs)

    def test_long_text_is_typed_in_pieces(self):
        h = self.start_with(X11, xdotool={}, xdpyinfo={"output": XDPYINFO})
        long_text = "-" + "\u20ac" * 100000  # 300,001 bytes, three-byte characters after the dash
        runs = self.converse(h, [text(long_text)], 5)
        pieces = []
        for i, r in enumerate(runs):
            piece = r[-1]
            self.assertLessEqual(len(piece), 65536)
            dash = [b"--"] if piece.startswith(b"-") else []
            self.assertEqual(r, [b"xdotool", b"type", b"--clearmodifiers", b"--delay", b"10"] + dash + [piece])
            piece.decode("utf-8")  # every piece is whole characters
            pieces.append(piece)
        self.assertEqual(b"".join(pieces), long_text.encode())
        self.assertEqual(runs[0][5], b"--")

    def test_text_up_to_the_argument_limit_is_one_run(self):
        h = self.start_with(X11, xdotool={}, xdpyinfo={"output": XDPYINFO})
        t = "x" * 131071
        runs = self.converse(h, [text(t)], 1)
        self.assertEqual(runs, [[b"xdotool", b"type", b"--clearmodifiers", b"--delay", b"10", t.encode()]])


class YdotoolConversationTest(SessionCase):
    def test_pointer_keys_and_text(self):
        h = self.start_with(WAYLAND, ydotool={}, pgrep={}, wlr_randr={
            "output": "  1920x1080 px, 60.000000 Hz (preferred, current)\n"})
        messages = [
            mouse("move", 0.5, 0.25),
            mouse("down", 0, 0, button=1),
            mouse("up", 0.3, 0.3, button=1),
            mouse("scroll", 0.5, 0.5),
            mouse("scroll", 0.5, 0.5, deltaY=1),
            mouse("dblclick", 0.5, 0.5, button=2),
            key("down", "a", "KeyA", ctrl=True, shift=True),
            key("up", "a", "KeyA", ctrl=True, shift=True),
            key("down", "Control", "ControlLeft", ctrl=True),
            key("down", "A", "KeyA"),
            key("up", "Control", "ControlLeft"),
            key("up", "A", "KeyA"),
            key("up", "F11", "F11", meta=True),
            text("h" + E + "\U0001F600\n"),
            '{"type":"clipboard","action":"type","text":"\u00e2\u0082A"}',
            b'{"type":"clipboard","action":"type","text":"-"}',
            key("special", "ctrl_alt_del", ""),
        ]
        want = as_bytes([
            ["ydotool", "mousemove", "--absolute", "-x", "960", "-y", "270"],
            ["ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"],
            ["ydotool", "click", "0x42"],
            ["ydotool", "click", "0x82"],
            ["ydotool", "mousemove", "--absolute", "-x", "960", "-y", "540"],
            ["ydotool", "mousemove", "--wheel", "-y", "1"],
            ["ydotool", "mousemove", "--absolute", "-x", "960", "-y", "540"],
            ["ydotool", "mousemove", "--wheel", "-y", "-1"],
            ["ydotool", "mousemove", "--absolute", "-x", "960", "-y", "540"],
            ["ydotool", "click", "0xC1"],
            ["ydotool", "click", "0xC1"],
            ["ydotool", "key", "29:1"],
            ["ydotool", "key", "42:1"],
            ["ydotool", "key", "30:1"],
            ["ydotool", "key", "30:0"],
            ["ydotool", "key", "42:0"],
            ["ydotool", "key", "29:0"],
            ["ydotool", "key", "29:1"],
            ["ydotool", "key", "30:1"],  # a key other than a modifier: pressed and released at once
            ["ydotool", "key", "30:0"],
            ["ydotool", "key", "29:0"],
            ["ydotool", "key", "87:0"],
            ["ydotool", "key", "125:0"],
            ["ydotool", "type", "h"],
            ["ydotool", "type", E],
            ["ydotool", "type", "\U0001F600"],
            ["ydotool", "type", "\n"],
            ["ydotool", "type", "\u00e2"],
            ["ydotool", "type", "\u0082"],
            ["ydotool", "type", "A"],
            ["ydotool", "type", "-"],
        ])
        self.assertEqual(self.converse(h, messages, len(want)), want)
        h.wait_log("Ctrl+Alt+Del not applicable on Linux")
        self.assertNotIn("Unknown key: Control (code: ControlLeft)", h.messages())


class HeldKeysTest(SessionCase):
    """A session that ends with keys down releases them, whichever way its
    messages are read."""

    def test_keys_down_at_the_end_of_a_session_are_released(self):
        for args in ([], ["--coalesce-moves"]):
            with self.subTest(args=args):
                self.tools.add("xdotool")
                self.tools.add("xdpyinfo", output=XDPYINFO)
                h = self.start(args=args, env=X11)
                self.tools.clear()
                messages = [
                    key("down", "Control", "ControlLeft", ctrl=True),
                    key("down", "Shift", "ShiftLeft", ctrl=True, shift=True),
                    key("down", "B", "KeyB", ctrl=True, shift=True),
                ]
                async def go():
                    async with session(h) as ws:
                        await ws.recv()  # hello
                        for m in messages:
                            await ws.send(json.dumps(m))
                        self.tools.wait_runs(1)
                run(go())
                # Released before the session says it has ended.
                msgs = h.wait_log("Browser disconnected: close 1000 received")
                self.assertIn("Releasing keys held at session end: B, shift, ctrl", msgs)
                self.assertEqual(self.tools.runs_text(),
                                 [["xdotool", "keydown", "ctrl+shift+B"], ["xdotool", "keyup", "B+shift+ctrl"]])
                h.stop()


class CountersTest(SessionCase):
    def test_input_stats_counts_messages_with_runs_and_failed_runs(self):
        h = self.start_with(X11, xdotool={}, xdpyinfo={"output": XDPYINFO})

        async def go():
            async with session(h) as ws:
                await ws.recv()  # hello
                for m in [
                    text("a\u0000b"),                   # cannot start: one error
                    mouse("click"),                     # no run: not counted
                    key("down", "Dead", "Quote"),       # no run: not counted
                    mouse("down", 0.5, 0.5),            # two runs, one message
                    key("down", "a", "KeyA"),
                    key("up", "a", "KeyA"),
                ]:
                    await ws.send(json.dumps(m))
                self.tools.wait_runs(4)
                self.tools.set("xdotool", exit_code=1)
                await ws.send(json.dumps(mouse("move", 0.1, 0.1)))  # fails: one more error
                self.tools.wait_runs(5)
                stats = await asyncio.wait_for(ws.recv(), TIMEOUT)
                return stats
        stats = run(go())
        self.assertEqual(stats, '{"errorCount":2,"keyCount":2,"mouseCount":2,"type":"input_stats"}\n')


class SessionChildTest(SessionCase):
    def test_tools_run_by_a_session_start_with_an_empty_mask(self):
        # The helper blocks SIGINT and SIGTERM in its threads; a tool must not
        # inherit that. grep reports its own state (perl would ignore SIGFPE).
        report = os.path.join(self.tmp, "signals")
        self.tools.add("xdpyinfo", output=XDPYINFO)
        path = os.path.join(self.tools.dir, "xdotool")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec /bin/grep '^Sig' /proc/self/status > '%s'\n" % report)
        os.chmod(path, 0o755)
        h = self.start(env=X11)

        async def go():
            async with session(h) as ws:
                await ws.recv()
                await ws.send(json.dumps(mouse("move", 0.5, 0.5)))
                deadline = time.monotonic() + TIMEOUT
                while not (os.path.exists(report) and os.path.getsize(report) > 0):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.02)
        run(go())
        with open(report) as f:
            sig = dict(l.split(":\t") for l in f.read().splitlines())
        self.assertEqual(sig.get("SigBlk"), "0000000000000000", sig)
        self.assertEqual(int(sig["SigIgn"], 16) & ~((1 << 31) | (1 << 32)), 0, sig)


class RealXdotoolTest(SessionCase):
    """The real xdotool under Xvfb: the pointer lands where the page said."""

    def setUp(self):
        super().setUp()
        for tool in ("Xvfb", "xdotool", "xdpyinfo"):
            if not shutil.which(tool, path="/usr/bin:/bin"):
                self.skipTest("%s is not installed on this host" % tool)
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["/usr/bin/Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        # The number and its line feed come in two writes: read to the line feed.
        number = b""
        with os.fdopen(r, "rb", buffering=0) as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            self.xvfb.wait()
            self.skipTest("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.addCleanup(self.stop_xvfb)

    def stop_xvfb(self):
        self.xvfb.kill()
        self.xvfb.wait()

    def pointer(self):
        """The pointer position, or the error text of the query."""
        done = subprocess.run(["/usr/bin/xdotool", "getmouselocation"], env={"DISPLAY": self.display},
                              capture_output=True)
        if done.returncode != 0:
            return done.stderr.decode()
        fields = dict(f.split(":") for f in done.stdout.decode().split())
        return int(fields["x"]), int(fields["y"])

    def test_pointer_moves_on_a_real_x_server(self):
        h = self.start(env={"XDG_SESSION_TYPE": "x11", "DISPLAY": self.display}, path="/usr/bin:/bin")
        h.wait_log("Screen resolution: 1280x800")
        h.wait_log("Input backend: xdotool (X11)")

        async def go():
            async with session(h) as ws:
                await ws.recv()
                await ws.send(json.dumps(mouse("move", 0.25, 0.5)))
                deadline = time.monotonic() + TIMEOUT
                while (where := self.pointer()) != (320, 400):
                    self.assertLess(time.monotonic(), deadline, where)
                    time.sleep(0.05)
        run(go())


if __name__ == "__main__":
    unittest.main()
