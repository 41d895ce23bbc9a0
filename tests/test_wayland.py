"""End to end on a real Wayland compositor: a headless sway, the helper's
in-process virtual pointer and keyboard, and wev, a real Wayland window that
prints every event it receives. sway refuses to run as root, so when the test
runs as root, sway, wev and the helper run as nobody (setpriv), with a private
runtime directory owned by that user. Every program the test needs must be
installed (scripts/test.sh installs them from scripts/test-deps.txt); a
missing one fails the test with its name."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import helperlib
from helperlib import Helper, key, mouse, run, text, wait_for
from wev import Wev

SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
REQUIRED = ["sway", "wev", "setpriv", "stdbuf"]
NOBODY = 65534
WIDTH, HEIGHT = 1280, 800

SWAY_CONFIG = """\
xwayland disable
default_border none
default_floating_border none
output * resolution %dx%d position 0 0
""" % (WIDTH, HEIGHT)


def as_user():
    """The command prefix that runs a program as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    return [shutil.which("setpriv", path=SYSTEM_PATH), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
            "--clear-groups"]


class Desktop:
    """A headless sway with one wev window, focused, filling its output."""

    def __init__(self, xkb=None, sway_config=SWAY_CONFIG, sway_env=None, size=(WIDTH, HEIGHT)):
        """`xkb`: XKB_DEFAULT_* settings for sway's keymap (its clients get
        the keymap of XKB_DEFAULT_LAYOUT); `sway_config`, `sway_env`: sway's
        configuration and more of its environment; `size`: the window's
        size once it fills its place. swaymsg reaches sway at `swaysock`."""
        self.tmp = tempfile.mkdtemp(prefix="orvanta-sway-")
        os.chmod(self.tmp, 0o755)
        self.runtime = os.path.join(self.tmp, "run")
        os.mkdir(self.runtime, 0o700)
        if os.geteuid() == 0:
            os.chown(self.runtime, NOBODY, NOBODY)
        config = os.path.join(self.tmp, "sway.config")
        with open(config, "w") as f:
            f.write(sway_config)
        os.chmod(config, 0o644)
        self.procs = []
        env = {"PATH": SYSTEM_PATH, "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        env.update(xkb or {})
        env.update(sway_env or {})
        self.swaysock = os.path.join(self.runtime, "sway-ipc.sock")
        env["SWAYSOCK"] = self.swaysock
        self.sway_log = os.path.join(self.tmp, "sway.log")
        self.spawn(as_user() + [shutil.which("sway", path=SYSTEM_PATH), "-c", config], env, self.sway_log)
        # sway names its socket itself (wayland-N): read it from the directory.
        self.display = wait_for("sway's socket in %s (log: %s)" % (self.runtime, self.sway_log),
                                self.socket_name)
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.display}
        self.wev = Wev(os.path.join(self.tmp, "wev.log"))
        self.spawn(as_user() + [shutil.which("stdbuf", path=SYSTEM_PATH), "-oL",
                                shutil.which("wev", path=SYSTEM_PATH)],
                   dict(env, **self.env, LANG="C.UTF-8"), self.wev.path)
        # Mapped and focused: the toplevel configured to the output's size.
        self.wev.wait("its window configured to %dx%d" % size,
                      lambda e: e.name == "configure" and "width: %d; height: %d" % size in e.lines[0])

    def socket_name(self):
        try:
            names = os.listdir(self.runtime)
        except OSError:
            return None
        for name in sorted(names):
            if re.fullmatch(r"wayland-\d+", name):
                return name
        return None

    def spawn(self, argv, env, log):
        with open(log, "wb") as out:
            self.procs.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT, cwd=self.tmp))

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def start_helper_as_user(desktop):
    """A helper in the desktop's session, run as the desktop's user (a copy
    of the binary beside the desktop, so that nobody can run it)."""
    binary = os.path.join(desktop.tmp, "orvanta-helper")
    wrapper = os.path.join(desktop.tmp, "helper-as-user")
    if not os.path.exists(wrapper):
        shutil.copy(helperlib.BIN, binary)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (" ".join(as_user()), binary))
        os.chmod(wrapper, 0o755)
    h = Helper(binary=wrapper, args=["--auto-exit=false"], env=dict(desktop.env, XDG_SESSION_TYPE="wayland"))
    if as_user():
        h.client_uid = NOBODY  # it serves only its own user's clients
    return h


