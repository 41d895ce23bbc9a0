"""The person at the desktop and system events (--local-activity,
--system-events) with real parts: Xvfb, the local_user program (input through
Xvfb's own devices, as a person's would arrive), Debian's xdotool and xrandr,
libxdo, a private dbus-daemon standing in as the system bus and a fake login
manager on it (tests/fake_login_manager.py, python3-gi).

Needs xvfb, xdotool, x11-xserver-utils, dbus-daemon, python3-gi and
chromium, and the local_user program built with the tests; a missing one
fails the test with its name rather than skipping it.

Also takes the check page's screenshot with the desktop section for the README:
    ORVANTA_LOCAL_USER_BIN=build/local_user /usr/bin/python3 tests/test_desktop_events.py \
        --screenshot docs/check-page-desktop.png
"""
import asyncio
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helperlib  # noqa: E402
from helperlib import key, mouse  # noqa: E402
import private_bus  # noqa: E402
from private_bus import FAKE_LOGIN_MANAGER, PrivateBus  # noqa: E402
from desktops import LIBXDO, SLOW, X11Case, X11Desktop, become_subreaper, check_page_url, wait_for  # noqa: E402

LOCAL_USER = os.environ.get("ORVANTA_LOCAL_USER_BIN", os.path.join(helperlib.ROOT, "build", "local_user"))
# A directory holding a libXi.so.6 without XInput2's functions.
STUB_XI_DIR = os.environ.get("ORVANTA_STUB_XI_DIR", os.path.join(helperlib.ROOT, "build", "stub-xi"))

WATCHING = "Local activity detection: watching X11 input devices"
MONITORING = "System monitor: watching screen size, session lock and sleep"
ACTIVITY_OFF = "Local activity detection: off (--local-activity turns it on)"
STUB_MONITOR = "System monitor: no platform-specific events to monitor"
ACTIVITY = {"type": "local_activity"}
# Long enough for a notice that was going to come to have come: the watcher
# hears an event within milliseconds. Used only to show that nothing comes.
QUIET = 1.5


def system(event, message):
    return {"event": event, "message": message, "type": "system"}


class Listener:
    """One WebSocket session on a thread of its own that keeps every message
    after the hello, with the time it arrived."""

    def __init__(self, helper):
        self.messages = []  # (monotonic time, decoded message)
        self.cond = threading.Condition()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        async def connect():
            return await helper.connect()
        self.ws = self.call(connect())
        hello = json.loads(self.call(self.ws.recv()))
        assert hello["type"] == "hello", hello
        self.reader = asyncio.run_coroutine_threadsafe(self.read(), self.loop)

    def call(self, coro):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(helperlib.TIMEOUT)

    async def read(self):
        try:
            async for payload in self.ws:
                with self.cond:
                    self.messages.append((time.monotonic(), json.loads(payload)))
                    self.cond.notify_all()
        except Exception:  # noqa: BLE001 - the connection ended
            pass

    def received(self, kind=None):
        with self.cond:
            return [m for _, m in self.messages if kind is None or m["type"] == kind]

    def times(self, kind):
        with self.cond:
            return [t for t, m in self.messages if m["type"] == kind]

    def wait(self, count, kind=None, timeout=helperlib.TIMEOUT):
        """Waits until `count` messages (of `kind`) have come; returns them."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len([1 for _, m in self.messages if kind is None or m["type"] == kind]) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("expected %d %s messages, got %r" % (count, kind, self.received()))
                self.cond.wait(left)
        return self.received(kind)

    def send(self, message):
        self.call(self.ws.send(json.dumps(message)))

    def close(self):
        if not self.loop.is_closed():
            self.call(self.ws.close())
            self.reader.result(helperlib.TIMEOUT)
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(helperlib.TIMEOUT)
            self.loop.close()


class DesktopCase(X11Case):
    """An Xvfb display, helpers on it, and sessions that end with the test."""

    REQUIRED = ["Xvfb", "xdotool", "xrandr"]
    REQUIRED_FILES = [LOCAL_USER]

    def setUp(self):
        super().setUp()
        self.no_bus = "unix:path=" + os.path.join(self.desktop.tmp, "no-system-bus")

    def start_helper(self, args, env=None):
        """A helper on the display; never on the machine's own system bus."""
        h = self.desktop.start_helper(["--auto-exit=false"] + list(args),
                                      dict({"LANG": "C", "DBUS_SYSTEM_BUS_ADDRESS": self.no_bus}, **(env or {})))
        h.wait_ready()
        return h

    def listen(self, helper):
        listener = Listener(helper)
        self.addCleanup(listener.close)
        return listener

    def local_user(self, *args):
        out = subprocess.run([LOCAL_USER] + list(args), env=self.desktop.x_env(), capture_output=True,
                             timeout=helperlib.TIMEOUT * 2)
        self.assertEqual(0, out.returncode, out.stderr.decode(errors="replace"))

    def session_lines(self, helper, count):
        """The two lines after each of the first `count` "Browser connected"."""
        msgs = helper.messages()
        starts = [i for i, m in enumerate(msgs) if m == "Browser connected"][:count]
        return [msgs[i + 1:i + 3] for i in starts]


