"""In-process injection (--in-process) on a real X display: Xvfb, libxdo,
Debian's xdotool and an xterm. The same messages sent with and without the
option must leave the same pointer positions and type the same text; a
display that cannot be opened leaves the helper running xdotool; a killed X
server leaves it serving, running xdotool from then on.

Key combinations must reach a window as the same key events (key, press or
release, modifier state) both ways.

Needs xvfb, xdotool (with libxdo3), x11-utils and xterm; a missing program
fails the test with its name rather than skipping it.
"""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from helperlib import Page, key, mouse, text  # noqa: E402
from desktops import LIBXDO, SYSTEM_PATH, X11Case, wait_for  # noqa: E402

READY = "Input injection: in-process (libxdo)"
LOST = re.compile(r"^WARNING: in-process injection lost the display: .+")
STUB_XDO_DIR = os.environ.get("ORVANTA_STUB_XDO_DIR", os.path.join(helperlib.ROOT, "build", "stub-xdo"))
XDPYINFO = os.path.join(helperlib.ROOT, "src", "input", "testdata", "xdpyinfo_xvfb.txt")


# One table for both ways. Each step is a message and the pointer position it
# must leave on the 1280x800 screen (None: not a pointer message). The middle
# button is left out: in an xterm it pastes the selection.
STEPS = [
    (mouse("move", 0.25, 0.5), (320, 400)),
    (mouse("down", 0.5, 0.5), (640, 400)),
    (mouse("up", 0.9, 0.9), (640, 400)),
    (mouse("scroll", 0.3, 0.3, deltaY=120), (384, 240)),
    (mouse("scroll", 0.31, 0.3, deltaY=-120), (396, 240)),
    (mouse("dblclick", 0.6, 0.4), (768, 320)),
    (mouse("down", 0.1, 0.1, button=2), (128, 80)),
    (mouse("up", 0.1, 0.1, button=2), (128, 80)),
    (mouse("move", 0.9999, 0.001), (1279, 0)),
    (key("down", "a", "KeyA"), None),
    (key("up", "a", "KeyA"), None),
    (key("down", "A", "KeyA", shift=True), None),
    (key("up", "A", "KeyA", shift=True), None),
    (key("down", "1", "Digit1"), None),
    (key("up", "1", "Digit1"), None),
    (text("Hello, World! 123 (in-process)"), None),
    (key("down", "Enter", "Enter"), None),
    (key("up", "Enter", "Enter"), None),
    (mouse("move", 0.5, 0.125), (640, 100)),
]
TYPED = b"aA1Hello, World! 123 (in-process)\n"  # the terminal turns Return into a line feed

# Key messages whose combinations hold several keys, keys that need a
# modifier of their own ("A"), aliases, and punctuation by its key name
# ("ctrl+plus", "ctrl+less").
COMBOS = [
    (key("down", "a", "KeyA", ctrl=True, shift=True)),
    (key("up", "a", "KeyA", ctrl=True, shift=True)),
    (key("down", "A", "KeyA", shift=True)),
    (key("up", "A", "KeyA", shift=True)),
    (key("down", "A", "KeyA", ctrl=True)),
    (key("up", "A", "KeyA", ctrl=True)),
    (key("down", "Tab", "Tab", ctrl=True, shift=True, alt=True, meta=True)),
    (key("up", "Tab", "Tab", ctrl=True, shift=True, alt=True, meta=True)),
    (key("down", "Enter", "Enter", alt=True, meta=True)),
    (key("up", "Enter", "Enter", alt=True, meta=True)),
    (key("down", "+", "Equal", ctrl=True)),
    (key("up", "+", "Equal", ctrl=True)),
    (key("down", "<", "IntlBackslash", ctrl=True)),
    (key("up", "<", "IntlBackslash", ctrl=True)),
    (key("down", "z", "KeyZ")),
    (key("up", "z", "KeyZ")),
]
# Pointer messages for the button events test: every button, both wheel
# directions and a double click, each at its own position.
BUTTONS = [
    mouse("down", 0.5, 0.5), mouse("up", 0.9, 0.9),
    mouse("down", 0.2, 0.2, button=1), mouse("up", 0.2, 0.2, button=1),
    mouse("down", 0.1, 0.1, button=2), mouse("up", 0.1, 0.1, button=2),
    mouse("scroll", 0.3, 0.3, deltaY=120), mouse("scroll", 0.31, 0.3, deltaY=-120),
    mouse("scroll", 0.32, 0.3),
    mouse("dblclick", 0.6, 0.4),
]
# Sent after it: the release of button 2 at the bottom right (1267,792), where
# nothing else is clicked, marks the end.
BUTTONS_END = [mouse("down", 0.99, 0.99, button=1), mouse("up", 0.99, 0.99, button=1)]
BUTTON_EVENT = re.compile(r"(ButtonPress|ButtonRelease) event,.*\n.*root:\((\d+),(\d+)\),\n"
                          r"\s+state (0x[0-9a-f]+), button (\d+),")