class WaylandVirtualInputTest(unittest.TestCase):
    @classmethod
    def start_helper(cls):
        return start_helper_as_user(cls.desktop)

    @classmethod
    def setUpClass(cls):
        helperlib.require_programs(REQUIRED, SYSTEM_PATH)
        cls.desktop = Desktop()
        cls.helper = None
        try:
            cls.helper = cls.start_helper()
            cls.helper.wait_ready()
            wev = cls.desktop.wev
            # The window has both devices: the seat says so, and the keyboard
            # has entered the window (a key sent earlier would miss it).
            wev.wait("a seat with pointer and keyboard",
                     lambda e: e.name == "capabilities" and "pointer keyboard" in e.lines[0])
            wev.wait("the keyboard entering the window", lambda e: e.interface == "wl_keyboard" and e.name == "enter")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.helper:
            cls.helper.stop()
        cls.desktop.stop()

    def setUp(self):
        self.wev = self.desktop.wev
        self.mark = self.wev.mark()

    def tearDown(self):
        # A case ends when the window has seen everything it sent: a release
        # still on its way would otherwise land after the next case's mark.
        self.wev.wait_released(self.mark)

    def send(self, messages):
        async def go():
            async with self.helper.connect() as ws:
                hello = json.loads(await ws.recv())
                self.assertEqual(hello["type"], "hello")
                for m in messages:
                    await ws.send(json.dumps(m))
                # The helper reads the close only after it has handled every
                # message before it: the closing handshake says they were all
                # sent to the compositor (the window may print them later).
                await ws.close()
        run(go())

    def test_start_up_names_the_backend_and_the_layout_size(self):
        msgs = self.helper.messages()
        self.assertIn("Input backend: wayland virtual input (in-process)", msgs)
        self.assertIn("Screen resolution: %dx%d" % (WIDTH, HEIGHT), msgs)

    def test_ends_cleanly_with_its_devices_open(self):
        # A second helper beside the first: its own devices, then SIGTERM
        # while its reader thread waits on the connection (under the
        # sanitizers, the leak check runs at this exit).
        h = self.start_helper()
        try:
            h.wait_ready()
            self.assertIn("Input backend: wayland virtual input (in-process)", h.messages())
            h.proc.send_signal(signal.SIGTERM)
            self.assertEqual(h.wait_exit(), 0, "\n".join(h.messages()))
        finally:
            h.stop()

    def pointer_events(self, count):
        """The next `count` pointer events after the mark, from one of wev's
        pointer objects (it may hold two), as tuples."""
        def convert(e):
            if e.name in ("enter", "motion"):
                xy = e.field(r"x, y: ([-\d.]+, [-\d.]+)")
                return ("at",) + tuple(float(v) for v in xy.split(", "))
            if e.name == "button":
                return ("button", int(e.field(r"button: (\d+)")), int(e.field(r"state: (\d)")))
            if e.name == "axis":
                return ("axis", float(e.field(r"value: ([-\d.]+)")))
            return None

        def collect():
            events = [e for e in self.wev.events()[self.mark:] if e.interface == "wl_pointer"]
            if not events:
                return None
            first = min(e.obj for e in events)
            got = [convert(e) for e in events if e.obj == first]
            got = [g for g in got if g]
            return got if len(got) >= count else None
        try:
            return wait_for("%d pointer events" % count, collect)
        except AssertionError:
            raise AssertionError("wev printed:\n" + "\n".join(map(repr, self.wev.events()[self.mark:])))

    def test_pointer_moves_buttons_and_wheel_arrive_exactly(self):
        cases = [
            (mouse("move", 0.25, 0.75), [("at", 320.0, 600.0)]),
            (mouse("move", 0.5, 0.5), [("at", 640.0, 400.0)]),
            (mouse("move", 0.999, 0.999), [("at", 1278.0, 799.0)]),
            (mouse("move", 0.0, 0.0), [("at", 0.0, 0.0)]),
            # Left of the screen: clamped to its edge.
            (mouse("move", -0.001, 0.5), [("at", 0.0, 400.0)]),
            (mouse("down", 0.5, 0.25, button=0), [("at", 640.0, 200.0), ("button", 272, 1)]),
            (mouse("up", 0.9, 0.9, button=0), [("button", 272, 0)]),
            (mouse("down", 0.5, 0.25, button=2), [("button", 273, 1)]),
            (mouse("up", 0.5, 0.25, button=2), [("button", 273, 0)]),
            (mouse("down", 0.5, 0.25, button=1), [("button", 274, 1)]),
            (mouse("up", 0.5, 0.25, button=1), [("button", 274, 0)]),
            (mouse("dblclick", 0.75, 0.25), [("at", 960.0, 200.0), ("button", 272, 1), ("button", 272, 0),
                                             ("button", 272, 1), ("button", 272, 0)]),
            (mouse("scroll", 0.75, 0.25, deltaY=120), [("axis", 15.0)]),
            (mouse("scroll", 0.75, 0.25, deltaY=0), [("axis", -15.0)]),
        ]
        self.send([m for m, _ in cases])
        want = [w for _, ws in cases for w in ws]
        self.assertEqual(self.pointer_events(len(want))[:len(want)], want)

    def key_presses(self, count):
        """The next `count` key presses after the mark as (sym, utf8, the
        modifiers depressed at that moment)."""
        def collect():
            out, mods = [], ""
            for e in self.wev.events()[self.mark:]:
                if e.interface != "wl_keyboard":
                    continue
                if e.name == "modifiers":
                    mods = (e.field(r"^depressed: [0-9a-f]+:? ?(.*)$") or "").strip()
                if e.name == "key" and "(pressed)" in e.lines[0]:
                    out.append((e.field(r"^sym: (\S+)"), e.field(r"utf8: '(.*)'$"), mods))
            return out if len(out) >= count else None
        try:
            return wait_for("%d key presses" % count, collect)
        except AssertionError:
            raise AssertionError("wev printed:\n" + "\n".join(map(repr, self.wev.events()[self.mark:])))

    def test_keys_arrive_with_their_modifiers(self):
        cases = [
            ([key("down", "a", "KeyA", ctrl=True), key("up", "a", "KeyA", ctrl=True)],
             [("Control_L", "", ""), ("a", "\x01", "Control")]),  # Ctrl+A: the control character
            # The key value decides: a capital takes the Shift of its level.
            ([key("down", "A", "KeyA", shift=True), key("up", "A", "KeyA", shift=True)],
             [("Shift_L", "", ""), ("A", "A", "Shift")]),
            ([key("down", "Enter", "Enter", alt=True), key("up", "Enter", "Enter", alt=True)],
             [("Alt_L", "", ""), ("Return", "\r", "Mod1")]),
            ([key("down", "F5", "F5"), key("up", "F5", "F5")], [("F5", "", "")]),
            ([key("down", "ArrowLeft", "ArrowLeft", meta=True), key("up", "ArrowLeft", "ArrowLeft", meta=True)],
             [("Super_L", "", ""), ("Left", "", "Mod4")]),
            ([key("down", "7", "Digit7"), key("up", "7", "Digit7")], [("7", "7", "")]),
            # Punctuation by the US key that bears it, with the browser's Shift.
            ([key("down", "!", "Digit1", shift=True), key("up", "!", "Digit1", shift=True)],
             [("Shift_L", "", ""), ("exclam", "!", "Shift")]),
            ([key("down", ",", "Comma"), key("up", ",", "Comma")], [("comma", ",", "")]),
        ]
        self.send([m for ms, _ in cases for m in ms])
        want = [w for _, ws in cases for w in ws]
        self.assertEqual(self.key_presses(len(want))[:len(want)], want)
        # Nothing stays held: the last modifier state is empty.
        modifiers = [e for e in self.wev.events()[self.mark:] if e.name == "modifiers"]
        self.assertEqual(modifiers[-1].field(r"^depressed: ([0-9a-f]+)"), "00000000")

    def test_keys_held_when_a_session_ends_are_released(self):
        # The session ends with Ctrl and A still down: the helper lets go of
        # both, and the next session's b arrives without Control. The keys
        # are let go when the session ends, after the closing handshake and
        # before the disconnect line: the next session starts after that line.
        ended = len([m for m in self.helper.messages() if m.startswith("Browser disconnected")])
        self.send([key("down", "a", "KeyA", ctrl=True)])
        self.helper.wait_log(re.compile(r"^Browser disconnected"), count=ended + 1)
        self.send([key("down", "b", "KeyB"), key("up", "b", "KeyB")])
        self.assertEqual(self.key_presses(3)[:3],
                         [("Control_L", "", ""), ("a", "\x01", "Control"), ("b", "b", "")])
        released = [e.field(r"^sym: (\S+)") for e in self.wev.events()[self.mark:]
                    if e.name == "key" and "(released)" in e.lines[0]]
        self.assertEqual(sorted(released[:2]), ["Control_L", "a"])
        self.helper.wait_log(re.compile(r"^Releasing keys held at session end: "))

    def test_any_text_arrives_as_typed_and_the_keymap_comes_back(self):
        ascii_text = "".join(chr(c) for c in range(0x20, 0x7F))
        other = "\u00e9\u20ac\U0001F600"
        self.send([text(ascii_text), text(other), key("down", "b", "KeyB"), key("up", "b", "KeyB")])
        presses = self.key_presses(len(ascii_text) + len(other) + 1)
        typed = "".join(utf8 for _, utf8, _ in presses[:len(ascii_text) + len(other)])
        self.assertEqual(typed, ascii_text + other)
        # The user's keymap is back: key code 48 is b again.
        self.assertEqual(presses[len(ascii_text) + len(other)], ("b", "b", ""))