class LocalActivityTest(DesktopCase):

    def test_each_kind_of_local_input_is_reported(self):
        self.desktop.start_xvfb()
        h = self.start_helper(["--local-activity"])
        for action in ("move", "click", "key"):
            with self.subTest(action=action):
                # A new session has its own once-a-second limit: its first notice comes at once.
                listener = self.listen(h)
                self.local_user(action)
                self.assertEqual([ACTIVITY], listener.wait(1))
                listener.close()
        self.assertEqual([[WATCHING]] * 3, [lines[1:] for lines in self.session_lines(h, 3)])

    def test_every_open_session_receives_it_also_after_the_latest_ended(self):
        self.desktop.start_xvfb()
        h = self.start_helper(["--local-activity"])
        first, second, latest = self.listen(h), self.listen(h), self.listen(h)
        h.wait_log(WATCHING, count=3)
        latest.close()
        h.wait_log("Browser disconnected: close 1000 received")
        self.local_user("move")
        self.assertEqual([ACTIVITY], first.wait(1))
        self.assertEqual([ACTIVITY], second.wait(1))
        self.assertEqual([], latest.received())

    def test_injections_by_the_helper_and_by_xdotool_are_not_reported(self):
        for mode in ("xdotool", "in-process", "xdotool run by hand"):
            with self.subTest(mode=mode):
                self.desktop.start_xvfb()
                args = ["--local-activity"] + (["--in-process"] if mode == "in-process" else [])
                if mode == "in-process" and not os.path.exists(LIBXDO):
                    self.fail("missing: %s" % LIBXDO)
                h = self.start_helper(args)
                if mode == "in-process":
                    h.wait_log("Input injection: in-process (libxdo)")
                listener = self.listen(h)
                if mode == "xdotool run by hand":
                    self.desktop.run_x("xdotool", "mousemove", "100", "100", "click", "1", "click", "4",
                                       "key", "a", "type", "xy")
                else:
                    for message in (mouse("down", 0.2, 0.2), mouse("up", 0.2, 0.2), mouse("scroll", 0.2, 0.2, deltaY=120),
                                    mouse("dblclick", 0.3, 0.3, button=2), key("down", "a", "KeyA"),
                                    key("up", "a", "KeyA"), {"type": "clipboard", "action": "type", "text": "xy"},
                                    mouse("move", 0.25, 0.5)):
                        listener.send(message)
                    # Injected in order: once the last move shows, the rest is done.
                    wait_for("the last move", lambda: self.desktop.pointer() == (320, 400))
                time.sleep(QUIET)
                self.assertEqual([], listener.received(), mode)
                # The watcher was listening all along: the person's input is reported.
                self.local_user("key")
                self.assertEqual([ACTIVITY], listener.wait(1))
                listener.close()
                self.desktop.close()
                self.desktop = X11Desktop()
                self.addCleanup(self.desktop.close)

    def test_without_libxi_the_helper_says_so_and_still_serves(self):
        if not os.path.exists(os.path.join(STUB_XI_DIR, "libXi.so.6")):
            self.fail("missing: %s/libXi.so.6 (built with the tests)" % STUB_XI_DIR)
        self.desktop.start_xvfb()
        h = self.start_helper(["--local-activity"], env={"LD_LIBRARY_PATH": STUB_XI_DIR})
        self.assertIn("WARNING: local activity detection unavailable: symbol XIQueryVersion not found", h.messages())
        listener = self.listen(h)
        h.wait_log("Local activity detection: unavailable (see the warning at start-up)")
        listener.send(mouse("move", 0.25, 0.5))
        wait_for("the pointer moved by the helper", lambda: self.desktop.pointer() == (320, 400))

    def test_a_burst_gives_at_most_one_notice_a_second(self):
        self.desktop.start_xvfb()
        h = self.start_helper(["--local-activity"])
        listener = self.listen(h)
        start = time.monotonic()
        self.local_user("burst", "3500")
        ended = time.monotonic()
        listener.wait(1)
        times = listener.times("local_activity")
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertLess(times[0] - start, 1.0, "the first notice comes at once")
        # 3.5 s of motion: notices at about 0, 1, 2 and 3 s.
        self.assertGreaterEqual(len(times), 3, gaps)
        self.assertLessEqual(len(times), int(ended - start) + 1, gaps)
        # Arrival times carry some delivery jitter on top of the helper's 1 s.
        self.assertTrue(all(g > 0.75 for g in gaps), gaps)