# Sent after the table: its release (keycode 9) marks the end.
END = [key("down", "Escape", "Escape"), key("up", "Escape", "Escape")]
KEY_EVENT = re.compile(r"(KeyPress|KeyRelease) event,.*\n.*\n\s+state (0x[0-9a-f]+), keycode (\d+) ")


def free_display():
    for n in range(400, 500):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    raise AssertionError("no free display number")


def move_through(h, tools):
    """One page moves the pointer to the centre and leaves; returns the
    tool runs that move made."""
    session = Page(h)
    try:
        session.send(mouse("move", 0.5, 0.5))
        return tools.wait_runs(1)
    finally:
        session.close()


class InProcessTest(X11Case):
    REQUIRED = ["Xvfb", "xdotool", "xdpyinfo", "xterm", "xev"]
    REQUIRED_FILES = [LIBXDO]

    def start_helper(self, args, env=None, path=SYSTEM_PATH):
        h = self.desktop.start_helper(["--auto-exit=false"] + list(args), dict({"LANG": "C"}, **(env or {})), path)
        h.wait_ready()
        return h

    def drive(self, helper, typed_path):
        """Sends the table, waiting for each pointer position, then for the
        text; returns the positions seen and the bytes typed."""
        d = self.desktop
        # The xterm's cat keeps writing where it was: read past what is there.
        start = os.path.getsize(typed_path)
        session = Page(helper)
        positions = []
        try:
            for message, want in STEPS:
                session.send(message)
                if want is not None:
                    wait_for("the pointer at %r after %r" % (want, message), lambda: d.pointer() == want)
                    positions.append(d.pointer())

            def typed():
                with open(typed_path, "rb") as f:
                    f.seek(start)
                    return f.read()
            wait_for("the typed text", lambda: len(typed()) >= len(TYPED), interval=0.1)
        finally:
            session.close()
        return positions, typed()

    def test_same_effects_with_and_without_the_option(self):
        d = self.desktop
        d.start_xvfb()
        typed_path = os.path.join(d.tmp, "typed.txt")
        d.start_xterm("orvanta-in-process-%d" % os.getpid(), typed_path)

        results = {}
        for mode, args in (("xdotool", []), ("in-process", ["--in-process"])):
            h = self.start_helper(args)
            if args:
                h.wait_log(READY)
            else:
                self.assertNotIn(READY, h.messages())
            results[mode] = self.drive(h, typed_path)
            h.stop()
        self.assertEqual(results["xdotool"], results["in-process"])
        positions, typed = results["in-process"]
        self.assertEqual([want for _, want in STEPS if want is not None], positions)
        self.assertEqual(TYPED, typed)

    def events_both_ways(self, kind, messages, pattern, is_end):
        """Starts xev over the whole screen for `kind` ("keyboard" or
        "button") events, sends `messages` through xdotool and then in-process,
        and returns for each way the matches of `pattern` in what xev printed,
        once a match for which is_end(match) holds has come."""
        d = self.desktop
        d.start_xvfb()
        events_path = os.path.join(d.tmp, "xev-%s.txt" % kind)
        with open(events_path, "wb") as out:
            # Covers the screen, so keys and clicks go to it (the focus follows
            # the pointer).
            d.spawn(["xev", "-event", kind, "-geometry", "1280x800+0+0"], env=d.x_env(), stdout=out)

        def events():
            with open(events_path, "r", errors="replace") as f:
                return f.read()
        # xev may print nothing until an event of the kind comes: wait for its
        # window to be mapped.
        wait_for("xev's window", lambda: subprocess.run(
            ["/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Event Tester"], env=d.x_env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0)

        results = {}
        for mode, args in (("xdotool", []), ("in-process", ["--in-process"])):
            start = len(events())
            h = self.start_helper(args)
            if args:
                h.wait_log(READY)
            session = Page(h)
            try:
                for message in messages:
                    session.send(message)
                wait_for("the end marker", lambda: any(is_end(m) for m in pattern.findall(events()[start:])))
            finally:
                session.close()
            h.stop()
            results[mode] = pattern.findall(events()[start:])
        return results

    def test_key_combinations_send_the_same_key_events(self):
        raw = self.events_both_ways("keyboard", COMBOS + END, KEY_EVENT, lambda m: (m[0], m[2]) == ("KeyRelease", "9"))
        results = {mode: [(t, int(st, 16), int(c)) for t, st, c in found] for mode, found in raw.items()}
        self.assertEqual(results["xdotool"], results["in-process"])
        # The table reached the window: control, shift and "a" first.
        self.assertEqual([("KeyPress", 0, 37), ("KeyPress", 4, 50), ("KeyPress", 5, 38)], results["in-process"][:3])

    def test_pointer_messages_send_the_same_button_events(self):
        raw = self.events_both_ways("button", BUTTONS + BUTTONS_END, BUTTON_EVENT,
                                    lambda m: m == ("ButtonRelease", "1267", "792", m[3], "2"))
        results = {mode: [(t, int(x), int(y), int(st, 16), int(b)) for t, x, y, st, b in found]
                   for mode, found in raw.items()}
        self.assertEqual(results["xdotool"], results["in-process"])
        # Left, middle and right presses and releases, three wheel steps
        # (down for a positive deltaY, up otherwise), two left clicks, then
        # the end marker.
        buttons = [(t[6:], b) for t, _, _, _, b in results["in-process"]]
        self.assertEqual([("Press", 1), ("Release", 1), ("Press", 2), ("Release", 2), ("Press", 3), ("Release", 3),
                          ("Press", 5), ("Release", 5), ("Press", 4), ("Release", 4), ("Press", 4), ("Release", 4),
                          ("Press", 1), ("Release", 1), ("Press", 1), ("Release", 1), ("Press", 2), ("Release", 2)],
                         buttons)
        self.assertEqual((640, 400), results["in-process"][0][1:3])

    def test_library_errors_stay_out_of_the_log(self):
        d = self.desktop
        d.start_xvfb()
        h = self.start_helper(["--in-process"])
        h.wait_log(READY)
        session = Page(h)
        try:
            # libxdo knows no key named "!" and says so on standard error
            # whatever its quiet flag says.
            session.send(key("down", "!", "Unknown"))
            session.send(key("up", "!", "Unknown"))
            session.send(mouse("move", 0.5, 0.5))
            wait_for("the pointer at the centre", lambda: d.pointer() == (640, 400))
        finally:
            session.close()
        h.wait_log(re.compile("^Browser disconnected"))
        for line in h.log_bytes().split(b"\n")[:-1]:
            self.assertRegex(line, helperlib.LOG_PREFIX, h.log_bytes())

    def test_display_that_cannot_be_opened_falls_back_to_xdotool(self):
        tools = helperlib.FakeTools(os.path.join(self.desktop.tmp, "bin"))
        tools.add("xdotool")
        display = free_display()
        h = self.start_helper(["--in-process"], env={"DISPLAY": display}, path=tools.dir)
        msgs = h.messages()
        warning = ("WARNING: in-process injection unavailable: cannot open display \"%s\"; "
                   "running xdotool instead" % display)
        self.assertIn(warning, msgs)
        self.assertLess(msgs.index("Input backend: xdotool (X11)"), msgs.index(warning))
        self.assertNotIn(READY, msgs)
        tools.clear()
        self.assertEqual([["xdotool", "mousemove", "--screen", "0", "960", "540"]], move_through(h, tools))

    def test_library_unusable_at_the_first_page_falls_back_to_xdotool(self):
        """A libxdo.so.3 that the loader finds at start-up is loaded when the
        first page connects; one without libxdo's functions (the stub) leaves
        that page's messages, and every later one, to xdotool."""
        if not os.path.exists(os.path.join(STUB_XDO_DIR, "libxdo.so.3")):
            self.fail("missing: %s/libxdo.so.3 (built with the tests)" % STUB_XDO_DIR)
        tools = helperlib.FakeTools(os.path.join(self.desktop.tmp, "bin"))
        tools.add("xdotool")
        with open(XDPYINFO) as f:
            tools.add("xdpyinfo", output=f.read())  # the display answers the start-up probe
        h = self.start_helper(["--in-process"], env={"DISPLAY": free_display(), "LD_LIBRARY_PATH": STUB_XDO_DIR},
                              path=tools.dir)
        warning = ("WARNING: in-process injection unavailable: symbol xdo_new_with_opened_display not found; "
                   "running xdotool instead")
        self.assertIn(READY, h.messages())
        tools.clear()
        for n in (1, 2):
            self.assertEqual([["xdotool", "mousemove", "--screen", "0", "640", "400"]], move_through(h, tools))
            self.assertEqual(1, h.messages().count(warning))
            h.wait_log(re.compile("^Browser disconnected"), count=n)
            tools.clear()

    def test_ydotool_backend_notes_that_the_option_is_for_x11(self):
        tools = helperlib.FakeTools(os.path.join(self.desktop.tmp, "bin"))
        tools.add("ydotool")
        tools.add("pgrep")
        h = self.start_helper(["--in-process"], env={"DISPLAY": None, "XDG_SESSION_TYPE": "wayland"},
                              path=tools.dir)
        msgs = h.messages()
        self.assertIn("NOTE: in-process injection is for X11 only; running ydotool", msgs)
        self.assertNotIn(READY, msgs)

    def test_killed_x_server_leaves_the_helper_serving_through_xdotool(self):
        d = self.desktop
        d.start_xvfb()
        xvfb = d.procs[-1]
        h = self.start_helper(["--in-process"])
        h.wait_log(READY)
        session = Page(h)
        try:
            # Not the centre, where the pointer starts: this waits for libxdo,
            # which is opened once the page has connected.
            session.send(mouse("move", 0.75, 0.25))
            wait_for("the pointer at 960,200", lambda: d.pointer() == (960, 200))

            os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()
            session.send(mouse("move", 0.1, 0.1))
            h.wait_log(LOST)

            # A new server on the same display: the helper reaches it by
            # running xdotool.
            d.start_xvfb(d.display)
            session.send(mouse("move", 0.25, 0.25))
            wait_for("the pointer at 320,200 on the new server", lambda: d.pointer() == (320, 200))
            session.send(key("down", "a", "KeyA"))
            session.send(key("up", "a", "KeyA"))
            session.send(mouse("move", 0.75, 0.75))
            wait_for("the pointer at 960,600", lambda: d.pointer() == (960, 600))
        finally:
            session.close()
        self.assertIsNone(h.proc.poll())
        self.assertEqual(1, len([m for m in h.messages() if LOST.search(m)]))
        # Still serving: a new session is greeted.
        Page(h).close()


if __name__ == "__main__":
    unittest.main()
