"""The X11 keyboard the helper's keys come through, on a real display: Xvfb,
Debian's xdotool (and libxdo for --in-process), an xterm in raw mode that
copies every byte it receives to a file, and the local_user program playing
the person at Xvfb's own keyboard.

A key the page holds past the server's auto-repeat delay types once; the
person's keyboard keeps repeating while the helper runs; the helper's
keyboard repeats again once the helper has ended. Both ways: xdotool runs
and in-process. Every exit signal, with every option that starts threads of
its own, lets go of the keys a page holds and gives the repeat back.

Needs xvfb, xdotool (with libxdo3), x11-utils, xterm and the local_user
program built with the tests; a missing one fails the test with its name.
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from desktops import SYSTEM_PATH, X11Desktop, become_subreaper, wait_for  # noqa: E402
from helperlib import Page as Session, key  # noqa: E402
from test_in_process import READY  # noqa: E402

REQUIRED = ["Xvfb", "xdotool", "xdpyinfo", "xterm", "xev"]
LOCAL_USER = os.environ.get("ORVANTA_LOCAL_USER_BIN", os.path.join(helperlib.ROOT, "build", "local_user"))
MODES = (("xdotool", []), ("in-process", ["--in-process"]))
REPEAT_OFF = "X11: auto-repeat off for the helper's keys (XTEST keyboard)"
SHUTDOWN = "Shutting down (signal received)..."
# Longer than Xvfb's auto-repeat delay (660 ms, then 25 a second): a held
# key that repeats types about twenty more.
HOLD_SECONDS = 1.5


class X11KeysTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        helperlib.require_programs(REQUIRED, SYSTEM_PATH, [LOCAL_USER])
        self.desktop = X11Desktop()
        self.addCleanup(self.desktop.close)

    def start_helper(self, args, env=None, exit_args=("--auto-exit=false",)):
        h = self.desktop.start_helper(list(exit_args) + ["--allowed-origins=null"] + list(args),
                                      dict({"LANG": "C"}, **(env or {})))
        h.wait_ready()
        if args:
            h.wait_log(READY)
        return h

    def start_raw_xterm(self, utf8=False):
        d = self.desktop
        d.start_xvfb()
        path = os.path.join(d.tmp, "typed.bin")
        d.start_xterm("orvanta-x11keys-%d" % os.getpid(), path, raw=True, utf8=utf8)
        return path

    @staticmethod
    def typed(path, start):
        with open(path, "rb") as f:
            f.seek(start)
            return f.read()

    def wait_typed_until(self, path, start, last):
        """Waits until the bytes typed after `start` end with `last`, and
        returns them."""
        return wait_for("typed bytes ending in %r" % last,
                        lambda: (lambda got: got if got.endswith(last) else None)(self.typed(path, start)),
                        interval=0.05)

    def repeats_of_a_held_key(self, path, hold):
        """Runs `hold` (which holds a key past the repeat delay, then lets it
        go), then types a full stop through xdotool as an end mark; returns
        the bytes in between."""
        start = os.path.getsize(path)
        hold()
        self.desktop.run_x("xdotool", "key", "period")
        return self.wait_typed_until(path, start, b".")[:-1]

    def local_user(self, *args):
        out = subprocess.run([LOCAL_USER] + list(args), env=self.desktop.x_env(), capture_output=True, timeout=30)
        self.assertEqual(0, out.returncode, out.stderr.decode(errors="replace"))

    def xdotool_hold(self):
        self.desktop.run_x("xdotool", "keydown", "x")
        time.sleep(HOLD_SECONDS)  # the behaviour is a period
        self.desktop.run_x("xdotool", "keyup", "x")

    def test_a_key_held_past_the_repeat_delay_types_once_both_ways(self):
        path = self.start_raw_xterm()
        # Each way ends by the other exit: a signal, the grace period.
        for (mode, args), by_signal in zip(MODES, (True, False)):
            with self.subTest(mode=mode):
                exits = ("--auto-exit=false",) if by_signal else ("--auto-exit=true", "--exit-delay=1")
                h = self.start_helper(args, exit_args=exits)
                start = os.path.getsize(path)
                session = Session(h)
                try:
                    # Set when the first page connects, before its first message.
                    h.wait_log(REPEAT_OFF)
                    session.send(key("down", "a", "KeyA"))
                    time.sleep(HOLD_SECONDS)  # a key-up that comes late
                    session.send(key("up", "a", "KeyA"))
                    session.send(key("down", "b", "KeyB"))
                    session.send(key("up", "b", "KeyB"))
                    self.assertEqual(b"ab", self.wait_typed_until(path, start, b"b"))
                finally:
                    session.close()
                # The person's keyboard repeats as before.
                hold_ms = str(int(HOLD_SECONDS * 1000))
                local = self.repeats_of_a_held_key(path, lambda: self.local_user("hold", hold_ms))
                self.assertGreater(len(local), 5, local)
                self.assertEqual(b"c" * len(local), local)
                # Once ended, the helper has put the repeat back.
                if by_signal:
                    h.proc.send_signal(signal.SIGTERM)
                self.assertEqual(0, h.wait_exit())
                said = "Shutting down (signal received)..." if by_signal else "No reconnect \u2014 shutting down"
                self.assertIn(said, h.messages())
                after = self.repeats_of_a_held_key(path, self.xdotool_hold)
                self.assertGreater(len(after), 5, after)

    def keys_down(self):
        """The keycodes the X server holds down, from any device."""
        out = subprocess.run([LOCAL_USER, "down"], env=self.desktop.x_env(), capture_output=True, timeout=30)
        self.assertEqual(0, out.returncode, out.stderr.decode(errors="replace"))
        return out.stdout.decode().split()

    def test_every_exit_signal_lets_go_of_held_keys_and_gives_back_the_repeat(self):
        """Each option starts threads of its own before the helper serves;
        whichever thread the kernel picks, the signal ends the helper through
        its clean-up."""
        path = self.start_raw_xterm()
        options = (("none", []), ("--local-activity", ["--local-activity"]),
                   ("--system-events", ["--system-events"]), ("--in-process", ["--in-process"]))
        no_bus = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=%s" % os.path.join(self.desktop.tmp, "no-bus")}
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for name, args in options:
                with self.subTest(signal=sig.name, option=name):
                    h = self.desktop.start_helper(["--auto-exit=false", "--allowed-origins=null"] + args,
                                                  dict({"LANG": "C"}, **no_bus))
                    h.wait_ready()
                    if name == "--in-process":
                        h.wait_log(READY)
                    session = Session(h)
                    try:
                        h.wait_log(REPEAT_OFF)
                        session.send(key("down", "Control", "ControlLeft", ctrl=True),
                                     key("down", "Shift", "ShiftLeft", ctrl=True, shift=True),
                                     key("down", "A", "KeyA", ctrl=True, shift=True))
                        wait_for("three keys held", lambda: len(self.keys_down()) >= 3)
                        h.proc.send_signal(sig)
                        self.assertEqual(0, h.wait_exit())
                    finally:
                        session.close()
                    self.assertIn(SHUTDOWN, h.messages())
                    self.assertEqual([], self.keys_down())
                    after = self.repeats_of_a_held_key(path, self.xdotool_hold)
                    self.assertGreater(len(after), 5, after)
                    self.assertEqual(b"x" * len(after), after)

    def test_a_modifier_two_pages_hold_stays_down_until_both_let_go(self):
        """One desktop keyboard: page 1 holds Ctrl+X, page 2 Ctrl+Y; page 1
        closes, and page 2's next Ctrl+Z is still Ctrl+Z."""
        path = self.start_raw_xterm()
        for mode, args in MODES:
            with self.subTest(mode=mode):
                h = self.start_helper(args)
                start = os.path.getsize(path)
                page1, page2 = Session(h), Session(h)
                open_pages = [page1, page2]
                try:
                    h.wait_log(REPEAT_OFF)
                    page1.send(key("down", "x", "KeyX", ctrl=True))
                    self.wait_typed_until(path, start, b"\x18")
                    page2.send(key("down", "y", "KeyY", ctrl=True))
                    self.wait_typed_until(path, start, b"\x19")
                    open_pages.remove(page1)
                    page1.close()
                    h.wait_log("Releasing keys held at session end: x")
                    page2.send(key("down", "z", "KeyZ", ctrl=True), key("up", "z", "KeyZ", ctrl=True))
                    self.assertEqual(b"\x18\x19\x1a", self.wait_typed_until(path, start, b"\x1a")[-3:])
                finally:
                    for page in open_pages:
                        page.close()
                h.wait_log("Releasing keys held at session end: y, ctrl")
                wait_for("no key held", lambda: self.keys_down() == [])
                h.proc.send_signal(signal.SIGTERM)
                self.assertEqual(0, h.wait_exit())

    def test_a_signal_during_a_long_text_leaves_no_xdotool_typing(self):
        """The exit ends the run typing a page's long text, with anything it
        started: nothing types after the helper has gone."""
        path = self.start_raw_xterm()
        h = self.start_helper([])
        start = os.path.getsize(path)
        session = Session(h)
        try:
            h.wait_log(REPEAT_OFF)
            session.send(helperlib.text("q" * 5000))
            wait_for("typing under way", lambda: len(self.typed(path, start)) >= 20, interval=0.05)
            typists = [pid for pid, state in helperlib.children_of(h.proc.pid) if state != "Z"]
            self.assertTrue(typists)
            h.proc.send_signal(signal.SIGTERM)
            self.assertEqual(0, h.wait_exit())
        finally:
            session.close()
        self.assertIn("Ended 1 tool run(s) still in progress at exit", h.messages())
        for pid in typists:
            wait_for("run %d ended" % pid, lambda: not os.path.exists("/proc/%d" % pid)
                     or open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z")
        typed = len(self.typed(path, start))
        self.assertLess(typed, 5000)
        self.desktop.run_x("xdotool", "key", "period")
        self.assertEqual(b".", self.wait_typed_until(path, start + typed, b"."))

    def test_text_outside_ascii_under_a_locale_that_is_not_utf8(self):
        """LANG=C, and no LANG at all: xdotool type reads the text as UTF-8
        all the same. German keys carry every character, so nothing is
        bound for it."""
        path = self.start_raw_xterm(utf8=True)
        self.desktop.run_x("setxkbmap", "-layout", "de")
        text = "Gr\u00fc\u00dfe, \u00c4pfel & \u00d6l: 3\u00b0 \u00e4\u00f6\u00fc!"
        for lang in ("C", None):
            with self.subTest(LANG=lang):
                h = self.start_helper([], env={"LANG": lang})
                start = os.path.getsize(path)
                session = Session(h)
                try:
                    session.send({"type": "clipboard", "action": "type", "text": text})
                    self.assertEqual(text.encode(), self.wait_typed_until(path, start, b"!"))
                finally:
                    session.close()
                self.assertEqual([], [m for m in h.messages() if "xdotool type failed" in m])
                h.stop()
    def test_characters_no_key_carries_arrive_whole_every_time_both_ways(self):
        """On a US and a German keymap: bound to spare keycodes before xdotool types
        them (in-process, by the injector), so no window reads a keymap
        that has already moved on; the keymap is as it was once the helper
        has ended."""
        path = self.start_raw_xterm(utf8=True)
        # No key of a German keymap carries ^ (only a dead key does).
        cases = (("us", "caf\u00e9 \u00fcber 5\u20ac, \u00e9t\u00e9 \u00fc \u20ac\u20ac;"), ("de", "2^3 ^^ x^2;"))
        for (mode, args), (layout, text) in [(m, c) for c in cases for m in MODES]:
            with self.subTest(mode=mode, layout=layout):
                self.desktop.run_x("setxkbmap", "-layout", layout)
                keymap = self.desktop.run_x("xmodmap", "-pke")
                h = self.start_helper(args)
                session = Session(h)
                try:
                    for i in range(4):
                        start = os.path.getsize(path)
                        session.send({"type": "clipboard", "action": "type", "text": text})
                        self.assertEqual(text.encode(), self.wait_typed_until(path, start, b";"), "run %d" % i)
                finally:
                    session.close()
                h.wait_log(re.compile("^Browser disconnected"))
                h.proc.send_signal(signal.SIGTERM)
                self.assertEqual(0, h.wait_exit())
                self.assertEqual(keymap, self.desktop.run_x("xmodmap", "-pke"))

if __name__ == "__main__":
    unittest.main()