class SystemEventsTest(DesktopCase):

    def test_screen_change_reaches_the_page_and_pointer_positions_follow(self):
        self.desktop.start_xvfb()
        h = self.start_helper(["--system-events"])
        # No system bus: said once, and the screen size is still watched.
        self.assertIn("WARNING: system events: no system bus: No such file or directory", h.messages())
        listener = self.listen(h)
        h.wait_log(MONITORING)
        # xrandr complains about the output but resizes the screen.
        subprocess.run(["xrandr", "--fb", "1024x768"], env=self.desktop.x_env(), capture_output=True,
                       timeout=helperlib.TIMEOUT)
        self.assertEqual([system("screen_changed", "1024x768")], listener.wait(1, "system"))
        listener.send(mouse("move", 0.5, 0.5))
        wait_for("the pointer at the new centre", lambda: self.desktop.pointer() == (512, 384))
        self.assertIn("Screen resolution changed: 1024x768", h.messages())

    def test_without_libsystemd_the_helper_says_so_and_still_serves(self):
        if not os.path.exists(os.path.join(helperlib.STUB_SYSTEMD_DIR, "libsystemd.so.0")):
            self.fail("missing: %s/libsystemd.so.0 (built with the tests)" % helperlib.STUB_SYSTEMD_DIR)
        self.desktop.start_xvfb()
        h = self.start_helper(["--system-events"], env={"LD_LIBRARY_PATH": helperlib.STUB_SYSTEMD_DIR})
        self.assertEqual(["WARNING: system events: no system bus: sd-bus unavailable: libsystemd.so.0: "
                          "symbol sd_bus_add_match not found"],
                         [m for m in h.messages() if m.startswith("WARNING: system events")])
        listener = self.listen(h)
        h.wait_log(MONITORING)
        subprocess.run(["xrandr", "--fb", "1024x768"], env=self.desktop.x_env(), capture_output=True,
                       timeout=helperlib.TIMEOUT)
        self.assertEqual([system("screen_changed", "1024x768")], listener.wait(1, "system"))
        listener.send(mouse("move", 0.5, 0.5))
        wait_for("the pointer moved by the helper", lambda: self.desktop.pointer() == (512, 384))

    def test_without_the_options_nothing_is_watched_or_sent(self):
        self.desktop.start_xvfb()
        h = self.start_helper([])
        listener = self.listen(h)
        h.wait_log(ACTIVITY_OFF)
        self.local_user("move")
        subprocess.run(["xrandr", "--fb", "1024x768"], env=self.desktop.x_env(), capture_output=True,
                       timeout=helperlib.TIMEOUT)
        time.sleep(QUIET)
        self.assertEqual([], listener.received())
        self.assertEqual([[STUB_MONITOR, ACTIVITY_OFF]], self.session_lines(h, 1))
        self.assertFalse([m for m in h.messages() if "system events" in m or "local activity" in m])