class CompositorGoneTest(unittest.TestCase):
    """A compositor that goes away under the helper: one warning, and the
    helper keeps serving (its events then fail)."""

    def test_one_warning_and_the_helper_keeps_serving(self):
        helperlib.require_programs(REQUIRED, SYSTEM_PATH)
        desktop = Desktop()
        self.addCleanup(desktop.stop)
        h = start_helper_as_user(desktop)
        self.addCleanup(h.stop)
        h.wait_ready()
        self.assertIn("Input backend: wayland virtual input (in-process)", h.messages())
        sway = desktop.procs[0]
        sway.kill()
        sway.wait()

        async def go():
            for _ in range(2):
                async with h.connect() as ws:
                    self.assertEqual(json.loads(await ws.recv())["type"], "hello")
                    await ws.send(json.dumps(mouse("move", 0.5, 0.5)))
                    await ws.send(json.dumps(key("down", "a", "KeyA")))
                    await ws.send(json.dumps(text("abc")))
                    await ws.close()
        run(go())
        msgs = h.wait_log(re.compile(r"^WARNING: wayland virtual input lost: "))
        self.assertEqual(len([m for m in msgs if m.startswith("WARNING: wayland virtual input lost: ")]), 1, msgs)
        self.assertIsNone(h.proc.poll())


if __name__ == "__main__":
    unittest.main()