class LoginManagerTest(helperlib.HelperTestCase):
    """A private dbus-daemon as the system bus, with the fake login manager."""

    def setUp(self):
        super().setUp()
        lacking = private_bus.lacking()
        if lacking:
            self.fail("missing: %s; scripts/test.sh installs them" % ", ".join(lacking))
        self.tools.add("xdotool")
        self.bus = PrivateBus(self.tmp)
        self.addCleanup(self.bus.close)
        self.address = self.bus.address
        self.fake = self.bus.start_service(FAKE_LOGIN_MANAGER)

    def fake_command(self, command):
        self.fake.command(command)
        self.assertEqual("sent", self.fake.line())

    def test_lock_unlock_sleep_and_resume_reach_the_page_in_order(self):
        for lookup, env, session in (("by XDG_SESSION_ID", {"XDG_SESSION_ID": "c7"}, "c7"),
                                     ("by process id", {}, "by_pid")):
            with self.subTest(lookup=lookup):
                env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=self.address)
                h = self.start(["--system-events", "--auto-exit=false"], env=env)
                call = self.fake.line()
                self.assertEqual("GetSession c7" if session == "c7" else "GetSessionByPID %d" % h.proc.pid, call)
                # Only the screen size, for want of a display, is not watched.
                self.assertEqual(['WARNING: system events: screen size not watched: cannot open display ""'],
                                 [m for m in h.messages() if m.startswith("WARNING: system events")])
                listener = Listener(h)
                self.addCleanup(listener.close)
                h.wait_log(MONITORING)
                # Another session's lock is not this desktop's.
                for command in ("lock other", "lock " + session, "unlock " + session, "sleep", "resume"):
                    self.fake_command(command)
                self.assertEqual([system("session_locked", "The desktop session was locked"),
                                  system("session_unlocked", "The desktop session was unlocked"),
                                  system("sleep", "The system is going to sleep"),
                                  system("resume", "The system has resumed from sleep")],
                                 listener.wait(4, "system"))
                listener.close()
                h.stop()

    def test_unknown_session_leaves_sleep_watched(self):
        h = self.start(["--system-events", "--auto-exit=false"],
                       env={"DBUS_SYSTEM_BUS_ADDRESS": self.address, "XDG_SESSION_ID": "nope"})
        self.assertEqual("GetSession nope", self.fake.line())
        self.assertIn("WARNING: system events: no login session: "
                      "org.freedesktop.login1.NoSuchSession: No session 'nope' known", h.messages())
        listener = Listener(h)
        self.addCleanup(listener.close)
        h.wait_log(MONITORING)
        self.fake_command("sleep")
        self.assertEqual([system("sleep", "The system is going to sleep")], listener.wait(1, "system"))


def show_desktop_events(desktop):
    """The check page connected to a helper with both options, after the
    person at the desktop moved the mouse and the screen changed size.
    Returns the browser once the page shows both."""
    desktop.start_xvfb()
    no_bus = "unix:path=" + os.path.join(desktop.tmp, "no-system-bus")
    helper = desktop.start_helper(["--allowed-origins=null", "--auto-exit=false", "--local-activity",
                                   "--system-events"], {"LANG": "C", "DBUS_SYSTEM_BUS_ADDRESS": no_bus})
    helper.wait_ready()
    helperlib.wait_listening(helper.port)
    browser = desktop.start_chromium(check_page_url(helper.port))
    browser.attach()
    wait_for("the page to connect", lambda: browser.text("version") == "1.0")
    helper.wait_log(WATCHING, timeout=SLOW)
    subprocess.run(["xrandr", "--fb", "1024x768"], env=desktop.x_env(), capture_output=True, timeout=SLOW)
    wait_for("the page to show the screen change", lambda: browser.text("sysevent") == "screen_changed: 1024x768")
    subprocess.run([LOCAL_USER, "burst", "200"], env=desktop.x_env(), check=True, timeout=SLOW)
    wait_for("the page to show the local user", lambda: browser.text("localuser") == "local user active")
    return browser


class CheckPageTest(DesktopCase):
    REQUIRED = DesktopCase.REQUIRED + ["chromium"]

    def test_check_page_shows_the_local_user_and_system_events(self):
        browser = show_desktop_events(self.desktop)
        self.assertIn("system event screen_changed: 1024x768", browser.text("log"))
        # Three seconds without a notice: the person has stopped.
        wait_for("the page to show the local user idle", lambda: browser.text("localuser") == "local user idle")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--screenshot"] and len(sys.argv) == 3:
        become_subreaper()
        desktop = X11Desktop()
        try:
            show_desktop_events(desktop).screenshot(os.path.abspath(sys.argv[2]))
        finally:
            desktop.close()
        print("wrote", sys.argv[2])
    else:
        unittest.main()
